/*
 * Sits over the SDK client facade and keeps send and receive streams in two id-keyed maps of
 * shared pointers, guarded by mMapLock. Most per-stream commands check isLoggedIn(), look up their
 * stream under the lock and then call it with the lock released, so the copied shared pointer
 * keeps the stream alive through the call. Disconnect, OnConnectClose and the destructor all take
 * mCloseLock, so they never run at once. Disconnect and the destructor empty the maps by swapping
 * them out; OnConnectClose closes copies and leaves the entries. Send-stream signals are relayed
 * on direct connections, and SDK callbacks are re-emitted as Qt signals.
 */
#include "engine/Reflexon2ClientAPI.h"

#include "engine/EngineLog.h"

#include <algorithm>

namespace Reflexon2
{

namespace
{
// Returned by most methods when there is no login, no such stream, or an open fails.
constexpr int kNoStream = -1;
// PCM sample rates: the unified protocol sends 22050 Hz mono and the others 44100 Hz stereo,
// 16-bit in both cases.
constexpr int kAudioPcm44 = 44100;
constexpr int kAudioPcm22 = 22050;
// The frame-rate numerator and denominator are single bytes, so rates derived from a thumbnail
// interval are capped at 255.
constexpr int kMaxRateField = 255;

// Builds start parameters: video at the requested size and codec, audio as 16-bit PCM whose rate
// and channel count depend on `unified`. Width and height are cast to unsigned short, so values
// above 65535 wrap.
ScreenParamType StartRecord(int width, int height, VIDEO_CODEC_FORMAT codec, bool unified)
{
    ScreenParamType param;
    param.bVideo = true;
    param.VideoParam = VideoParamType(static_cast<unsigned short>(width), static_cast<unsigned short>(height), codec,
                                      30, 1, 80, 0, false);
    param.bAudio = true;
    param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, unified ? kAudioPcm22 : kAudioPcm44, unified ? 1 : 2, 16);
    return param;
}
} // namespace

Reflexon2ClientAPI::Reflexon2ClientAPI() = default;

Reflexon2ClientAPI::~Reflexon2ClientAPI()
{
    // The login flag is cleared before any stream is closed.
    mLoggedIn = false;
    {
        // An owner that did not disconnect still gets its streams closed.
        std::lock_guard<std::mutex> close(mCloseLock);
        // The maps are swapped out under mMapLock and the streams closed outside it, so
        // CloseStream never runs with the map lock held; a lookup made during a close therefore
        // does not block on that lock.
        std::map<int, std::shared_ptr<SendScreenStreamAPI>> sends;
        std::map<int, std::shared_ptr<RecvScreenStreamAPI>> recvs;
        {
            std::lock_guard<std::mutex> lock(mMapLock);
            sends.swap(mSendStreams);
            recvs.swap(mRecvStreams);
        }
        for (auto& s : sends)
            s.second->CloseStream();
        for (auto& r : recvs)
            r.second->CloseStream();
    }
    // The client objects are released only after every stream was closed.
    ReleaseClients();
    // The SDK log is a member of this class: nothing may write into it once it is gone.
    if (mSdkLog)
        SetLogger(nullptr);
}

// Opens the SDK log once. It returns 0 when a log is already open or the file cannot be opened,
// and 1 when a new log is installed through SetLogger. mLogLock keeps two callers from opening
// logs at the same time.
int Reflexon2ClientAPI::SetLog(const char* path, LogLevel level, bool append)
{
    ENGINE_LOG(LogDebug) << "virtual int Reflexon2::Reflexon2ClientAPI::SetLog(const char *, LogLevel, bool)";
    std::lock_guard<std::mutex> lock(mLogLock);
    if (mSdkLog && mSdkLog->IsOpen())
        return 0;
    // The new logger replaces mSdkLog only after it opened, so a failed open leaves any earlier
    // logger in place.
    auto log = std::make_unique<Logger>();
    if (log->Open(path, level, append) < 0)
        return 0;
    mSdkLog = std::move(log);
    SetLogger(mSdkLog.get());
    mSdkLog->Write(LOGLEVEL_INFO, "======== Begin RFX2Client API Log ========");
    mSdkLog->Write(LOGLEVEL_INFO, "This program is compiled on %s %s", __DATE__, __TIME__);
    return 1;
}

// Copies the shared pointer under mMapLock. A concurrent close that erases the entry then cannot
// free the stream while the caller still uses it.
std::shared_ptr<SendScreenStreamAPI> Reflexon2ClientAPI::sendStream(int id)
{
    std::lock_guard<std::mutex> lock(mMapLock);
    auto it = mSendStreams.find(id);
    return it == mSendStreams.end() ? nullptr : it->second;
}

std::shared_ptr<RecvScreenStreamAPI> Reflexon2ClientAPI::recvStream(int id)
{
    std::lock_guard<std::mutex> lock(mMapLock);
    auto it = mRecvStreams.find(id);
    return it == mRecvStreams.end() ? nullptr : it->second;
}

// The returned raw pointer is kept alive only by the map's entry, so it stays valid only while
// that entry remains.
SendScreenStreamAPI* Reflexon2ClientAPI::getSendStream(int id)
{
    auto stream = sendStream(id);
    if (!stream)
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::getSendStream can't find stream :" << id;
    return stream.get();
}

RecvScreenStreamAPI* Reflexon2ClientAPI::getRecvStream(int id)
{
    return recvStream(id).get();
}

// The login flag is set only on a non-negative SDK result; a failed login leaves it as it was.
int Reflexon2ClientAPI::Login(const char* user, const char* code)
{
    const int result = Reflexon2ClientAll::Login(user, code);
    if (result >= 0)
        mLoggedIn = true;
    return result;
}

// Closes every stream, then disconnects the SDK client and clears the login flag. The maps are
// emptied before the first close, so lookups made during the closes already find nothing.
void Reflexon2ClientAPI::Disconnect()
{
    std::lock_guard<std::mutex> close(mCloseLock);
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Disconnect";
    std::map<int, std::shared_ptr<SendScreenStreamAPI>> sends;
    std::map<int, std::shared_ptr<RecvScreenStreamAPI>> recvs;
    {
        std::lock_guard<std::mutex> lock(mMapLock);
        sends.swap(mSendStreams);
        recvs.swap(mRecvStreams);
    }
    for (auto& s : sends) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Disconnect close send stream " << s.first;
        s.second->CloseStream();
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Disconnect delete send stream " << s.first;
    }
    // Drops the map's references to the send streams once they were all closed.
    sends.clear();
    for (auto& r : recvs) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Disconnect close recv stream " << r.first;
        r.second->CloseStream();
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Disconnect delete recv stream " << r.first;
    }
    recvs.clear();
    // The SDK client is disconnected only after all of its streams were closed.
    Reflexon2ClientAll::Disconnect();
    mLoggedIn = false;
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Disconnect done";
}

int Reflexon2ClientAPI::ForwardMessage(int, unsigned long, const char*, std::string&)
{
    return 0;
}

int Reflexon2ClientAPI::ForwardMessage(int, unsigned long, const char*)
{
    return 0;
}

// Connects each signal of a send stream to the matching sgOnSender signal of this client on direct
// connections. The client's signal therefore fires in the thread the stream emits from, with no
// event loop in between.
void Reflexon2ClientAPI::relay(SendScreenStreamAPI* s)
{
    const auto direct = Qt::DirectConnection;
    using S = SendScreenStreamAPI;
    using C = Reflexon2ClientAPI;
    connect(s, &S::sgOnStart, this, &C::sgOnSenderStart, direct);
    connect(s, &S::sgOnStop, this, &C::sgOnSenderStop, direct);
    connect(s, &S::sgOnPause, this, &C::sgOnSenderPause, direct);
    connect(s, &S::sgOnResume, this, &C::sgOnSenderResume, direct);
    connect(s, &S::sgOnResolutionChanged, this, &C::sgOnSenderResolutionChanged, direct);
    connect(s, &S::sgOnRequestChangeScreenParam, this, &C::sgOnSenderRequestChangeScreenParam, direct);
    connect(s, &S::sgOnRequestMute, this, &C::sgOnSenderRequestMute, direct);
    connect(s, &S::sgOnRequestFullFrame, this, &C::sgOnSenderRequestFullFrame, direct);
    connect(s, &S::sgOnDisconnect, this, &C::sgOnSenderDisconnect, direct);
    connect(s, &S::sgOnVideoDisconnect, this, &C::sgOnSenderVideoDisconnect, direct);
    connect(s, &S::sgOnAudioDisconnect, this, &C::sgOnSenderAudioDisconnect, direct);
    connect(s, &S::sgOnPointerNotification, this, &C::sgOnSenderPointerNotification, direct);
    connect(s, &S::sgOnTouchNotification, this, &C::sgOnSenderTouchNotification, direct);
    connect(s, &S::sgOnKeyboardNotification, this, &C::sgOnSenderKeyboardNotification, direct);
    connect(s, &S::sgOnKeyboardStringNotification, this, &C::sgOnSenderKeyboardStringNotification, direct);
    connect(s, &S::sgOnMouseNotification, this, &C::sgOnSenderMouseNotification, direct);
    connect(s, &S::sgOnABSMouseNotification, this, &C::sgOnSenderABSMouseNotification, direct);
    connect(s, &S::sgOnRequestThumbnail, this, &C::sgOnSenderRequestThumbnail, direct);
    connect(s, &S::sgOnStopThumbnail, this, &C::sgOnSenderStopThumbnail, direct);
    connect(s, &S::sgOnThumbnailDisconnect, this, &C::sgOnSenderThumbnailDisconnect, direct);
    connect(s, &S::sgOnPeerGenderChanged, this, &C::sgOnSenderPeerGenderChanged, direct);
}

// Refuses when there is no login or the id already has a send stream. The stream enters the map
// only after OpenStream succeeded. After a failed open no entry remains, and the stream is
// destroyed with the local shared pointer.
int Reflexon2ClientAPI::OpenSendStream(int id, bool audio, bool video)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Open send stream " << id;
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OpenSendStream: isLoggedIn false";
        return kNoStream;
    }
    if (sendStream(id)) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OpenSendStream: stream " << id << "has existed.";
        return kNoStream;
    }
    auto stream = std::make_shared<SendScreenStreamAPI>();
    // Relays first: the SDK may call back as soon as the stream is open.
    stream->SetStreamID(id);
    relay(stream.get());
    const int result = OpenStream(stream.get(), id, audio, video);
    if (result < 0) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OpenSendStream: stream " << id << " failed ret: " << result;
        return kNoStream;
    }
    {
        std::lock_guard<std::mutex> lock(mMapLock);
        mSendStreams[id] = stream;
    }
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Open send stream " << id << " done ret: " << result;
    return result;
}

// Works like OpenSendStream for receive streams, except that no signals are relayed.
int Reflexon2ClientAPI::OpenRecvStream(int id, bool audio, bool video)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Open recv stream " << id;
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OpenRecvStream: isLoggedIn false";
        return kNoStream;
    }
    if (recvStream(id)) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OpenRecvStream: stream " << id << "has existed.";
        return kNoStream;
    }
    auto stream = std::make_shared<RecvScreenStreamAPI>();
    const int result = OpenStream(stream.get(), id, audio, video);
    if (result < 0) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OpenRecvStream: stream " << id << " failed ret: " << result;
        return kNoStream;
    }
    {
        std::lock_guard<std::mutex> lock(mMapLock);
        mRecvStreams[id] = stream;
    }
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Open recv stream " << id << " done ret: " << result;
    return result;
}

int Reflexon2ClientAPI::StartSend(int id, int width, int height, VIDEO_CODEC_FORMAT codec)
{
    return StartSend(id, width, height, LAYOUT_AUTO, codec);
}

// Starts a send stream or updates a running one. While the stream runs, a new codec stops it and
// falls through to a fresh start, and the same size returns 0 and sends nothing. On the legacy
// protocol a new size only records a size fitted to the receiver and returns 0. After that, the
// legacy protocol always calls Start. Other protocols call Start on a stream that is neither
// started nor paused, and NotifyScreenParamChanged otherwise.
int Reflexon2ClientAPI::StartSend(int id, int width, int height, LayoutActionTypeEnum layout, VIDEO_CODEC_FORMAT codec)
{
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: can't find stream " << id;
        return kNoStream;
    }
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: current size: " << stream->VideoWidth() << ", "
                         << stream->VideoHeight() << " assigned size: " << width << ", " << height;
    const int protocol = GetProtocolType();
    if (stream->status() == SendScreenStreamAPI::kStarted) {
        if (codec != stream->VideoCodec()) {
            ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: stop stream " << id;
            stream->Stop(kStopTimeoutMs);
        } else if (width == stream->VideoWidth() && height == stream->VideoHeight()) {
            ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: ignore the operation for stream " << id;
            return 0;
        } else if (protocol == PROTOCOL_LEGACY) {
            // Example: a 1920x1080 request against a receiver boundary of 1280x720, with the
            // aspect ratio kept, records 1280x720; the stream itself is not restarted.
            const QSize preferred = calcPreferredSizeByStream(id, QSize(width, height));
            stream->setVideoWidth(preferred.width());
            stream->setVideoHeight(preferred.height());
            ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: ignore start again when started by V1 device";
            return 0;
        }
    }
    ScreenParamType param = StartRecord(width, height, codec, protocol == PROTOCOL_UNIFIED);
    int result = 0;
    // Read only now, after the possible Stop above, so that call's effect on the status decides
    // the branch.
    const int status = stream->status();
    if (protocol == PROTOCOL_LEGACY) {
        result = stream->Start(&param, layout);
        if (result < 0) {
            ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: start stream " << id << "ret: " << result;
            return result;
        }
    } else if (status != SendScreenStreamAPI::kStarted && status != SendScreenStreamAPI::kPaused) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: start stream " << id;
        result = stream->Start(&param, layout);
        if (result < 0) {
            ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: start stream " << id << " / ret: " << result;
            return result;
        }
    } else {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: notify stream " << id << " parameters changed";
        // A failed notify returns kNoStream, not the SDK's result as the Start branches do.
        result = stream->NotifyScreenParamChanged(param);
        if (result < 0) {
            ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: notify stream " << id
                                 << " parameters changed ret: " << result;
            return kNoStream;
        }
    }
    // The recorded parameters change only after success. The audio values come from `param`, so
    // they follow the protocol: 22050 Hz mono on unified, 44100 Hz stereo otherwise.
    stream->setVideoWidth(width);
    stream->setVideoHeight(height);
    stream->setVideoCodec(codec);
    stream->setAudioSampleRate(static_cast<int>(param.AudioParam.nSampleRate));
    stream->setAudioChannels(static_cast<int>(param.AudioParam.nChannels));
    stream->setAudioBitsPerSample(16);
    stream->setAudioCodec(AUDIO_CODEC_PCM);
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartSend: done ret: " << result;
    return result;
}

// Pause and Resume act on send streams only.
int Reflexon2ClientAPI::Pause(int id)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Pause send stream " << id;
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Pause: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream)
        return kNoStream;
    return stream->Pause();
}

int Reflexon2ClientAPI::Resume(int id)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Resume send stream " << id;
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Resume: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream)
        return kNoStream;
    return stream->Resume();
}

// Returns 0 whatever Stop returns; kStopTimeoutMs bounds the wait.
int Reflexon2ClientAPI::StopSend(int id)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Stop send stream " << id;
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StopSend: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StopSend: can't find stream " << id;
        return kNoStream;
    }
    stream->Stop(kStopTimeoutMs);
    return 0;
}

// width and height are in-out: they go in as the request and come back from `param` after Start,
// even when Start failed. Receive parameters always use the non-unified audio settings.
int Reflexon2ClientAPI::StartRecv(int id, int& width, int& height, VIDEO_CODEC_FORMAT codec)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Start recv stream " << id;
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartRecv: isLoggedIn false";
        return kNoStream;
    }
    auto stream = recvStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::StartRecv: can't find stream " << id;
        return kNoStream;
    }
    ScreenParamType param = StartRecord(width, height, codec, false);
    const int result = stream->Start(&param);
    width = param.VideoParam.usWidth;
    height = param.VideoParam.usHeight;
    return result;
}

int Reflexon2ClientAPI::StopRecv(int id)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Stop recv stream " << id;
    if (!isLoggedIn())
        return kNoStream;
    auto stream = recvStream(id);
    if (!stream)
        return kNoStream;
    stream->Stop(kStopTimeoutMs);
    return 0;
}

int Reflexon2ClientAPI::changeLayout(int id, LayoutActionTypeEnum layout)
{
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::changeLayout: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::changeLayout: can't find stream " << id;
        return kNoStream;
    }
    const int result = stream->ChangeLayout(layout);
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::changeLayout: done ret: " << result;
    return result;
}

int Reflexon2ClientAPI::RequestFullFrame(int id)
{
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::RequestFullFrame: isLoggedIn false";
        return kNoStream;
    }
    auto stream = recvStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::RequestFullFrame: can't find stream " << id;
        return kNoStream;
    }
    // Uses kStopTimeoutMs as the wait for the full frame.
    return stream->RequestFullFrame(kStopTimeoutMs);
}

bool Reflexon2ClientAPI::IsReadyToRecvVideo(int id)
{
    if (!isLoggedIn())
        return false;
    auto stream = recvStream(id);
    return stream && stream->IsReadyToRecvVideo(2);
}

int Reflexon2ClientAPI::RecvVideo(int id, VideoFrame* frame)
{
    if (!isLoggedIn())
        return kNoStream;
    auto stream = recvStream(id);
    if (!stream)
        return kNoStream;
    return stream->RecvVideo(frame, 2500);
}

int Reflexon2ClientAPI::SendPointerNotification(int id, PointerParamType pointer)
{
    if (!isLoggedIn())
        return kNoStream;
    auto stream = recvStream(id);
    if (!stream)
        return kNoStream;
    return stream->SendPointerNotification(pointer);
}

int Reflexon2ClientAPI::SendVideo(int id, const VideoFrame* frame, unsigned long latency, unsigned long waitMs)
{
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendVideo: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendVideo: can't find stream " << id;
        return kNoStream;
    }
    const int result = stream->SendVideo(frame, latency, waitMs);
    if (result < 0)
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendVideo: ret " << result;
    return result;
}

int Reflexon2ClientAPI::SendAudio(int id, const AudioFrame* frame)
{
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendAudio: isLoggedIn false";
        return kNoStream;
    }
    auto stream = sendStream(id);
    if (!stream)
        return kNoStream;
    return stream->SendAudio(frame);
}

int Reflexon2ClientAPI::SendThumbnail(int id, const VideoFrame* frame)
{
    if (!isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendThumbnail: isLoggedIn false " << id;
        return kNoStream;
    }
    auto stream = sendStream(id);
    // A null frame gets the same result as a missing stream.
    if (!stream || !frame) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendThumbnail: can't find stream ";
        return kNoStream;
    }
    // On the unified protocol the frame goes out as width, height, size and bytes, and 0 is
    // returned whatever that call gives. The const is cast away because this overload takes
    // non-const bytes.
    if (GetProtocolType() == PROTOCOL_UNIFIED) {
        VideoFrame* raw = const_cast<VideoFrame*>(frame);
        stream->SendThumbnail(static_cast<unsigned>(frame->GetWidth()), static_cast<unsigned>(frame->GetHeight()),
                              static_cast<unsigned>(frame->GetDataSize()),
                              reinterpret_cast<unsigned char*>(const_cast<char*>(raw->GetData())));
        return 0;
    }
    const int result = stream->SendThumbnail(frame);
    if (result < 0)
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::SendThumbnail: ret " << result;
    return result;
}

// The entry is removed under the lock and the stream closed after the lock is released. The local
// shared pointer keeps the stream alive through CloseStream even though the map no longer holds
// it.
int Reflexon2ClientAPI::CloseSendStream(int id)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Close send stream " << id;
    std::shared_ptr<SendScreenStreamAPI> stream;
    {
        std::lock_guard<std::mutex> lock(mMapLock);
        auto it = mSendStreams.find(id);
        if (it != mSendStreams.end()) {
            stream = it->second;
            mSendStreams.erase(it);
        }
    }
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::CloseSendStream: can't find stream " << id;
        return kNoStream;
    }
    stream->CloseStream();
    return 0;
}

// Same as CloseSendStream, for receive streams.
int Reflexon2ClientAPI::CloseRecvStream(int id)
{
    ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::Close recv stream " << id;
    std::shared_ptr<RecvScreenStreamAPI> stream;
    {
        std::lock_guard<std::mutex> lock(mMapLock);
        auto it = mRecvStreams.find(id);
        if (it != mRecvStreams.end()) {
            stream = it->second;
            mRecvStreams.erase(it);
        }
    }
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::CloseRecvStream: can't find stream " << id;
        return kNoStream;
    }
    stream->CloseStream();
    return 0;
}

int Reflexon2ClientAPI::GetSendVideoQueueUsed(int id)
{
    if (!isLoggedIn())
        return kNoStream;
    auto stream = sendStream(id);
    if (!stream)
        return kNoStream;
    return stream->GetSendVideoQueueUsed();
}

// Unlike most send calls, this one does not check the login.
bool Reflexon2ClientAPI::WaitSendVideoQueue(int id, unsigned long most, unsigned long timeoutMs)
{
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::WaitSendVideoQueue stream is empty" << id;
        return false;
    }
    return stream->WaitSendVideoQueue(most, timeoutMs);
}

// A missing stream reads as SendScreenStreamAPI::kClosed.
int Reflexon2ClientAPI::getSendStreamStatus(int id)
{
    auto stream = sendStream(id);
    return stream ? stream->status() : SendScreenStreamAPI::kClosed;
}

int Reflexon2ClientAPI::getRecvStreamStatus(int id)
{
    auto stream = recvStream(id);
    // A missing receive stream also reads as the send class's kClosed value.
    return stream ? stream->status() : SendScreenStreamAPI::kClosed;
}

int Reflexon2ClientAPI::setWebSlide(int id, bool on)
{
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::setWebSlide stream:" << id << " not found.";
        return kNoStream;
    }
    return stream->SetRetransmit(on);
}

bool Reflexon2ClientAPI::isMuteByReceiver(int id)
{
    auto stream = sendStream(id);
    // A missing stream reads as muted.
    return stream ? stream->isMuteByReceiver() : true;
}

void Reflexon2ClientAPI::setKeepAspectRatio(int id, bool keep)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    auto stream = sendStream(id);
    if (!stream) {
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::setKeepAspectRatio stream:" << id << " not found.";
        return;
    }
    stream->SetAspectRatio(keep);
}

// Without a stream the boundary is (-1,-1), which getScaleSize treats as no limit. On the legacy
// protocol with the aspect ratio not kept, the receiver's boundary is returned as is, neither
// scaled nor made even.
QSize Reflexon2ClientAPI::calcPreferredSizeByStream(int id, QSize source)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " streamID:" << id << " sourceSize w: " << source.width()
                         << " h: " << source.height();
    auto stream = sendStream(id);
    const QSize boundary = stream ? stream->getReceiverBoundary() : QSize(-1, -1);
    if (stream && GetProtocolType() == PROTOCOL_LEGACY && !stream->GetAspectRatio())
        return boundary;
    return getScaleSize(source, boundary);
}

// Shrinks source to fit a positive boundary while keeping its aspect ratio, and never enlarges it.
// Then each side of at least 2 is rounded down to even; 0 and 1 stay. Example: 1920x1080 into
// 999x999 scales to 999x561 (integer division), then becomes 998x560.
QSize Reflexon2ClientAPI::getScaleSize(QSize source, QSize boundary)
{
    QSize result = source;
    if (boundary.width() > 0 && boundary.height() > 0 &&
        (source.width() > boundary.width() || source.height() > boundary.height()))
        result = source.scaled(boundary, Qt::KeepAspectRatio);
    if (result.width() >= 2 && result.width() % 2)
        result.setWidth(result.width() - 1);
    if (result.height() >= 2 && result.height() % 2)
        result.setHeight(result.height() - 1);
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " scaleSize x: " << result.width() << " y: " << result.height();
    return result;
}

// Closes every stream but keeps the map entries, so their ids stay taken until they are closed or
// Disconnect runs. The streams are copied under mMapLock and closed outside it.
void Reflexon2ClientAPI::OnConnectClose()
{
    {
        std::lock_guard<std::mutex> close(mCloseLock);
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OnConnectClose";
        std::vector<std::shared_ptr<SendScreenStreamAPI>> sends;
        std::vector<std::shared_ptr<RecvScreenStreamAPI>> recvs;
        {
            std::lock_guard<std::mutex> lock(mMapLock);
            for (auto& s : mSendStreams)
                sends.push_back(s.second);
            for (auto& r : mRecvStreams)
                recvs.push_back(r.second);
        }
        for (auto& s : sends)
            s->CloseStream();
        for (auto& r : recvs)
            r->CloseStream();
        mLoggedIn = false;
        ENGINE_LOG(LogDebug) << "Reflexon2ClientAPI::OnConnectClose done";
    }
    // Outside the close lock: a listener connected directly may disconnect.
    Q_EMIT sgOnConnectClose();
}

// The reply string is passed by reference, so a directly connected listener can fill it before
// this returns.
void Reflexon2ClientAPI::OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply)
{
    Q_EMIT sgOnForwardMessage(id, size, data, reply);
}

void Reflexon2ClientAPI::OnModerationStartResult(int errorCode, int clientId)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnModerationStartResult(errorCode, clientId);
}

void Reflexon2ClientAPI::OnModerationStreamStatusChanged(ModerationStreamStatus status)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnModerationStreamStatusChanged(status);
}

void Reflexon2ClientAPI::OnModerationThumbnail(int globalStreamId, VideoFrame thumbnail)
{
    // The signal's copies carry no release action: the SDK's frame is
    // released once, by the SDK's own instance.
    VideoFrame view;
    // The copy shares the SDK frame's data pointer, so its bytes are valid only as long as the SDK
    // frame's data.
    view.SetCodecFormat(thumbnail.GetCodecFormat());
    view.SetWidth(thumbnail.GetWidth());
    view.SetHeight(thumbnail.GetHeight());
    view.SetDataSize(thumbnail.GetDataSize());
    view.SetData(thumbnail.GetData(), nullptr);
    Q_EMIT sgOnModerationThumbnail(globalStreamId, view);
}

void Reflexon2ClientAPI::OnModerationClientLoggedIn(ModerationClientInformation info)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnModerationClientLoggedIn(info);
}

void Reflexon2ClientAPI::OnModerationClientLoggedOut(int clientId)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnModerationClientLoggedOut(clientId);
}

void Reflexon2ClientAPI::OnModerationStateChanged(ModerationState state, ModeratorInformation moderator)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnModerationStateChanged(state, moderator);
}

// Turns a receiver's thumbnail registration into a request for stream 0, or into a stop for stream
// 0. Examples: 100 ms gives 10/1 fps; 2500 ms gives 1/2, because integer division drops the half;
// 3 ms gives 333, capped to 255.
void Reflexon2ClientAPI::OnThumbnailRegistered(bool registered, unsigned int width, unsigned int height,
                                               unsigned int intervalMs)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " onRegister:" << registered << " width:" << width << " height:" << height
                         << " interval:" << intervalMs;
    // An interval of 0 has no rate: it ends the thumbnails like an unregistration.
    if (!registered || intervalMs == 0) {
        Q_EMIT sgOnSenderStopThumbnail(0);
        return;
    }
    // Width and height above 65535 are clamped here rather than wrapped.
    VideoParamType param(static_cast<unsigned short>(std::min(width, 0xFFFFu)),
                         static_cast<unsigned short>(std::min(height, 0xFFFFu)), VIDEO_CODEC_H264, 1, 1, 80, 0, false);
    // An interval of exactly 1000 ms takes this branch and gives 1/1.
    if (intervalMs <= 1000) {
        param.ucFpsNum = static_cast<unsigned char>(std::min<unsigned>(1000 / intervalMs, kMaxRateField));
        param.ucFpsDen = 1;
    } else {
        param.ucFpsNum = 1;
        param.ucFpsDen = static_cast<unsigned char>(std::min<unsigned>(intervalMs / 1000, kMaxRateField));
    }
    Q_EMIT sgOnSenderRequestThumbnail(0, param);
}

} // namespace Reflexon2
