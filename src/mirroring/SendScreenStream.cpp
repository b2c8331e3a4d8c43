/*
 * Drives the sending side of a screen stream. Local calls start, pause, resume or stop the video
 * and audio connections, and ask the command client for the same under this stream's id. The state
 * moves to 1 or 2 only when the client's request returned zero or more. Without a client only the
 * local state changes, and OK is recorded. Errors from the client or from the connections are
 * copied into this stream, so GetErrorCode reports the latest. The On handlers answer the
 * receiver: start and stop act on the connections, and the other requests are refused.
 */
#include "mirroring/SendScreenStream.h"
#include "common/ErrorCodes.h"

#include "mirroring/ClientBase.h"
#include "mirroring/ErrorRecord.h"

namespace Reflexon2
{

SendScreenStream::SendScreenStream()
{
    // Marks this stream as the sending side.
    SetGenderType(STREAM_GENDER_SEND);
}

SendScreenStream::~SendScreenStream()
{
    DetachConnections();
}

int SendScreenStream::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    // A null param is refused before anything is started.
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "SendScreenStream::Start", "");
    RFX_LOG(LOGLEVEL_INFO, "Start layout:%d a:%d v:%d hz:%d ch:%d bits:%d w:%d h:%d vcd:%d secure:%d this:%p", layout,
            param->bAudio, param->bVideo, static_cast<int>(param->AudioParam.nSampleRate),
            static_cast<int>(param->AudioParam.nChannels), static_cast<int>(param->AudioParam.nBitsPerSample),
            param->VideoParam.usWidth, param->VideoParam.usHeight, param->VideoParam.VideoCodec,
            param->VideoParam.bSecure, static_cast<void*>(this));
    // Only the requested media are started, and they are started before the client request goes
    // out.
    if (param->bVideo)
        m_video.StartSend(&param->VideoParam);
    if (param->bAudio)
        m_audio.StartSend(&param->AudioParam);
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (!m_client) {
        m_state = 1;
        return RFX_RECORD_OK();
    }
    // A failed request leaves the state as it was, while the connections stay started; the
    // client's error is copied either way.
    if (m_client->StartSend(GetStreamID(), param, layout) >= 0)
        m_state = 1;
    CopyError(m_client);
    return GetErrorCode();
}

int SendScreenStream::Pause()
{
    RFX_LOG(LOGLEVEL_INFO, "Pause send this:%p", static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (!m_client) {
        m_state = 2;
        return RFX_RECORD_OK();
    }
    // A closed stream (200) is not turned into paused, even when the request succeeded.
    if (m_client->PauseSend(GetStreamID()) >= 0 && m_state != 200)
        m_state = 2;
    CopyError(m_client);
    return GetErrorCode();
}

int SendScreenStream::Resume()
{
    RFX_LOG(LOGLEVEL_INFO, "Resume send this:%p", static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    // Only paused becomes running; resuming a running or closed stream changes no state.
    int paused = 2;
    if (!m_client) {
        m_state.compare_exchange_strong(paused, 1);
        return RFX_RECORD_OK();
    }
    if (m_client->ResumeSend(GetStreamID()) >= 0)
        m_state.compare_exchange_strong(paused, 1);
    CopyError(m_client);
    return GetErrorCode();
}

int SendScreenStream::Stop(unsigned long timeout)
{
    RFX_LOG(LOGLEVEL_INFO, "StopSend this:%p", static_cast<void*>(this));
    // The compare_exchange keeps a concurrent close. If the state was read as 1 and turned 200
    // before the exchange, the exchange fails and the state stays 200.
    int state = m_state;
    if (state != 200)
        m_state.compare_exchange_strong(state, 0);
    // The connections stop before the client request and also without a client; timeout goes only
    // to the client.
    m_video.StopSend();
    m_audio.StopSend();
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (m_client) {
        m_client->StopSend(GetStreamID(), timeout);
        CopyError(m_client);
    }
    return GetErrorCode();
}

int SendScreenStream::SetRetransmit(bool enable)
{
    RFX_LOG(LOGLEVEL_INFO, "SetRetransmit %d this:%p", enable, static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (m_client && m_client->SetRetransmit(GetStreamID(), enable) >= 0) {
        CopyError(m_client);
        return GetErrorCode();
    }
    return RFX_RECORD_OK();
}

int SendScreenStream::ChangeLayout(LayoutActionTypeEnum layout)
{
    RFX_LOG(LOGLEVEL_INFO, "ChangeLayout %d this:%p", layout, static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (!m_client)
        return RFX_RECORD_OK();
    m_client->ChangeLayout(GetStreamID(), layout);
    CopyError(m_client);
    return GetErrorCode();
}

int SendScreenStream::NotifyScreenParamChanged(ScreenParamType param)
{
    RFX_LOG(LOGLEVEL_INFO, "NotifyScreenParamChanged w:%d h%d this:%p", param.VideoParam.usWidth,
            param.VideoParam.usHeight, static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (!m_client)
        return RFX_RECORD_OK();
    m_client->NotifyScreenParamChanged(GetStreamID(), param);
    CopyError(m_client);
    return GetErrorCode();
}

int SendScreenStream::VolumeNotification(unsigned short volume)
{
    RFX_LOG(LOGLEVEL_INFO, "VolumeNotification Volume:%d this:%p", volume, static_cast<void*>(this));
    // A closed stream is refused with kNoTcpConnection before the client is asked.
    if (m_state == 200)
        return RFX_RECORD(ErrorCode::kNoTcpConnection, "", "");
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (!m_client)
        return RFX_RECORD_OK();
    m_client->VolumeNotification(GetStreamID(), volume);
    CopyError(m_client);
    return GetErrorCode();
}

int SendScreenStream::SendVideo(const VideoFrame* frame, unsigned long latencyBuffer, unsigned long waitMs)
{
    // The error comes from the video connection, not the client.
    const int result = m_video.SendVideo(frame, latencyBuffer, waitMs);
    CopyError(&m_video);
    return result;
}

int SendScreenStream::GetSendVideoQueueUsed()
{
    return static_cast<int>(m_video.GetSendVideoQueueUsed());
}

bool SendScreenStream::WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs)
{
    return m_video.WaitSendVideoQueue(most, timeoutMs);
}

int SendScreenStream::SendAudio(const AudioFrame* frame)
{
    const int result = m_audio.SendAudio(frame);
    CopyError(&m_audio);
    return result;
}

int SendScreenStream::ChangeGenderToRecvScreenStream(RecvScreenStream*)
{
    RFX_LOG(LOGLEVEL_INFO, "ChangeGenderToRecvScreenStream this:%p", static_cast<void*>(this));
    // Changing direction is not supported here; kNotImplemented is recorded and returned.
    return RFX_RECORD(ErrorCode::kNotImplemented, "", "");
}

bool SendScreenStream::OnPeerGenderChanged()
{
    RFX_LOG(LOGLEVEL_INFO, "OnPeerGenderChanged this:%p", static_cast<void*>(this));
    return false;
}

bool SendScreenStream::OnStart(ScreenParamType* param, LayoutActionTypeEnum)
{
    RFX_LOG(LOGLEVEL_INFO, "OnStartSend secure:%d this:%p", param ? param->VideoParam.bSecure : 0,
            static_cast<void*>(this));
    // The stream counts as running from this point, even when param is null.
    m_state = 1;
    if (param) {
        param->bAudio = true;
        param->bVideo = true;
        // Both media are switched on and audio is set to 44100 Hz, 2 channels and 16 bits,
        // whatever was asked. These values are written into the caller's param before the
        // connections start.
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
    RFX_LOG(LOGLEVEL_INFO, "OnStopSend this:%p", static_cast<void*>(this));
    // Unlike ScreenStream::OnStop, this also sets a closed stream (200) to 0.
    m_state = 0;
    m_video.StopSend();
    m_audio.StopSend();
    return 0;
}

bool SendScreenStream::OnRequestFullFrame()
{
    RFX_LOG(LOGLEVEL_INFO, "OnRequestFullFrame this:%p", static_cast<void*>(this));
    // False refuses the request.
    return false;
}

bool SendScreenStream::OnRequestChangeScreenParam(ScreenParamType param)
{
    RFX_LOG(LOGLEVEL_INFO, "OnRequestChangeScreenParam W:%d H:%d this:%p", param.VideoParam.usWidth,
            param.VideoParam.usHeight, static_cast<void*>(this));
    return false;
}

bool SendScreenStream::OnRequestMute(bool mute)
{
    RFX_LOG(LOGLEVEL_INFO, "OnRequestMute %d this:%p", mute, static_cast<void*>(this));
    return false;
}

int SendScreenStream::OnRequestThumbnail(VideoParamType)
{
    RFX_LOG(LOGLEVEL_INFO, "OnRequestThumbnail this:%p", static_cast<void*>(this));
    // Answered with OK, though no thumbnail is started here.
    return RFX_RECORD_OK();
}

void SendScreenStream::OnStopThumbnail()
{
    RFX_LOG(LOGLEVEL_INFO, "OnStopThumbnail this:%p", static_cast<void*>(this));
}

} // namespace Reflexon2
