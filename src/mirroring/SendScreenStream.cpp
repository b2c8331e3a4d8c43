#include "mirroring/SendScreenStream.h"

#include "mirroring/ErrorRecord.h"

namespace Reflexon2
{

SendScreenStream::SendScreenStream()
{
    SetGenderType(STREAM_GENDER_SEND);
}

SendScreenStream::~SendScreenStream()
{
    DetachConnections();
}

bool SendScreenStream::OnStart(ScreenParamType* param, LayoutActionTypeEnum)
{
    RFX_LOG(600, "OnStartSend secure:%d this:%p", param ? param->VideoParam.bSecure : 0, static_cast<void*>(this));
    m_state = 1;
    if (param) {
        param->bAudio = true;
        param->bVideo = true;
        param->AudioParam.nSampleRate = 44100;
        param->AudioParam.nChannels = 2;
        param->AudioParam.nBitsPerSample = 16;
        m_video.StartSend(&param->VideoParam);
        m_audio.StartSend(&param->AudioParam);
    }
    return true;
}

int SendScreenStream::OnStop()
{
    RFX_LOG(600, "OnStopSend this:%p", static_cast<void*>(this));
    m_state = 0;
    m_video.StopSend();
    m_audio.StopSend();
    return 0;
}

bool SendScreenStream::OnRequestFullFrame()
{
    RFX_LOG(600, "OnRequestFullFrame this:%p", static_cast<void*>(this));
    return false;
}

bool SendScreenStream::OnRequestChangeScreenParam(ScreenParamType param)
{
    RFX_LOG(600, "OnRequestChangeScreenParam W:%d H:%d this:%p", param.VideoParam.usWidth, param.VideoParam.usHeight,
            static_cast<void*>(this));
    return false;
}

bool SendScreenStream::OnRequestMute(bool mute)
{
    RFX_LOG(600, "OnRequestMute %d this:%p", mute, static_cast<void*>(this));
    return false;
}

int SendScreenStream::OnRequestThumbnail(VideoParamType)
{
    RFX_LOG(600, "OnRequestThumbnail this:%p", static_cast<void*>(this));
    return RFX_RECORD_OK();
}

void SendScreenStream::OnStopThumbnail()
{
    RFX_LOG(600, "OnStopThumbnail this:%p", static_cast<void*>(this));
}

} // namespace Reflexon2
