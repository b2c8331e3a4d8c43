/*
 * Provides a receiving stream facade that owns at most one inner native stream through an atomic
 * pointer. InstantiateScreenStream swaps a new inner stream in while holding the process-wide SDK
 * lock. Every other operation loads the pointer once, then either forwards to the inner stream or,
 * when it is empty, answers with a recorded init failure, false, zero or nothing. Forwarded
 * results pass through RuleR, which copies the inner stream's error on failure. Remote-input calls
 * also require the inner stream to be a RecvScreenStreamUPC at run time.
 */
#include "sdk/RecvScreenStreamAll.h"

#include "mirroring/RecvScreenStreamUPC.h"
#include "sdk/MyRecvScreenStreamToV2.h"
#include "sdk/SdkLock.h"
#include "sdk/SdkResult.h"

namespace Reflexon2
{

RecvScreenStreamAll::RecvScreenStreamAll()
{
    // OpenStream reads this gender to send the facade down its receive branch and its dynamic_cast
    // to this class.
    SetGenderType(STREAM_GENDER_RECV);
}

RecvScreenStreamAll::~RecvScreenStreamAll()
{
    ReleaseInnerStream();
}

void RecvScreenStreamAll::ReleaseInnerStream()
{
    // Exchanging with null takes the inner stream and empties the facade in one atomic step.
    // Deleting null does nothing, so a second call, as from this destructor after a subclass's, is
    // harmless.
    delete m_inner.exchange(nullptr);
}

int RecvScreenStreamAll::InstantiateScreenStream(ProtocolTypeEnum type)
{
    // When the bounded wait for the lock fails, busy is recorded and the inner stream is left as
    // it was.
    if (!SdkLock::TryLockBounded())
        return SDK_RECORD(sdkerr::kBusy, "InstantiateScreenStream", "");
    // Any other type keeps the current inner stream, whether empty or not, and still reports
    // success.
    if (type == PROTOCOL_NATIVE) {
        auto* created = new MyRecvScreenStreamToV2(this);
        // The new stream is installed before the old one is deleted, so the pointer is never null
        // in between.
        delete m_inner.exchange(created);
        // OpenStream sets the client's logger on the facade first, so the inner stream inherits it
        // here.
        created->SetLogger(GetLogger());
    }
    SdkLock::Get().unlock();
    return SDK_RECORD(0, nullptr, nullptr);
}

ScreenStreamBase* RecvScreenStreamAll::InnerStream() const
{
    return m_inner.load();
}

// A negative result keeps the inner stream's error details by copying them into the facade and
// returning its code. A non-negative result, such as a count, is not passed on; a success is
// recorded instead.
int RecvScreenStreamAll::RuleR(int result)
{
    if (result < 0) {
        CopyError(m_inner.load());
        return GetErrorCode();
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int RecvScreenStreamAll::RuleE()
{
    // An empty facade means OpenStream has not created a native inner stream.
    return SDK_RECORD(sdkerr::kInitFailed, "", "");
}

// Loads the pointer once so the null check and the call use the same stream; the macro returns
// from the enclosing method.
#define SDK_RECV_R(call)                                                                                               \
    do {                                                                                                               \
        MyRecvScreenStreamToV2* inner = m_inner.load();                                                                \
        if (!inner)                                                                                                    \
            return RuleE();                                                                                            \
        return RuleR(inner->call);                                                                                     \
    } while (0)

int RecvScreenStreamAll::Start(ScreenParamType* param)
{
    SDK_RECV_R(Start(param));
}
int RecvScreenStreamAll::RequestChangeScreenParam(ScreenParamType param)
{
    SDK_RECV_R(RequestChangeScreenParam(param));
}
int RecvScreenStreamAll::RequestMute(bool mute)
{
    SDK_RECV_R(RequestMute(mute));
}
int RecvScreenStreamAll::RequestFullFrame(unsigned long timeout)
{
    SDK_RECV_R(RequestFullFrame(timeout));
}
int RecvScreenStreamAll::RecvVideo(VideoFrame* frame, unsigned long timeoutMs)
{
    SDK_RECV_R(RecvVideo(frame, timeoutMs));
}
int RecvScreenStreamAll::RecvAudio(AudioFrame* frame, unsigned long timeoutMs)
{
    SDK_RECV_R(RecvAudio(frame, timeoutMs));
}
int RecvScreenStreamAll::GetRecvAudioQueueUsed()
{
    SDK_RECV_R(GetRecvAudioQueueUsed());
}
int RecvScreenStreamAll::Pause()
{
    SDK_RECV_R(Pause());
}
int RecvScreenStreamAll::Resume()
{
    SDK_RECV_R(Resume());
}
int RecvScreenStreamAll::SendPointerNotification(PointerParamType param)
{
    SDK_RECV_R(SendPointerNotification(param));
}

int RecvScreenStreamAll::GetStreamID()
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    // The inner value goes back as is, without passing through RuleR.
    return inner ? inner->GetStreamID() : RuleE();
}

int RecvScreenStreamAll::GetRecvVideoQueueUsed()
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    return inner ? inner->GetRecvVideoQueueUsed() : RuleE();
}

bool RecvScreenStreamAll::IsReadyToRecvVideo(unsigned long timeoutMs)
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    // Readiness and connection queries answer false on an empty facade without recording an error.
    return inner && inner->IsReadyToRecvVideo(timeoutMs);
}

bool RecvScreenStreamAll::IsReadyToRecvAudio(unsigned long timeoutMs)
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    return inner && inner->IsReadyToRecvAudio(timeoutMs);
}

bool RecvScreenStreamAll::IsReadyToRecv(unsigned long timeoutMs)
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    return inner && inner->IsReadyToRecv(timeoutMs);
}

bool RecvScreenStreamAll::IsVideoConnected()
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    return inner && inner->IsVideoConnected();
}

bool RecvScreenStreamAll::IsAudioConnected()
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    return inner && inner->IsAudioConnected();
}

void RecvScreenStreamAll::SetStreamID(int id)
{
    // Setters do nothing on an empty facade.
    if (MyRecvScreenStreamToV2* inner = m_inner.load())
        inner->SetStreamID(id);
}

void RecvScreenStreamAll::SetRecvAudioQueueSize(unsigned long size)
{
    if (MyRecvScreenStreamToV2* inner = m_inner.load())
        inner->SetRecvAudioQueueSize(size);
}

int RecvScreenStreamAll::Stop(unsigned long timeout)
{
    MyRecvScreenStreamToV2* inner = m_inner.load();
    // Stopping an empty facade counts as success.
    return inner ? inner->Stop(timeout) : 0;
}

void RecvScreenStreamAll::CloseStream()
{
    if (MyRecvScreenStreamToV2* inner = m_inner.load())
        inner->CloseStream();
}

// The inner stream is a plain native receive stream, which has no remote
// input: these record "not implemented" unless it is the JSON-RPC kind.
#define SDK_RECV_REMOTE(name, call)                                                                                    \
    do {                                                                                                               \
        if (auto* upc = dynamic_cast<RecvScreenStreamUPC*>(static_cast<RecvScreenStream*>(m_inner.load())))            \
            return RuleR(upc->call);                                                                                   \
        return SDK_RECORD(sdkerr::kNotImplemented, name, "");                                                          \
    } while (0)

// A null inner stream also fails the cast, so an empty facade records not implemented too.
int RecvScreenStreamAll::SendTouchNotification(TouchNotificationParams params)
{
    SDK_RECV_REMOTE("SendTouchNotification", SendTouchNotification(params));
}

int RecvScreenStreamAll::SendKeyboardNotification(KeybordNotificationParams params)
{
    SDK_RECV_REMOTE("SendKeyboardNotification", SendKeyboardNotification(params));
}

int RecvScreenStreamAll::SendMouseNotification(MouseNotificationParams params)
{
    SDK_RECV_REMOTE("SendMouseNotification", SendMouseNotification(params));
}

int RecvScreenStreamAll::SendABSMouseNotification(int x, int y)
{
    SDK_RECV_REMOTE("SendABSMouseNotification", SendABSMouseNotification(x, y));
}

int RecvScreenStreamAll::SendKeyboardStringNotification(std::string)
{
    // The text is dropped, and the result is always 0 whatever the inner stream is.
    return 0;
}

int RecvScreenStreamAll::ChangeGenderToSendScreenStream(SendScreenStreamBase*)
{
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

} // namespace Reflexon2
