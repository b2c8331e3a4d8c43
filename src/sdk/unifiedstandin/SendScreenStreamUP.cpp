/*
 * Implements the sending screen stream interface of SendScreenStreamBase with no media path of its
 * own. Start, Pause, Resume, SendVideo, SendAudio, SetRetransmit and the layout, parameter, volume
 * and pointer requests return the not-implemented error recorded through SDK_RECORD. The
 * connection queries answer false and the queue queries answer 0 or false. The lifecycle callbacks
 * do nothing and report 0 or false.
 */
#include "sdk/unifiedstandin/SendScreenStreamUP.h"

#include "sdk/SdkResult.h"

namespace Reflexon2
{

SendScreenStreamUP::SendScreenStreamUP()
{
    // Set in the constructor so the base reports this object as a sending stream from creation on.
    SetGenderType(STREAM_GENDER_SEND);
}

SendScreenStreamUP::~SendScreenStreamUP() = default;

int SendScreenStreamUP::NotImplemented(const char* name)
{
    // Records the not-implemented error under the caller's method name and returns the code
    // SDK_RECORD yields; each stubbed operation passes that code back unchanged.
    return SDK_RECORD(sdkerr::kNotImplemented, name, "");
}

// Returns 0 at once, whatever the timeout. Pause and Resume report not implemented instead.
int SendScreenStreamUP::Stop(unsigned long) { return 0; }
int SendScreenStreamUP::Pause() { return NotImplemented("SendScreenStreamUP::Pause()"); }
int SendScreenStreamUP::Resume() { return NotImplemented("SendScreenStreamUP::Resume()"); }
bool SendScreenStreamUP::IsVideoConnected() { return false; }
bool SendScreenStreamUP::IsAudioConnected() { return false; }
int SendScreenStreamUP::SendPointerNotification(PointerParamType)
{
    return NotImplemented("SendScreenStreamUP::SendPointerNotification()");
}
void SendScreenStreamUP::CloseStream() {}
int SendScreenStreamUP::OnStop() { return 0; }
int SendScreenStreamUP::OnPause() { return 0; }
int SendScreenStreamUP::OnResume() { return 0; }
void SendScreenStreamUP::OnDisconnect() {}
void SendScreenStreamUP::OnVideoDisconnect() {}
void SendScreenStreamUP::OnAudioDisconnect() {}
int SendScreenStreamUP::OnPointerNotification(PointerParamType) { return 0; }

int SendScreenStreamUP::SetRetransmit(bool) { return NotImplemented("SendScreenStreamUP::SetRetransmit()"); }
int SendScreenStreamUP::Start(ScreenParamType* param, LayoutActionTypeEnum)
{
    // A null parameter is reported as kNullParam, so callers see that error before the
    // not-implemented one.
    if (!param)
        return SDK_RECORD(sdkerr::kNullParam, "", "");
    return NotImplemented("SendScreenStreamUP::Start()");
}
int SendScreenStreamUP::ChangeLayout(LayoutActionTypeEnum) { return NotImplemented("SendScreenStreamUP::ChangeLayout()"); }
int SendScreenStreamUP::NotifyScreenParamChanged(ScreenParamType)
{
    return NotImplemented("SendScreenStreamUP::NotifyScreenParamChanged()");
}
int SendScreenStreamUP::VolumeNotification(unsigned short)
{
    return NotImplemented("SendScreenStreamUP::VolumeNotification()");
}
int SendScreenStreamUP::SendVideo(const VideoFrame*, unsigned long, unsigned long)
{
    return NotImplemented("SendScreenStreamUP::SendVideo()");
}
int SendScreenStreamUP::GetSendVideoQueueUsed() { return 0; }
// Never waits: it answers false whatever the limit or time-out.
bool SendScreenStreamUP::WaitSendVideoQueue(unsigned long, unsigned long) { return false; }
int SendScreenStreamUP::SendAudio(const AudioFrame*) { return NotImplemented("SendScreenStreamUP::SendAudio()"); }
// The On* request callbacks answer false for every request and change no state.
bool SendScreenStreamUP::OnStart(ScreenParamType*, LayoutActionTypeEnum) { return false; }
bool SendScreenStreamUP::OnRequestFullFrame() { return false; }
bool SendScreenStreamUP::OnRequestChangeScreenParam(ScreenParamType) { return false; }
bool SendScreenStreamUP::OnRequestMute(bool) { return false; }
bool SendScreenStreamUP::OnPeerGenderChanged() { return false; }

} // namespace Reflexon2
