/*
 * Gives the sender one stream object for every receiver generation. InstantiateScreenStream builds
 * the legacy, unified or native inner stream under the process-wide SDK lock and swaps it into the
 * atomic m_inner. Every operation then loads m_inner once and forwards to it. RuleR turns an inner
 * failure into this object's own error state, and RuleE answers when no inner stream exists yet.
 * Operations that only some generations have are picked out with dynamic_cast.
 */
#include "sdk/SendScreenStreamAll.h"

#include "sdk/MySendScreenStreamToV1.h"
#include "sdk/MySendScreenStreamToV2.h"
#include "sdk/MySendScreenStreamUP.h"
#include "sdk/SdkLock.h"
#include "sdk/SdkResult.h"

namespace Reflexon2
{

SendScreenStreamAll::SendScreenStreamAll()
{
    SetGenderType(STREAM_GENDER_SEND);
}

SendScreenStreamAll::~SendScreenStreamAll()
{
    ReleaseInnerStream();
}

void SendScreenStreamAll::ReleaseInnerStream()
{
    // The exchange hands the pointer to one caller only, so the destructor and a replacement never
    // delete the same stream twice.
    delete m_inner.exchange(nullptr);
}

int SendScreenStreamAll::InstantiateScreenStream(ProtocolTypeEnum type)
{
    // Taken before anything is created, so a busy lock leaves the old inner stream in place.
    if (!SdkLock::TryLockBounded())
        return SDK_RECORD(sdkerr::kBusy, "InstantiateScreenStream", "");
    SendScreenStreamBase* created = nullptr;
    switch (type) {
    case PROTOCOL_LEGACY:
        created = new MySendScreenStreamToV1(this);
        break;
    case PROTOCOL_UNIFIED:
        created = new MySendScreenStreamUP(this);
        break;
    case PROTOCOL_NATIVE:
        created = new MySendScreenStreamToV2(this);
        break;
    // An unknown type creates nothing; the old inner stream stays and the call still records 0.
    default:
        break;
    }
    if (created) {
        // The old stream is destroyed while the SDK lock is still held, which is why that lock
        // must be recursive.
        delete m_inner.exchange(created);
        created->SetLogger(GetLogger());
    }
    SdkLock::Get().unlock();
    return SDK_RECORD(0, nullptr, nullptr);
}

// Only the sign of the inner result matters, so a positive value such as a count never reaches the
// caller of a forwarded operation.
int SendScreenStreamAll::RuleR(int result)
{
    if (result < 0) {
        CopyError(m_inner.load());
        return GetErrorCode();
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamAll::RuleE()
{
    return SDK_RECORD(sdkerr::kInitFailed, "", "");
}

bool SendScreenStreamAll::IsUnified() const
{
    // True only when the inner stream derives from SendScreenStreamUP; with no inner stream the
    // cast of null gives null and the answer is false.
    return dynamic_cast<SendScreenStreamUP*>(m_inner.load()) != nullptr;
}

// Loads m_inner once, so the null check and the forwarded call use the same pointer; with none,
// the call returns RuleE's kInitFailed record.
#define SDK_FORWARD_R(call)                                                                                            \
    do {                                                                                                               \
        SendScreenStreamBase* inner = m_inner.load();                                                                  \
        if (!inner)                                                                                                    \
            return RuleE();                                                                                            \
        return RuleR(inner->call);                                                                                     \
    } while (0)

int SendScreenStreamAll::SetRetransmit(bool enable)
{
    SDK_FORWARD_R(SetRetransmit(enable));
}
int SendScreenStreamAll::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    SDK_FORWARD_R(Start(param, layout));
}
int SendScreenStreamAll::ChangeLayout(LayoutActionTypeEnum layout)
{
    SDK_FORWARD_R(ChangeLayout(layout));
}
int SendScreenStreamAll::NotifyScreenParamChanged(ScreenParamType param)
{
    SDK_FORWARD_R(NotifyScreenParamChanged(param));
}
int SendScreenStreamAll::SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value)
{
    SDK_FORWARD_R(SendVideo(frame, queue, value));
}
int SendScreenStreamAll::SendAudio(const AudioFrame* frame)
{
    SDK_FORWARD_R(SendAudio(frame));
}
int SendScreenStreamAll::VolumeNotification(unsigned short volume)
{
    SDK_FORWARD_R(VolumeNotification(volume));
}
int SendScreenStreamAll::Pause()
{
    SDK_FORWARD_R(Pause());
}
int SendScreenStreamAll::Resume()
{
    SDK_FORWARD_R(Resume());
}
int SendScreenStreamAll::SendPointerNotification(PointerParamType param)
{
    SDK_FORWARD_R(SendPointerNotification(param));
}

int SendScreenStreamAll::SendThumbnail(const VideoFrame* frame)
{
    SendScreenStreamBase* inner = m_inner.load();
    if (!inner)
        return RuleE();
    // The frame overload exists only on SendScreenStreamUPC inner streams; any other generation
    // gets kNotImplemented.
    auto* native = dynamic_cast<SendScreenStreamUPC*>(inner);
    if (!native)
        return SDK_RECORD(sdkerr::kNotImplemented, "SendThumbnail", "");
    return RuleR(native->SendThumbnail(frame));
}

int SendScreenStreamAll::GetStreamID()
{
    SendScreenStreamBase* inner = m_inner.load();
    // Returns the inner value unchanged, without RuleR, and falls back to RuleE's record when
    // there is no inner stream.
    return inner ? inner->GetStreamID() : RuleE();
}

int SendScreenStreamAll::GetSendVideoQueueUsed()
{
    SendScreenStreamBase* inner = m_inner.load();
    return inner ? inner->GetSendVideoQueueUsed() : RuleE();
}

void SendScreenStreamAll::SetStreamID(int id)
{
    if (SendScreenStreamBase* inner = m_inner.load())
        inner->SetStreamID(id);
}

int SendScreenStreamAll::Stop(unsigned long timeout)
{
    SendScreenStreamBase* inner = m_inner.load();
    // With no inner stream there is nothing to stop, so 0 is returned without recording anything.
    return inner ? inner->Stop(timeout) : 0;
}

void SendScreenStreamAll::CloseStream()
{
    if (SendScreenStreamBase* inner = m_inner.load())
        inner->CloseStream();
}

bool SendScreenStreamAll::IsVideoConnected()
{
    SendScreenStreamBase* inner = m_inner.load();
    return inner && inner->IsVideoConnected();
}

bool SendScreenStreamAll::IsAudioConnected()
{
    SendScreenStreamBase* inner = m_inner.load();
    return inner && inner->IsAudioConnected();
}

bool SendScreenStreamAll::IsThumbnailConnected()
{
    // Thumbnails travel with the video.
    SendScreenStreamBase* inner = m_inner.load();
    return inner && inner->IsVideoConnected();
}

bool SendScreenStreamAll::WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs)
{
    SendScreenStreamBase* inner = m_inner.load();
    return inner && inner->WaitSendVideoQueue(most, timeoutMs);
}

void SendScreenStreamAll::SetAspectRatio(bool keep)
{
    // Only a SendScreenStreamToV1 inner stream keeps an aspect setting; for other generations the
    // call does nothing.
    if (auto* legacy = dynamic_cast<SendScreenStreamToV1*>(m_inner.load()))
        legacy->SetAspectRatio(keep);
}

int SendScreenStreamAll::SendKeyboardLEDStateNotification(KeyboardLEDStateParams params)
{
    // Other generations answer 0 without recording, and the native result is returned as is rather
    // than through RuleR.
    if (auto* native = dynamic_cast<SendScreenStreamUPC*>(m_inner.load()))
        return native->SendKeyboardLEDStateNotification(params);
    return 0;
}

int SendScreenStreamAll::SendThumbnail(unsigned a, unsigned b, unsigned c, unsigned char* data)
{
    // The raw-buffer thumbnail and the display-source calls below go only to a unified inner
    // stream; otherwise they log and return -1 without recording an error.
    if (IsUnified())
        return m_inner.load()->SendThumbnail(a, b, c, data);
    SDK_LOG(LOGLEVEL_ERROR, "sendThumbnail is NOT supported\n");
    return -1;
}

int SendScreenStreamAll::AddSourceToDisplay(const char* a, const char* b, int c, int d, bool e)
{
    if (IsUnified())
        return m_inner.load()->AddSourceToDisplay(a, b, c, d, e);
    SDK_LOG(LOGLEVEL_ERROR, "%s is not yet supported!\n", "AddSourceToDisplay");
    return -1;
}

int SendScreenStreamAll::RemoveSourceFromDisplay(const char* a, const char* b)
{
    if (IsUnified())
        return m_inner.load()->RemoveSourceFromDisplay(a, b);
    SDK_LOG(LOGLEVEL_ERROR, "%s is not yet supported!\n", "RemoveSourceFromDisplay");
    return -1;
}

void SendScreenStreamAll::SetThumbnailFormat(unsigned a, unsigned b, unsigned c, VIDEO_CODEC_FORMAT codec,
                                             const char* d)
{
    if (IsUnified()) {
        m_inner.load()->SetThumbnailFormat(a, b, c, codec, d);
        return;
    }
    SDK_LOG(LOGLEVEL_ERROR, "%s is not yet supported!\n", "SetThumbnailFormat");
}

const char* SendScreenStreamAll::GetAttachedFile(int index, int* size)
{
    if (IsUnified())
        return m_inner.load()->GetAttachedFile(index, size);
    SDK_LOG(LOGLEVEL_ERROR, "%s is not yet supported!\n", "GetAttachedFile");
    // Zeroes the out-count, so a caller that ignores the null return still sees an empty result.
    if (size)
        *size = 0;
    return nullptr;
}

FileMetaData* SendScreenStreamAll::GetAttachedFileList(int* count)
{
    if (IsUnified())
        return m_inner.load()->GetAttachedFileList(count);
    SDK_LOG(LOGLEVEL_ERROR, "%s is not yet supported!\n", "GetAttachedFileList");
    if (count)
        *count = 0;
    return nullptr;
}

bool SendScreenStreamAll::OnRequestChangeScreenParam(ScreenParamType param)
{
    // Turns the receiver's request into an OnResolutionChanged notice with the new width and
    // height, and always accepts it.
    OnResolutionChanged(param.VideoParam.usWidth, param.VideoParam.usHeight);
    return true;
}

} // namespace Reflexon2
