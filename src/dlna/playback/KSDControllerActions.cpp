/*
 * Runs each renderer action as a blocking call. The caller arms an Event, sends one request
 * through the shared renderer layer, and then waits until the reply handler records a result and
 * releases the Event, or until the wait times out. Replies come on the layer's thread through
 * Guard, so a reply that arrives after the controller is gone does nothing. Play, Stop, Pause,
 * Seek, SetUri, volume and mute all share m_actionEvent and return DLNA_ERR_BUSY while it is
 * armed. Position and reacquire polls each have their own Event. Seek counters let position
 * replies correct the progress counter.
 */
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/KSDController.h"
#include "dlna/playback/KSDControllerRegistry.h"

namespace
{

// Waits of the actions: slice length in milliseconds and number of slices.
constexpr int kLongSliceMs = 150;
// 150 ms × 200 slices = 30 000 ms.
constexpr int kLongSlices = 200; // 30 s for Play and SetAVTransportURI
constexpr int kActionSliceMs = 500;
// 500 ms × 20 slices = 10 s.
constexpr int kActionSlices = 20; // 10 s
constexpr int kQuerySliceMs = 400;
// 400 ms × 20 slices = 8 s, used by the position and reacquire polls.
constexpr int kQuerySlices = 20; // 8 s
// Renderer error "not implemented": the format or codec is refused.
constexpr int kUpnpNotImplemented = 501;
// Beyond this many live controllers replies are taken as stale.
constexpr unsigned int kMaxInstances = 80;
// SetVolume and SetMute always name this channel.
const char kChannel[] = "master";

} // namespace

// Captures the serial rather than `this`, so a reply that comes after this controller has left the
// registry finds no controller and is ignored.
RendererLayer::Reply KSDController::Guard(void (KSDController::*handler)(int))
{
    uint64_t serial = m_serial;
    return [serial, handler](int code) {
        KSDControllerRegistry::Instance().With(serial, [&](KSDController& c) { (c.*handler)(code); });
    };
}

// True means the handler must return without touching state. It also leaves the armed Event alone,
// so the waiting caller ends by time-out. The checks are: not connected, in destruction, or more
// than 80 live instances.
bool KSDController::DropReply(const char* name)
{
    if (!m_connectionState || m_inDestruction) {
        DLNA_LOG("======== The %s is time-out and return directly by ID: %d ========", name, m_instance);
        return true;
    }
    if (m_instance > kMaxInstances) {
        DLNA_LOG("======== Loss package of %s for previous operation by ID: %d ========", name, m_instance);
        return true;
    }
    return false;
}

// A non-zero WaitArmed means the 10 s ran out. Otherwise the renderer's raw code from m_lastResult
// is returned unmapped, and 0 means success.
int KSDController::GetErrCode()
{
    if (m_actionEvent.WaitArmed(kActionSliceMs, kActionSlices) != 0)
        return DLNA_ERR_ACTION_TIMEOUT;
    return m_lastResult;
}

// Unlike GetErrCode, this maps the reply. 0 stays 0, 501 becomes DLNA_ERR_VIDEO_CODEC, and any
// other code (for example 402) becomes DLNA_ERR_ACTION_FAILED. On a 30 s time-out a stop is sent
// so the renderer does not start late.
int KSDController::GetErrCode1()
{
    if (m_actionEvent.WaitArmed(kLongSliceMs, kLongSlices) != 0) {
        DLNA_LOG("======== Time-out for %d ms and then to stop by ID:%d ========", kLongSliceMs * kLongSlices,
                 m_instance);
        StopEx1();
        return DLNA_ERR_ACTION_TIMEOUT;
    }
    int code = m_lastResult;
    if (code == 0)
        return 0;
    return code == kUpnpNotImplemented ? DLNA_ERR_VIDEO_CODEC : DLNA_ERR_ACTION_FAILED;
}

// Sends Stop with no reply handler and does not arm m_actionEvent, so it works even while another
// action is pending. It does nothing when no renderer is bound (empty key) or there is no layer.
void KSDController::StopEx1()
{
    DLNA_LOG("======== Quick Stop without Response by ID: %d ========", m_instance);
    std::string key = BoundKey();
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    if (!key.empty() && layer)
        layer->Stop(key, nullptr);
}

// Every action arms its event before the request goes out, so an answer that
// comes at once (a request the layer could not send) is not lost.
#define DLNA_ACTION_PROLOGUE(pendingLine)                                                                              \
    if (m_actionEvent.GetWaitingState()) {                                                                             \
        DLNA_LOG(pendingLine, m_instance);                                                                             \
        return DLNA_ERR_BUSY;                                                                                          \
    }                                                                                                                  \
    std::string key = BoundKey();                                                                                      \
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();                                  \
    m_actionEvent.StartEvent();                                                                                        \
    m_pendingStatus = true

// First pauses up to 1000 ms on m_generalEvent. Without a layer, the handler runs at once with
// RENDERER_LAYER_NOT_SENT, and the already armed Event keeps that result for GetErrCode1.
int KSDController::PlayEx()
{
    m_generalEvent.WaitUntilTimeout(1000);
    DLNA_ACTION_PROLOGUE("======== PlayEx is pending by ID: %d ========");
    if (layer)
        layer->Play(key, Guard(&KSDController::OnPlayResponse));
    else
        OnPlayResponse(RENDERER_LAYER_NOT_SENT);
    // m_pendingStatus covers only the sending of the request, not the wait for its reply.
    m_pendingStatus = false;
    return GetErrCode1();
}

int KSDController::StopEx()
{
    DLNA_ACTION_PROLOGUE("======== StopEx is pending by ID: %d ========");
    if (layer)
        layer->Stop(key, Guard(&KSDController::OnStopResponse));
    else
        OnStopResponse(RENDERER_LAYER_NOT_SENT);
    m_pendingStatus = false;
    return GetErrCode();
}

int KSDController::PauseResumeEx()
{
    DLNA_ACTION_PROLOGUE("======== PauseResumeEx is pending by ID: %d ========");
    if (layer)
        layer->Pause(key, Guard(&KSDController::OnPauseResumeResponse));
    else
        OnPauseResumeResponse(RENDERER_LAYER_NOT_SENT);
    m_pendingStatus = false;
    return GetErrCode();
}

// Stores the progress from before the seek so a failed reply can restore it. For example, at
// progress 40 a failed seek to 120 puts both the counter and the target back to 40.
int KSDController::SeekMediaFileEx(int seconds)
{
    if (m_actionEvent.GetWaitingState()) {
        DLNA_LOG("======== Seek is pending by ID: %d ========", m_instance);
        return DLNA_ERR_BUSY;
    }
    m_positionBeforeSeek = m_progress.load();
    m_seekTarget = seconds;
    m_seekPending = true;
    std::string key = BoundKey();
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    m_actionEvent.StartEvent();
    m_pendingStatus = true;
    if (layer)
        layer->Seek(key, seconds, Guard(&KSDController::OnSeekResponse));
    else
        OnSeekResponse(RENDERER_LAYER_NOT_SENT);
    m_pendingStatus = false;
    return GetErrCode();
}

// Refuses when m_volume was marked unsupported. The requested value is kept so the reply handler
// can adopt it only on success.
int KSDController::SetVolLevelEx(int volume)
{
    if (m_actionEvent.GetWaitingState()) {
        DLNA_LOG("======== Set volume is pending by ID: %d ========", m_instance);
        return DLNA_ERR_BUSY;
    }
    if (m_volume == DLNA_ERR_UNSUPPORTED_ACTION) {
        DLNA_LOG("======== The target device is unsupported volume by ID: %d ========", m_instance);
        return DLNA_ERR_UNSUPPORTED_ACTION;
    }
    m_requestedVolume = volume;
    std::string key = BoundKey();
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    m_actionEvent.StartEvent();
    m_pendingStatus = true;
    if (layer)
        layer->SetVolume(key, kChannel, static_cast<int8_t>(volume), Guard(&KSDController::OnSetVolLevelResponse));
    else
        OnSetVolLevelResponse(RENDERER_LAYER_NOT_SENT);
    m_pendingStatus = false;
    return GetErrCode();
}

int KSDController::SetMuteStateEx(bool mute)
{
    if (m_actionEvent.GetWaitingState()) {
        DLNA_LOG("======== Set mute is pending by ID: %d ========", m_instance);
        return DLNA_ERR_BUSY;
    }
    if (m_muteState == DLNA_ERR_UNSUPPORTED_ACTION) {
        DLNA_LOG("======== The target device is unsupported mute by ID: %d ========", m_instance);
        return DLNA_ERR_UNSUPPORTED_ACTION;
    }
    std::string key = BoundKey();
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    m_actionEvent.StartEvent();
    m_pendingStatus = true;
    if (layer)
        layer->SetMute(key, kChannel, mute, Guard(&KSDController::OnSetMuteStateResponse));
    else
        OnSetMuteStateResponse(RENDERER_LAYER_NOT_SENT);
    m_pendingStatus = false;
    return GetErrCode();
}

// Returns DLNA_ERR_ACTION_FAILED without sending anything when the duration is 0 (unless the media
// kind is 2) or when no URI can be found.
int KSDController::MediaSourceByURIEx(const std::string& uriIn, const std::string& metadataIn)
{
    m_generalEvent.WaitUntilTimeout(500);
    bool repeat = GetRepeatEx();
    std::string uri = uriIn;
    std::string metadata = metadataIn;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        // In repeat mode, a new non-empty URI drops the stored texts, while an empty argument
        // reuses the stored URI and metadata.
        if (repeat) {
            DLNA_LOG("======== Reuse the URI for Repeat by ID: %d ========", m_instance);
            if (!uri.empty()) {
                m_storedURI.clear();
                m_currentPlaybackURI.clear();
            }
            if (uri.empty())
                uri = m_storedURI;
            if (metadata.empty())
                metadata = m_media.storedMetadata;
        }
        if (m_media.duration == 0 && m_media.mediaKind != 2) {
            DLNA_LOG("======== Can not get duration by ID: %d ========", m_instance);
            return DLNA_ERR_ACTION_FAILED;
        }
    }
    if (uri.empty()) {
        DLNA_LOG("======== Can not get URI by ID: %d ========", m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    Event wait;
    // The local Event serves only as a 100 ms sleep. After 15 waits (about 1.5 s) with the action
    // still pending, the call returns DLNA_ERR_BUSY.
    for (int i = 0; m_actionEvent.GetWaitingState(); ++i) {
        if (i == 15) {
            DLNA_LOG("======== Set URI is pending by ID: %d ========", m_instance);
            return DLNA_ERR_BUSY;
        }
        wait.WaitUntilTimeout(100);
    }
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        // Stored before sending so that a later successful Play copies it into
        // m_currentPlaybackURI; a failed SetUri clears it again.
        m_storedURI = uri;
    }
    std::string key = BoundKey();
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    m_actionEvent.StartEvent();
    m_pendingStatus = true;
    if (layer)
        layer->SetUri(key, uri, metadata, Guard(&KSDController::OnSetUriResponse));
    else
        OnSetUriResponse(RENDERER_LAYER_NOT_SENT);
    m_pendingStatus = false;
    return GetErrCode1();
}

// The return value only tells whether the poll was answered within 8 s; the position itself goes
// to m_progress and m_reportedPosition. Without a layer, the Event stays armed and the call times
// out.
int KSDController::GetMediaProgressEx()
{
    std::string key = BoundKey();
    if (key.empty()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID: %d ========", m_instance);
        return DLNA_ERR_NO_DEVICE;
    }
    if (m_positionEvent.GetWaitingState()) {
        DLNA_LOG("======== Get progress is pending in GetMediaProgressEx by ID: %d ========", m_instance);
        return DLNA_ERR_BUSY;
    }
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    m_positionEvent.StartEvent();
    if (layer) {
        uint64_t serial = m_serial;
        // Only a poll sent after a seek was answered reports where it landed.
        unsigned int seeks = m_seeksDone;
        layer->GetPosition(key, [serial, seeks](int code, int seconds) {
            KSDControllerRegistry::Instance().With(
                serial, [&](KSDController& c) { c.OnGetPositionResponse(code, seconds, seeks); });
        });
    }
    return m_positionEvent.WaitArmed(kQuerySliceMs, kQuerySlices) == 0 ? 0 : DLNA_ERR_ACTION_TIMEOUT;
}

// Polls the renderer's connection state. The reply only releases the wait; its code is not kept.
int KSDController::ReAcquireDMRState()
{
    std::string key = BoundKey();
    if (key.empty()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID: %d ========", m_instance);
        return DLNA_ERR_NO_DEVICE;
    }
    if (m_reacquireEvent.GetWaitingState()) {
        DLNA_LOG("======== Reacquire DMR state is pending in ReAcquireDMRState by ID: %d ========", m_instance);
        return DLNA_ERR_BUSY;
    }
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    m_reacquireEvent.StartEvent();
    if (layer)
        layer->ReAcquireConnectionState(key, Guard(&KSDController::OnReAcquireConnectionStateResponse));
    return m_reacquireEvent.WaitArmed(kQuerySliceMs, kQuerySlices) == 0 ? 0 : DLNA_ERR_ACTION_TIMEOUT;
}

// Replies. Each applies its effect, then releases the waiting caller.

void KSDController::OnPlayResponse(int code)
{
    if (DropReply("OnPlayResponse"))
        return;
    DLNA_LOG("======== OnPlayResponse Result:%d by ID:%d ========", code, m_instance);
    // For media kind 2, a successful play sets m_dmrState to 1, the same value a successful stop
    // sets; every other kind gets 0.
    if (code == 0) {
        std::lock_guard<std::mutex> guard(m_textLock);
        m_dmrState = m_media.mediaKind == 2 ? 1 : 0;
        m_played = true;
        m_playbackEnded = false;
        m_currentPlaybackURI = m_storedURI;
    }
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnStopResponse(int code)
{
    // This handler logs before the drop check, unlike Play and volume.
    DLNA_LOG("======== OnStopResponse Result:%d by ID:%d ========", code, m_instance);
    if (DropReply("StopResponse"))
        return;
    if (code == 0)
        m_dmrState = 1;
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnPauseResumeResponse(int code)
{
    DLNA_LOG("======== OnPauseResumeResponse Result:%d by ID:%d ========", code, m_instance);
    // Any success sets m_dmrState to 2, whichever way the renderer toggled. This handler does not
    // call DropReply.
    if (code == 0)
        m_dmrState = 2;
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnSeekResponse(int code)
{
    DLNA_LOG("======== OnSeekResponse Result:%d by ID: %d ========", code, m_instance);
    // The target is restored as well as the counter, so later reports are not measured against a
    // seek that never happened.
    if (code != 0) {
        // The workers moved the counter to the target meanwhile: put it back too.
        m_seekTarget = m_positionBeforeSeek.load();
        m_progress = m_positionBeforeSeek.load();
    } else {
        // The renderer may land elsewhere than asked (a key frame): the next
        // position it reports is taken whichever way it differs.
        ++m_seeksDone;
    }
    m_seekPending = false;
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnSetUriResponse(int code)
{
    DLNA_LOG("======== OnSetUriResponse Result:%d by ID:%d ========", code, m_instance);
    // Success clears the end-of-playback flags for the new media; failure forgets both stored
    // URIs.
    if (code == 0) {
        m_endReached = false;
        m_stoppedSeen = false;
    } else {
        std::lock_guard<std::mutex> guard(m_textLock);
        m_storedURI.clear();
        m_currentPlaybackURI.clear();
    }
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnSetVolLevelResponse(int code)
{
    if (DropReply("OnSetVolLevelResponse"))
        return;
    DLNA_LOG("======== OnSetVolLevelResponse Result:%d by ID:%d ========", code, m_instance);
    // Adopts the value stored by SetVolLevelEx, not anything echoed in the reply.
    if (code == 0)
        m_volume = m_requestedVolume.load();
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnSetMuteStateResponse(int code)
{
    DLNA_LOG("======== OnSetMuteStateResponse Result:%d by ID:%d ========", code, m_instance);
    // Toggles the stored state instead of applying the requested value. 0 becomes 1, and anything
    // else becomes 0, including the initial -2.
    if (code == 0) {
        int was = m_muteState;
        m_muteState = was == 0 ? 1 : 0;
        DLNA_LOG("======== The DMR is %s now ========", was != 0 ? "unmute" : "mute");
    }
    m_lastResult = code;
    m_actionEvent.StopEvent();
}

void KSDController::OnGetPositionResponse(int code, int seconds, unsigned int seeksBeforePoll)
{
    if (DropReply("OnGetPositionResponse"))
        return;
    DLNA_LOG("======== OnGetPositionResponse Result:%d RelativeSeconds:%d by ID: %d ========", code, seconds,
             m_instance);
    if (code == 0) {
        m_rendererTime = seconds;
        // A late answer to a poll from before the seek does not count.
        const bool afterSeek = seeksBeforePoll > m_seeksPositioned;
        if (afterSeek)
            m_seeksPositioned = seeksBeforePoll;
        // Without a new seek, the counter only jumps forward by more than 2 s. At progress 50, a
        // report of 53 is taken, while 52 or 30 leaves the counter unchanged.
        if (afterSeek || seconds > m_progress + 2) {
            DLNA_LOG("======== Correcting the current time counter to %d from %d  by ID: %d ========", seconds,
                     m_progress.load(), m_instance);
            m_progress = seconds;
        }
        // m_reportedPosition always follows the renderer's latest successful report, even when the
        // counter is left alone.
        m_reportedPosition = seconds;
    }
    m_positionEvent.StopEvent();
}

void KSDController::OnReAcquireConnectionStateResponse(int code)
{
    // Only releases the pending ReAcquireDMRState wait; the reply code is logged and nothing else.
    if (DropReply("OnReAcquireConnectionStateRespons"))
        return;
    DLNA_LOG("======== OnReAcquireConnectionStateRespons Result:%d by ID: %d ========", code, m_instance);
    m_reacquireEvent.StopEvent();
}
