/*
 * Sends one presenter's screen to a unified-protocol receiver through the session of the client
 * that bound it. Each call takes the bound client once, checks it and its session, and makes its
 * session calls under the client's ApiLock; the waits in Start and SendVideo run without that
 * lock. Start waits until mirroring may begin, starts the composition and waits for the share to
 * become visible, then stores the receiver's size. SendVideo and SendAudio check each frame
 * against the stored parameters. Stop and CloseStream end Start's waits through m_bStop and the
 * client pointer, and the receiver callbacks at the end only log.
 */
#include "sdk/unified/SendScreenStreamUP.h"

#include "common/ErrorCodes.h"
#include "mirroring/AudioFrame.h"
#include "mirroring/VideoFrame.h"
#include "sdk/SdkResult.h"
#include "sdk/unified/MyUnifiedClient.h"
#include "sdk/unified/Reflexon2ClientUP.h"
#include "unifiedprotocol/dataplane/DataPlaneProtocol.h"
#include "unifiedprotocol/dataplane/VideoFrameHeader.h"

#include <chrono>
#include <thread>

namespace Reflexon2
{

namespace
{
// Limit of each of Start's two waits, counted in units of SecondMs. That is 10000 ms by default,
// so Start can take up to twice that.
constexpr int kStartWaitSeconds = 10;
// Step of Start's waits on share events.
constexpr int kWaitStepMs = 10;
// The one wait of a frame without sending credit.
constexpr int kCreditWaitMs = 20;
// Recorded when the session reports a firmware upgrade during Start.
constexpr int kFirmwareUpgrading = -6529004;
// Recorded when the session reports a full composition during Start.
constexpr int kCompositionFull = -6529002;
// Recorded by SendVideo when a frame without credit is already past its time limit.
constexpr int kSendTimedOut = -6527012;
// Frame bytes that fit one data-plane message beside their header.
constexpr unsigned long kMaxVideoFrame =
    unifiedprotocoldataplane::MAX_PAYLOAD - unifiedprotocoldataplane::VideoFrameHeader::HEADER_LENGTH;

using Clock = std::chrono::steady_clock;
long long ElapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

SendScreenStreamUP::SendScreenStreamUP()
{
    // The defaults (1920×1080 H264 video, 44100 Hz two-channel 16-bit PCM audio) stand until a
    // successful Start replaces them. SendVideo and SendAudio read them.
    m_ScreenParam.bVideo = true;
    m_ScreenParam.VideoParam = VideoParamType(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    m_ScreenParam.bAudio = true;
    m_ScreenParam.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
}

SendScreenStreamUP::~SendScreenStreamUP()
{
    // Qualified, so this class's CloseStream runs and the stream is unbound from its client before
    // it is destroyed.
    SendScreenStreamUP::CloseStream();
}

void SendScreenStreamUP::SetReflexon2ClientUP(Reflexon2ClientUP* client)
{
    // Set by the client's OpenStream and cleared by its ReleaseSession. CloseStream takes it with
    // an exchange.
    m_pClient = client;
}

ScreenParamType SendScreenStreamUP::CurrentScreenParam()
{
    // Returns a copy under m_paramLock, because Start writes the parameters while sends read them
    // on other threads.
    std::lock_guard<std::mutex> lock(m_paramLock);
    return m_ScreenParam;
}

int SendScreenStreamUP::NotImplemented()
{
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int SendScreenStreamUP::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    // Client() is read once, so every step of this call uses the same client.
    Reflexon2ClientUP* client = Client();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    MyUnifiedClient* session = client->Session();
    if (!session)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient->m_pUPClient", "");
    if (!param)
        return SDK_RECORD(sdkerr::kInitFailed, "param", "");
    // Clears an earlier Stop, so only a Stop or CloseStream made during this call ends its waits.
    m_bStop = false;
    unifiedprotocol::SourceType type;
    // JPEG streams start as a slide show and H264 streams as audio-video. Any other codec is
    // refused before anything is sent.
    if (param->VideoParam.VideoCodec == VIDEO_CODEC_JPEG)
        type = unifiedprotocol::SOURCE_TYPE_SLIDE_SHOW;
    else if (param->VideoParam.VideoCodec == VIDEO_CODEC_H264)
        type = unifiedprotocol::SOURCE_TYPE_AUDIO_VIDEO;
    else
        return SDK_RECORD(sdkerr::kRejected, "No supportted video codec", "");
    const bool fullscreen = layout == LAYOUT_FULL_SCREEN;
    // 10 × SecondMs. The limit restarts for the second wait.
    const long long limitMs = static_cast<long long>(kStartWaitSeconds) * client->SecondMs();

    // The waits hold no API lock and both end on Stop or CloseStream.
    auto start = Clock::now();
    // First wait: until the session lets mirroring start.
    while (!session->canStartMirroring()) {
        if (ElapsedMs(start) > limitMs)
            return SDK_RECORD(sdkerr::kBusy, "", "");
        // Client() != client catches a CloseStream or a session release made during the wait.
        if (m_bStop.load() || Client() != client)
            return SDK_RECORD(sdkerr::kInitFailed, "", "");
        client->WaitShareEvent(kWaitStepMs);
    }
    unifiedprotocol::CompositorProtocolHandler::ComposeParams compose;
    compose.type = type;
    compose.width = param->VideoParam.usWidth;
    compose.height = param->VideoParam.usHeight;
    compose.fullscreen = fullscreen;
    {
        // Only the start request holds the API lock.
        std::lock_guard<std::mutex> lock(client->ApiLock());
        session->startPlayImage(compose);
    }
    start = Clock::now();
    for (;;) {
        if (ElapsedMs(start) > limitMs)
            return SDK_RECORD(sdkerr::kBusy, "", "");
        if (m_bStop.load() || Client() != client)
            return SDK_RECORD(sdkerr::kInitFailed, "", "");
        // A firmware upgrade or a full composition ends the wait at once, each with its own code.
        if (session->isFirmwareUpgrading())
            return SDK_RECORD(kFirmwareUpgrading, "", "");
        if (session->isCompositionFull())
            return SDK_RECORD(kCompositionFull, "", "");
        const int share = session->getCurrentShareState();
        // Read from the session itself. Visible and sharing both count as started.
        if (share == unifiedprotocol::SOURCE_STATE_VISIBLE || share == unifiedprotocol::SOURCE_STATE_SHARING)
            break;
        client->WaitShareEvent(kWaitStepMs);
    }
    // The caller's parameters are overwritten with the receiver's size, cut to 16 bits, and then
    // stored, so later frames are checked against this codec.
    param->VideoParam.usWidth = static_cast<unsigned short>(session->getReceiverWidth());
    param->VideoParam.usHeight = static_cast<unsigned short>(session->getReceiverHeight());
    {
        std::lock_guard<std::mutex> lock(m_paramLock);
        m_ScreenParam = *param;
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

// The second argument is unused. timeLimitMs matters only when the frame has to wait for credit.
int SendScreenStreamUP::SendVideo(const VideoFrame* frame, unsigned long, unsigned long timeLimitMs)
{
    Reflexon2ClientUP* client = Client();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    MyUnifiedClient* session = client->Session();
    if (!session)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient->m_pUPClient", "");
    if (!frame)
        return SDK_RECORD(sdkerr::kInitFailed, "frame", "");
    const VIDEO_CODEC_FORMAT codec = frame->GetCodecFormat();
    // The codec must be the one stored by Start, or H264 before any Start.
    if (codec != CurrentScreenParam().VideoParam.VideoCodec)
        return SDK_RECORD(sdkerr::kInitFailed, "Codec not match.", "");
    const auto start = Clock::now();
    unifiedprotocol::UPMediaFrameStruct record;
    // The record points at the frame's own bytes; nothing is copied here.
    record.data = reinterpret_cast<const unsigned char*>(frame->PeekData());
    record.size = frame->GetDataSize();
    record.width = static_cast<std::uint32_t>(frame->GetWidth());
    record.height = static_cast<std::uint32_t>(frame->GetHeight());
    record.timestamp = frame->GetTimestamp();
    switch (codec) {
    case VIDEO_CODEC_JPEG:
        record.kind = unifiedprotocol::UP_FRAME_IMAGE;
        break;
    case VIDEO_CODEC_H264:
        record.kind = unifiedprotocol::UP_FRAME_H264;
        break;
    case VIDEO_CODEC_OTHER:
        record.kind = unifiedprotocol::UP_FRAME_CODEC8;
        break;
    default:
        record.kind = unifiedprotocol::UP_FRAME_OTHER;
        break;
    }
    // JPEG frames are type 0. For other codecs, key frames are 1, B frames 3 and all other frames
    // 0.
    if (codec == VIDEO_CODEC_JPEG)
        record.frameType = 0;
    else if (frame->GetType() == FRAME_TYPE_KEY)
        record.frameType = 1;
    else if (frame->GetType() == FRAME_TYPE_B)
        record.frameType = 3;
    else
        record.frameType = 0;
    // Images are exempt from this size check.
    if (record.kind != unifiedprotocol::UP_FRAME_IMAGE && record.size > kMaxVideoFrame) {
        SDK_LOG(LOGLEVEL_ERROR, "video frame of %lu bytes above the %lu-byte limit refused",
                static_cast<unsigned long>(record.size), kMaxVideoFrame);
        return SDK_RECORD(ErrorCode::kSizeLimit, "SendScreenStreamUP::SendVideo", "");
    }
    // Without credit (or, for an image, a visible share) one short wait, then
    // the frame goes anyway unless nothing is shared; images go through the
    // resource upload and need no credit. The session's own share state: the
    // client's copy follows it through the event thread and may lag behind a
    // Start that just returned.
    const bool image = record.kind == unifiedprotocol::UP_FRAME_IMAGE;
    // Example: with timeLimitMs 10 the 20 ms wait alone passes the limit, so a frame without
    // credit times out. With 0 it always times out, and with 100 it is sent after the wait.
    if (!(image ? session->canSendThumbnail() : session->canSendFrame())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCreditWaitMs));
        if (session->getCurrentShareState() == unifiedprotocol::SOURCE_STATE_CONNECTED)
            return SDK_RECORD(0, nullptr, nullptr);
        if (ElapsedMs(start) > static_cast<long long>(timeLimitMs))
            return SDK_RECORD(kSendTimedOut, "SendScreenStreamUP::SendVideo", "");
    }
    // A frame the session cannot send (its media connection is lost) is
    // dropped: the loss itself reaches the client once, as a closed connection.
    std::lock_guard<std::mutex> lock(client->ApiLock());
    // Success is reported whatever sendFrameChecked does with the frame.
    session->sendFrameChecked(record);
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamUP::SendAudio(const AudioFrame* frame)
{
    Reflexon2ClientUP* client = Client();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    MyUnifiedClient* session = client->Session();
    if (!session)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient->m_pUPClient", "");
    // Only PCM frames are accepted, and a null frame gets the same code.
    if (!frame || frame->GetCodecFormat() != AUDIO_CODEC_PCM)
        return SDK_RECORD(sdkerr::kInitFailed, "Not supported codec", "");
    // Rate, channels and sample size come from the stored parameters, not from the frame. They are
    // narrowed to 16 and 8 bits, so 44100 Hz arrives unchanged but a rate above 65535 would not.
    const ScreenParamType param = CurrentScreenParam();
    unifiedprotocol::UPAudioSampleStruct sample;
    sample.data = reinterpret_cast<const unsigned char*>(frame->GetData());
    sample.size = static_cast<std::uint32_t>(frame->GetDataSize());
    sample.sampleRate = static_cast<std::uint16_t>(param.AudioParam.nSampleRate);
    sample.channels = static_cast<std::uint8_t>(param.AudioParam.nChannels);
    sample.bitsPerSample = static_cast<std::uint8_t>(param.AudioParam.nBitsPerSample);
    sample.headerValue = 0;
    std::lock_guard<std::mutex> lock(client->ApiLock());
    session->sendAudioSample(sample);
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamUP::Stop(unsigned long)
{
    // The argument is unused. m_bStop is set before the lock is taken, so a Start waiting without
    // the lock ends at its next step.
    m_bStop = true;
    if (Reflexon2ClientUP* client = Client()) {
        std::lock_guard<std::mutex> lock(client->ApiLock());
        if (MyUnifiedClient* session = client->Session())
            session->stopPlayImage();
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

void SendScreenStreamUP::CloseStream()
{
    SDK_LOG(LOGLEVEL_INFO, "CloseStream this:%p", static_cast<void*>(this));
    m_bStop = true;
    // The exchange makes this run only once: a later call, such as the destructor's, finds null
    // and does nothing. After ReleaseSession the pointer is already null, so the client is not
    // touched.
    if (Reflexon2ClientUP* client = m_pClient.exchange(nullptr))
        client->UnbindStream(this);
}

bool SendScreenStreamUP::IsVideoConnected()
{
    SDK_LOG(LOGLEVEL_INFO, "IsVideoConnected this:%p", static_cast<void*>(this));
    Reflexon2ClientUP* client = Client();
    // False with no client or session. The check itself runs under the API lock, as does the audio
    // check below.
    if (!client || !client->Session())
        return false;
    std::lock_guard<std::mutex> lock(client->ApiLock());
    return client->Session()->canSendFrame();
}

bool SendScreenStreamUP::IsAudioConnected()
{
    SDK_LOG(LOGLEVEL_INFO, "IsAudioConnected this:%p", static_cast<void*>(this));
    Reflexon2ClientUP* client = Client();
    if (!client || !client->Session())
        return false;
    std::lock_guard<std::mutex> lock(client->ApiLock());
    return client->Session()->canSendAudioSample();
}

bool SendScreenStreamUP::WaitSendVideoQueue(unsigned long, unsigned long)
{
    // Always true at once, and both arguments are unused.
    return true;
}

int SendScreenStreamUP::NotifyScreenParamChanged(ScreenParamType param)
{
    SDK_LOG(LOGLEVEL_INFO, "NotifyScreenParamChanged w:%d h%d this:%p", param.VideoParam.usWidth,
            param.VideoParam.usHeight, static_cast<void*>(this));
    // Only checks that a client and a session exist. The new parameters are neither sent nor
    // stored.
    Reflexon2ClientUP* client = Client();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    if (!client->Session())
        return SDK_RECORD(sdkerr::kInitFailed, "m_pUPClient", "");
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamUP::SendThumbnail(unsigned width, unsigned height, unsigned size, unsigned char* data)
{
    Reflexon2ClientUP* client = Client();
    if (!client) {
        SDK_LOG(LOGLEVEL_ERROR, "%s: client is null!", "SendThumbnail");
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    }
    MyUnifiedClient* session = client->Session();
    if (!session)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient->m_pUPClient", "");
    // Unlike the client's form, a refused thumbnail returns kBusy here. The check runs before the
    // lock is taken.
    if (!session->canSendThumbnail()) {
        SDK_LOG(LOGLEVEL_WARN, "%s:%d Cannot send thumbnail now.", "SendThumbnail", __LINE__);
        return SDK_RECORD(sdkerr::kBusy, "", "");
    }
    unifiedprotocol::UPMediaFrameStruct frame;
    frame.data = data;
    frame.size = size;
    frame.width = width;
    frame.height = height;
    frame.kind = unifiedprotocol::UP_FRAME_IMAGE;
    std::lock_guard<std::mutex> lock(client->ApiLock());
    session->sendThumbnail(frame);
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamUP::AddSourceToDisplay(const char* source, const char* display, int positionX, int positionY,
                                           bool fullscreen)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d source:%s, display:%s, fullscreen:%s", "AddSourceToDisplay", __LINE__,
            source ? source : "", display ? display : "", fullscreen ? "true" : "false");
    Reflexon2ClientUP* client = Client();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    MyUnifiedClient* session = client->Session();
    if (!session)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient->m_pUPClient", "");
    unifiedprotocol::AddSourceToDisplayParams params;
    // Null ids become empty strings. The session's result is returned as is, not recorded.
    params.moderationSourceID = source ? source : "";
    params.displayID = display ? display : "";
    params.positionX = positionX;
    params.positionY = positionY;
    params.fullscreen = fullscreen;
    std::lock_guard<std::mutex> lock(client->ApiLock());
    return session->addSourceToDisplaySync(params, nullptr);
}

int SendScreenStreamUP::RemoveSourceFromDisplay(const char* source, const char* display)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d source: %s, display:%s", "RemoveSourceFromDisplay", __LINE__, source ? source : "",
            display ? display : "");
    Reflexon2ClientUP* client = Client();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    MyUnifiedClient* session = client->Session();
    if (!session)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient->m_pUPClient", "");
    // Like AddSourceToDisplay without a position. The session's result is returned unrecorded.
    unifiedprotocol::RemoveSourceFromDisplayParams params;
    params.moderationSourceID = source ? source : "";
    params.displayID = display ? display : "";
    std::lock_guard<std::mutex> lock(client->ApiLock());
    return session->removeSourceFromDisplaySync(params, nullptr);
}

void SendScreenStreamUP::SetThumbnailFormat(unsigned width, unsigned height, unsigned intervalMs,
                                            VIDEO_CODEC_FORMAT format, const char* sourceId)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d id:%s (%dx%d) %dms format=%d.", "SetThumbnailFormat", __LINE__,
            sourceId ? sourceId : "", static_cast<int>(width), static_cast<int>(height), static_cast<int>(intervalMs),
            static_cast<int>(format));
    Reflexon2ClientUP* client = Client();
    if (!client || !client->Session())
        return;
    unifiedprotocol::RegisterSourcesForThumbnailsObjectParams params;
    // JPEG and IMAGE2 map to JPEG and PNG. Any other format is logged and sent as JPEG.
    if (format == VIDEO_CODEC_JPEG) {
        params.mimeType = unifiedprotocol::MIME_IMAGE_JPG;
    } else if (format == VIDEO_CODEC_IMAGE2) {
        params.mimeType = unifiedprotocol::MIME_IMAGE_PNG;
    } else {
        SDK_LOG(LOGLEVEL_WARN, "Unsupported thumbnail format! Use jpeg instead.");
        params.mimeType = unifiedprotocol::MIME_IMAGE_JPG;
    }
    params.moderationSourceID = sourceId ? sourceId : "";
    params.horResolution = width;
    params.verResolution = height;
    params.timeInterval = intervalMs;
    std::lock_guard<std::mutex> lock(client->ApiLock());
    // The session's result is discarded.
    client->Session()->setThumbnailFormat(params, nullptr);
}

const char* SendScreenStreamUP::GetAttachedFile(int id, int* size)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d file id:%d.", "GetAttachedFile", __LINE__, id);
    Reflexon2ClientUP* client = Client();
    // With no client or session, the size is set to 0 when a pointer is given and null is
    // returned. Otherwise the session answers without the API lock.
    if (!client || !client->Session()) {
        if (size)
            *size = 0;
        return nullptr;
    }
    return client->Session()->GetAttachedFile(id, size);
}

FileMetaData* SendScreenStreamUP::GetAttachedFileList(int* count)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d", "GetAttachedFileList", __LINE__);
    Reflexon2ClientUP* client = Client();
    // Same pattern as GetAttachedFile, applied to the count.
    if (!client || !client->Session()) {
        if (count)
            *count = 0;
        return nullptr;
    }
    return client->Session()->GetAttachedFileList(count);
}

void SendScreenStreamUP::OnResolutionChanged(int width, int height)
{
    SDK_LOG(LOGLEVEL_INFO, "OnResolutionChanged w:%d h:%d this:%p", width, height, static_cast<void*>(this));
    Reflexon2ClientUP* client = Client();
    if (!client || !client->Session())
        return;
    // Only a share that is visible or sharing reacts. The new size, cut to 16 bits, goes to
    // OnRequestChangeScreenParam, which only logs and declines, so the stored parameters stay as
    // they were.
    const int share = client->Session()->getCurrentShareState();
    if (share != unifiedprotocol::SOURCE_STATE_VISIBLE && share != unifiedprotocol::SOURCE_STATE_SHARING)
        return;
    ScreenParamType param = CurrentScreenParam();
    param.VideoParam.usWidth = static_cast<unsigned short>(width);
    param.VideoParam.usHeight = static_cast<unsigned short>(height);
    OnRequestChangeScreenParam(param);
}

int SendScreenStreamUP::SetRetransmit(bool)
{
    // This call and the others down to SendPointerNotification return kNotImplemented through
    // NotImplemented, logging first where they do.
    return NotImplemented();
}

int SendScreenStreamUP::ChangeLayout(LayoutActionTypeEnum layout)
{
    SDK_LOG(LOGLEVEL_INFO, "ChangeLayout %d this:%p", static_cast<int>(layout), static_cast<void*>(this));
    return NotImplemented();
}

int SendScreenStreamUP::VolumeNotification(unsigned short volume)
{
    SDK_LOG(LOGLEVEL_INFO, "VolumeNotification Volume:%d this:%p", volume, static_cast<void*>(this));
    return NotImplemented();
}

int SendScreenStreamUP::GetSendVideoQueueUsed()
{
    SDK_LOG(LOGLEVEL_INFO, "GetSendVideoQueueUsed this:%p", static_cast<void*>(this));
    return NotImplemented();
}

int SendScreenStreamUP::Pause()
{
    SDK_LOG(LOGLEVEL_INFO, "Pause this:%p", static_cast<void*>(this));
    return NotImplemented();
}

int SendScreenStreamUP::Resume()
{
    SDK_LOG(LOGLEVEL_INFO, "Resume this:%p", static_cast<void*>(this));
    return NotImplemented();
}

int SendScreenStreamUP::SendPointerNotification(PointerParamType)
{
    return NotImplemented();
}

bool SendScreenStreamUP::OnStart(ScreenParamType*, LayoutActionTypeEnum)
{
    SDK_LOG(LOGLEVEL_INFO, "OnStart this:%p", static_cast<void*>(this));
    // Every start request from the receiver is accepted.
    return true;
}

bool SendScreenStreamUP::OnRequestFullFrame()
{
    SDK_LOG(LOGLEVEL_INFO, "OnRequestFullFrame this:%p", static_cast<void*>(this));
    // Full-frame requests are declined.
    return false;
}

bool SendScreenStreamUP::OnRequestChangeScreenParam(ScreenParamType param)
{
    SDK_LOG(LOGLEVEL_INFO, "OnRequestChangeScreenParam W:%d H:%d this:%p", param.VideoParam.usWidth,
            param.VideoParam.usHeight, static_cast<void*>(this));
    // The change is declined, and the stored parameters are not touched.
    return false;
}

bool SendScreenStreamUP::OnPeerGenderChanged()
{
    SDK_LOG(LOGLEVEL_INFO, "OnPeerGenderChanged this:%p", static_cast<void*>(this));
    // Peer gender changes are declined.
    return false;
}

int SendScreenStreamUP::OnStop()
{
    SDK_LOG(LOGLEVEL_INFO, "OnStop this:%p", static_cast<void*>(this));
    // The notification handlers from here to the end only log, then return 0 or nothing.
    return 0;
}

int SendScreenStreamUP::OnPause()
{
    SDK_LOG(LOGLEVEL_INFO, "OnPause this:%p", static_cast<void*>(this));
    return 0;
}

int SendScreenStreamUP::OnResume()
{
    SDK_LOG(LOGLEVEL_INFO, "OnResume this:%p", static_cast<void*>(this));
    return 0;
}

void SendScreenStreamUP::OnDisconnect()
{
    SDK_LOG(LOGLEVEL_INFO, "OnDisconnect this:%p", static_cast<void*>(this));
}

void SendScreenStreamUP::OnVideoDisconnect()
{
    SDK_LOG(LOGLEVEL_INFO, "OnVideoDisconnect this:%p", static_cast<void*>(this));
}

void SendScreenStreamUP::OnAudioDisconnect()
{
    SDK_LOG(LOGLEVEL_INFO, "OnAudioDisconnect this:%p", static_cast<void*>(this));
}

int SendScreenStreamUP::OnPointerNotification(PointerParamType param)
{
    SDK_LOG(LOGLEVEL_DEBUG, "OnPointerNotification id:%d x:%d y:%d this:%p", static_cast<int>(param.id),
            static_cast<int>(param.x), static_cast<int>(param.y), static_cast<void*>(this));
    return 0;
}

void SendScreenStreamUP::OnDisplayNotification(std::vector<DisplayObject>* displays)
{
    // A null list is logged as 0 displays.
    SDK_LOG(LOGLEVEL_INFO, "%s:%d %d display(s)", "OnDisplayNotification", __LINE__,
            displays ? static_cast<int>(displays->size()) : 0);
}

void SendScreenStreamUP::OnThumbnailReceived(const char* sourceId, const VideoFrame*)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d source:%s", "OnThumbnailReceived", __LINE__, sourceId ? sourceId : "");
}

void SendScreenStreamUP::OnWallpaperReceived(const char* displayId, const VideoFrame*)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d display:%s", "OnWallpaperReceived", __LINE__, displayId ? displayId : "");
}

void SendScreenStreamUP::OnSourceNotification(const char* sourceId, const char* name, SourceAction)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d source:%s, name:%s", "OnSourceNotification", __LINE__, sourceId ? sourceId : "",
            name ? name : "");
}

void SendScreenStreamUP::OnFileAttached(FileMetaData file)
{
    // The file metadata is taken by value, and only its id and name are logged.
    SDK_LOG(LOGLEVEL_INFO, "%s:%d file id:%d, name:%s", "OnFileAttached", __LINE__, file.FileId, file.Name.c_str());
}

} // namespace Reflexon2
