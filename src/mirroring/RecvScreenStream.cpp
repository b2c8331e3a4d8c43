/*
 * Drives the receiving side of one screen stream. Start, Pause, Resume and Stop move the atomic
 * m_state between 0, 1 and 2 and pass each request on to the attached client under a shared lock
 * on m_clientLock. Frames are read from the m_video and m_audio halves. After each client or half
 * call, CopyError pulls that object's error into this stream, so the caller sees it through
 * GetErrorCode. The On* handlers are the peer-driven counterparts: OnStart and OnStop start and
 * stop the halves without calling the client. The IsReadyToRecv pair polls the queues first and
 * otherwise waits on a temporary condition variable registered through SetReadyToRecvCondition.
 */
#include "mirroring/RecvScreenStream.h"
#include "common/ErrorCodes.h"

#include "mirroring/AudioFrame.h"
#include "mirroring/ClientBase.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/VideoFrame.h"

#include <chrono>

namespace Reflexon2
{

RecvScreenStream::RecvScreenStream()
{
    // Tags this stream with the receive gender; ChangeGenderToSendScreenStream refuses to change
    // it later.
    SetGenderType(STREAM_GENDER_RECV);
}

RecvScreenStream::~RecvScreenStream()
{
    // Connections are detached in the body, before members such as m_video and m_audio are
    // destroyed.
    DetachConnections();
}

int RecvScreenStream::Start(ScreenParamType* param)
{
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "RecvScreenStream::Start", "");
    RFX_LOG(LOGLEVEL_INFO, "Start %d %d this:%p", param->bAudio, param->bVideo, static_cast<void*>(this));
    // The media halves start first and need no client, so a stream with no client still reaches
    // state 1.
    if (param->bVideo)
        m_video.StartRecv(&param->VideoParam);
    if (param->bAudio)
        m_audio.StartRecv(&param->AudioParam);
    // Held for the rest of the call while m_client is read and used.
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (!m_client) {
        m_state = 1;
        return RFX_RECORD_OK();
    }
    // State becomes 1 only if the client accepted; a state of 200 is left as it is, and Stop also
    // returns early on it.
    if (m_client->StartRecv(GetStreamID(), param) >= 0 && m_state != 200)
        m_state = 1;
    // The client's error becomes this stream's, so a client failure shows in the return value even
    // though StartRecv's result is not returned directly.
    CopyError(m_client);
    return GetErrorCode();
}

int RecvScreenStream::Pause()
{
    RFX_LOG(LOGLEVEL_INFO, "Pause recv this:%p", static_cast<void*>(this));
    // A stream in state 0 has nothing to pause and reports success.
    if (m_state == 0)
        return RFX_RECORD_OK();
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    int running = 1;
    if (!m_client) {
        // compare_exchange moves only 1 to 2: pausing twice leaves 2, and 200 stays 200.
        m_state.compare_exchange_strong(running, 2);
        return RFX_RECORD_OK();
    }
    if (m_client->PauseRecv(GetStreamID()) >= 0)
        m_state.compare_exchange_strong(running, 2);
    CopyError(m_client);
    return GetErrorCode();
}

int RecvScreenStream::Resume()
{
    RFX_LOG(LOGLEVEL_INFO, "Resume recv this:%p", static_cast<void*>(this));
    if (m_state == 0)
        return RFX_RECORD_OK();
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    int paused = 2;
    // The local state goes back from 2 to 1 before the client is asked, and stays there even if
    // the client call fails.
    m_state.compare_exchange_strong(paused, 1);
    if (!m_client)
        return RFX_RECORD_OK();
    m_client->ResumeRecv(GetStreamID());
    CopyError(m_client);
    return GetErrorCode();
}

int RecvScreenStream::Stop(unsigned long timeout)
{
    RFX_LOG(LOGLEVEL_INFO, "Stop this:%p", static_cast<void*>(this));
    // State 200 makes Stop return the stored error without touching the halves or the client.
    if (m_state == 200)
        return GetErrorCode();
    // State drops to 0 before the halves stop, so Pause and Resume called meanwhile return at
    // once.
    m_state = 0;
    m_video.StopRecv();
    m_audio.StopRecv();
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (m_client) {
        m_client->StopRecv(GetStreamID(), timeout);
        CopyError(m_client);
    }
    return GetErrorCode();
}

int RecvScreenStream::RequestFullFrame(unsigned long timeout)
{
    RFX_LOG(LOGLEVEL_INFO, "RequestFullFrame to:%d this:%p", static_cast<int>(timeout), static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    // Unlike Start, a full-frame request needs a client and fails without one.
    if (!m_client)
        return RFX_RECORD(ErrorCode::kInitObject, "m_pClientBase", "");
    m_client->RequestFullFrame(GetStreamID(), timeout);
    CopyError(m_client);
    return GetErrorCode();
}

int RecvScreenStream::RequestChangeScreenParam(ScreenParamType param)
{
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    // With no client the request is accepted locally; only a client failure is reported.
    if (m_client && m_client->RequestChangeScreenParam(GetStreamID(), param) < 0) {
        CopyError(m_client);
        return GetErrorCode();
    }
    return RFX_RECORD_OK();
}

int RecvScreenStream::RequestMute(bool mute)
{
    // Asking for the current mute state again sends nothing.
    if (mute == m_muted)
        return RFX_RECORD_OK();
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (m_client && m_client->RequestMute(GetStreamID(), mute) < 0) {
        CopyError(m_client);
        return GetErrorCode();
    }
    // m_muted changes only after the client accepts, or when there is no client.
    m_muted = mute;
    return RFX_RECORD_OK();
}

int RecvScreenStream::GetRecvVideoQueueUsed()
{
    return m_video.GetRecvVideoQueueUsed();
}

bool RecvScreenStream::IsReadyToRecvVideo(unsigned long ms)
{
    return m_video.IsReadyToRecvVideo(ms);
}

int RecvScreenStream::RecvVideo(VideoFrame* frame, unsigned long ms)
{
    // The half's result is returned unchanged while its error is copied for GetErrorCode.
    const int result = m_video.RecvVideo(frame, ms);
    CopyError(&m_video);
    return result;
}

int RecvScreenStream::GetRecvAudioQueueUsed()
{
    return m_audio.GetRecvAudioQueueUsed();
}

void RecvScreenStream::SetRecvAudioQueueSize(unsigned long)
{
}

bool RecvScreenStream::IsReadyToRecvAudio(unsigned long ms)
{
    return m_audio.IsReadyToRecvAudio(ms);
}

int RecvScreenStream::RecvAudio(AudioFrame* frame, unsigned long ms)
{
    const int result = m_audio.RecvAudio(frame, ms);
    CopyError(&m_audio);
    return result;
}

bool RecvScreenStream::IsReadyToRecv(unsigned long ms)
{
    // Fast path: queued video, audio or a thumbnail returns at once without registering a wait.
    if (m_video.IsReadyToRecvVideo(0) || m_audio.IsReadyToRecvAudio(0) || m_video.IsReadyToRecvThumbnail(0))
        return true;
    // The condition and its mutex are locals; the condition is registered only for the wait and
    // unregistered with nullptr before both go out of scope.
    std::condition_variable_any ready;
    std::mutex lock;
    SetReadyToRecvCondition(&ready);
    {
        std::unique_lock<std::mutex> guard(lock);
        // wait_for returns once the predicate holds or after ms milliseconds; the predicate guards
        // against spurious wakeups, and ms 0 checks the queues once.
        ready.wait_for(guard, std::chrono::milliseconds(ms),
                       [this] { return m_video.GetRecvVideoQueueUsed() > 0 || m_audio.GetRecvAudioQueueUsed() > 0; });
    }
    SetReadyToRecvCondition(nullptr);
    // The answer is read again from the halves rather than taken from wait_for's result.
    return m_video.IsReadyToRecvVideo(0) || m_audio.IsReadyToRecvAudio(0);
}

bool RecvScreenStream::IsReadyToRecv(const std::vector<RecvScreenStream*>& streams, std::vector<bool>& ready,
                                     unsigned long ms)
{
    // ready is resized to match streams and cleared; a null entry stays false.
    ready.assign(streams.size(), false);
    bool any = false;
    auto poll = [&] {
        for (size_t i = 0; i < streams.size(); ++i) {
            // Each stream is checked with a zero timeout, so one stream cannot hold up the check
            // of the others.
            ready[i] = streams[i] && streams[i]->IsReadyToRecv(0);
            any = any || ready[i];
        }
        return any;
    };
    if (poll())
        return true;
    std::condition_variable_any wake;
    std::mutex lock;
    // One shared condition is registered on every non-null stream, so a frame on any of them can
    // wake this wait.
    for (RecvScreenStream* s : streams)
        if (s)
            s->SetReadyToRecvCondition(&wake);
    {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            for (RecvScreenStream* s : streams)
                if (s && (s->GetRecvVideoQueueUsed() > 0 || s->GetRecvAudioQueueUsed() > 0))
                    return true;
            return false;
        });
    }
    // Every stream is unregistered before wake is destroyed at the end of the call.
    for (RecvScreenStream* s : streams)
        if (s)
            s->SetReadyToRecvCondition(nullptr);
    // A second poll refreshes ready for every stream, so it reflects the state after the wait.
    return poll();
}

int RecvScreenStream::ChangeGenderToSendScreenStream(SendScreenStream*)
{
    // A receiving stream cannot be turned into a sending one.
    return RFX_RECORD(ErrorCode::kNotImplemented, "", "");
}

bool RecvScreenStream::OnPeerGenderChanged()
{
    RFX_LOG(LOGLEVEL_INFO, "OnPeerGenderChanged this:%p", static_cast<void*>(this));
    return false;
}

void RecvScreenStream::SetClientBasePtr(ClientBase* client)
{
    // A new client starts unmuted, so the next RequestMute(true) is sent rather than skipped.
    m_muted = false;
    ScreenStream::SetClientBasePtr(client);
}

// Peer-initiated start: unlike Start, the client is not called, and a null param still sets the
// state to 1.
bool RecvScreenStream::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    RFX_LOG(LOGLEVEL_INFO,
            "OnStartRecv layout:%d audio:%d video:%d SampleRate:%d Channels:%d BitsPerSample:%d secure:%d this:%p",
            layout, param ? param->bAudio : 0, param ? param->bVideo : 0,
            param ? static_cast<int>(param->AudioParam.nSampleRate) : 0,
            param ? static_cast<int>(param->AudioParam.nChannels) : 0,
            param ? static_cast<int>(param->AudioParam.nBitsPerSample) : 0, param ? param->VideoParam.bSecure : 0,
            static_cast<void*>(this));
    if (param && param->bVideo)
        m_video.StartRecv(&param->VideoParam);
    if (param && param->bAudio)
        m_audio.StartRecv(&param->AudioParam);
    // State 1 overwrites any previous value, including 200.
    m_state = 1;
    return true;
}

int RecvScreenStream::OnStop()
{
    RFX_LOG(LOGLEVEL_INFO, "OnStopRecv this:%p", static_cast<void*>(this));
    int state = m_state;
    // Any state other than 0 and 200 stops the halves and drops to 0.
    if (state != 0 && state != 200) {
        m_state = 0;
        m_video.StopRecv();
        m_audio.StopRecv();
    }
    return 0;
}

int RecvScreenStream::OnSetRetransmit(bool enable)
{
    RFX_LOG(LOGLEVEL_INFO, "OnSetRetransmit %d this:%p", enable, static_cast<void*>(this));
    return 0;
}

bool RecvScreenStream::OnChangeLayout(LayoutActionTypeEnum layout)
{
    RFX_LOG(LOGLEVEL_INFO, "OnChangeLayout %d this:%p", layout, static_cast<void*>(this));
    return false;
}

void RecvScreenStream::OnScreenParamChanged(ScreenParamType)
{
    RFX_LOG(LOGLEVEL_INFO, "OnScreenParamChanged this:%p", static_cast<void*>(this));
}

int RecvScreenStream::OnVolumeNotification(unsigned short volume)
{
    RFX_LOG(LOGLEVEL_INFO, "OnVolumeNotification %d this:%p", volume, static_cast<void*>(this));
    return 0;
}

} // namespace Reflexon2
