#include "mirroring/RecvScreenStream.h"

#include "mirroring/ErrorRecord.h"

namespace Reflexon2
{

RecvScreenStream::RecvScreenStream()
{
    SetGenderType(STREAM_GENDER_RECV);
}

RecvScreenStream::~RecvScreenStream()
{
    DetachConnections();
}

bool RecvScreenStream::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    RFX_LOG(600, "OnStartRecv layout:%d audio:%d video:%d SampleRate:%d Channels:%d BitsPerSample:%d secure:%d this:%p",
            layout, param ? param->bAudio : 0, param ? param->bVideo : 0,
            param ? static_cast<int>(param->AudioParam.nSampleRate) : 0,
            param ? static_cast<int>(param->AudioParam.nChannels) : 0,
            param ? static_cast<int>(param->AudioParam.nBitsPerSample) : 0, param ? param->VideoParam.bSecure : 0,
            static_cast<void*>(this));
    if (param && param->bVideo)
        m_video.StartRecv(&param->VideoParam);
    if (param && param->bAudio)
        m_audio.StartRecv(&param->AudioParam);
    m_state = 1;
    return true;
}

int RecvScreenStream::OnStop()
{
    RFX_LOG(600, "OnStopRecv this:%p", static_cast<void*>(this));
    int state = m_state;
    if (state != 0 && state != 200) {
        m_state = 0;
        m_video.StopRecv();
        m_audio.StopRecv();
    }
    return 0;
}

int RecvScreenStream::OnSetRetransmit(bool enable)
{
    RFX_LOG(600, "OnSetRetransmit %d this:%p", enable, static_cast<void*>(this));
    return 0;
}

bool RecvScreenStream::OnChangeLayout(LayoutActionTypeEnum layout)
{
    RFX_LOG(600, "OnChangeLayout %d this:%p", layout, static_cast<void*>(this));
    return false;
}

void RecvScreenStream::OnScreenParamChanged(ScreenParamType)
{
    RFX_LOG(600, "OnScreenParamChanged this:%p", static_cast<void*>(this));
}

int RecvScreenStream::OnVolumeNotification(unsigned short volume)
{
    RFX_LOG(600, "OnVolumeNotification %d this:%p", volume, static_cast<void*>(this));
    return 0;
}

} // namespace Reflexon2
