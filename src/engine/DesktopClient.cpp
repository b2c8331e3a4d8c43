/*
 * Drives a desktop sender's screen, camera, window and picture shares to a receiver through
 * mRFXClient. Capture callbacks put raw frames in mCapturedQueue. EncodeThread's step sleeps on
 * mPipelineCondition until work is due, then encodes into mEncodedQueue, or while a ScreenShareHub
 * seat encodes for this client only makes thumbnails. SendScreenThread's step then sends one
 * encoded frame on stream 0. Starts and stops hold mControlLock and collect their signals in a
 * Reports object declared before the lock, so they are emitted only after it is released. Pipeline
 * resources are made after a successful login, released before being made again, and released at
 * logout and destruction.
 */
#include "engine/DesktopClient.h"

#include "capture/ContentSharingX11.h"
#include "capture/ControlInputImp.h"
#include "capture/DisplayStreamCaptureEngine.h"
#include "capture/EDSCaptureEngine.h"
#include "capture/ExtendDisplayController.h"
#include "capture/H264VideoEncoder.h"
#include "capture/JpegEncoder.h"
#include "capture/PulseAudioManager.h"
#include "common/FrameQueue.h"
#include "common/ReceiverWait.h"
#include "engine/CheckForUpdate.h"
#include "engine/EncodeThread.h"
#include "engine/EngineLog.h"
#include "engine/OSXAPIs.h"
#include "engine/SendAudioThread.h"
#include "engine/SendScreenThread.h"
#include "platform/DisplayServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QVideoFrame>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

using namespace Reflexon2;

namespace
{
// A receiver reporting this vendor and product pair gets a pause of kSlowStopUs after every
// mirroring stop.
constexpr unsigned int kSlowVendor = 0x10000000;
constexpr unsigned int kSlowProduct = 32;
// A receiver reporting this vendor and product pair gets every H.264 picture as a key frame
// (mAllKeyFrames).
constexpr unsigned int kAllKeyVendor = 0x200000E0;
constexpr unsigned int kAllKeyProduct = 16;
// The pause in microseconds: 1,500,000 µs is 1.5 s.
constexpr int kSlowStopUs = 1500000;
// Encodes and sends that take at least these many milliseconds are logged with their sizes and
// times.
constexpr int kSlowEncodeMs = 30;
constexpr int kSlowSendMs = 15;
constexpr int kImageQuality = 80;
// A share start waits this long at most for the presenter's answer to the
// desktop's screen question (the portal itself gives up after three
// minutes), looking for a cancel after each turn.
constexpr auto kScreenAccessLimit = std::chrono::minutes(4);
constexpr auto kScreenAccessTurn = std::chrono::milliseconds(100);

// The user pointer is the client handed to mpOpen. The hold and the change list come from the
// capture engine, so the pixels can be queued without a copy. The callback always returns 0.
unsigned long SCREEN_CAPTURE_CALLBACK_ROUTINE(CaptureEngine::FRAME_CONTAINER* frame, void* user)
{
    auto* client = static_cast<DesktopClient*>(user);
    // While a window is shared the screen stays out of the stream (its
    // capture may still run for the receiver's thumbnails).
    if (frame && client && !client->isSharingContent()) {
        client->onCaptureFrameGenerated(frame->data, frame->size, static_cast<int>(frame->width),
                                        static_cast<int>(frame->height), frame->timestamp,
                                        client->holdCapturedFrame(frame), client->capturedFrameChanges(frame));
    }
    return 0;
}

// The client whose window share receives the window capture's frames.
std::atomic<DesktopClient*> gWindowSharer{nullptr};

// Window capture gives no user pointer, so the target is the global set by startSharingContent and
// cleared by stopSharingContentLocked.
unsigned long APP_CAPTURE_CALLBACK_ROUTINE(ContentSharing::FRAME_CONTAINER* frame)
{
    DesktopClient* client = gWindowSharer.load();
    if (client && frame)
        client->onWindowFrame(frame->data, frame->size, frame->width, frame->height);
    return 0;
}

// Layouts 1 to 4 are the quarters: they are sent as JPEG at the receiver's size, never through the
// shared encoder.
bool quarter(int layout)
{
    return layout >= 1 && layout <= 4;
}

// A picture is labelled by the encoder that made it, not by the layout: a
// new layout takes its encoder only when the receiver asks for the layout's
// parameters, and a receiver that never asks keeps the codec it started with.
bool makesJpeg(const VideoEncoder& encoder)
{
    // Checks the encoder's dynamic type, so a JpegEncoder made for a quarter labels its output
    // JPEG even after the layout has changed.
    return dynamic_cast<const JpegEncoder*>(&encoder) != nullptr;
}

// The size the screen is captured at: the display's own for H.264, whose
// encoder scales after conversion on the smaller planes; the receiver's for JPEG.
QSize grabSize(QSize display, QSize preferred, int layout)
{
    // For example, layout 2 gives the preferred size, and layout 0 on a 1920×1080 display gives
    // 1920×1080. A display below 2 pixels in either direction also falls back to the preferred
    // size.
    return quarter(layout) || display.width() < 2 || display.height() < 2 ? preferred : display;
}

// Drops the frames waiting in a queue.
void dropQueued(FrameQueue* queue)
{
    // dropOldest returns false once the queue is empty; a null queue drops nothing.
    while (queue && queue->dropOldest()) { }
}

// Where remote input goes: the extended display while it is shared (two
// online displays, the main one first), else 0, the main display.
int remoteInputDesktop(bool extended)
{
    const std::shared_ptr<DisplayServer> server = extended ? DisplayServer::shared() : nullptr;
    if (!server)
        return 0;
    // For example, the main display 1 followed by display 5 sends input to desktop 5. One display,
    // three displays, or a list not starting with the main display gives 0.
    const std::vector<uint32_t> displays = server->activeDisplayList(2);
    if (displays.size() != 2 || displays[0] != server->mainDisplayID())
        return 0;
    return static_cast<int>(displays[1]);
}
} // namespace

// Only flags the stop. releaseMirroringResources wakes the thread from waitForWork and joins it.
void EncodeThread::stopEncode()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    requestStop();
}

void EncodeThread::step()
{
    // waitForWork also returns on a stop request, so the flag is checked again before any frame is
    // touched.
    mClient->waitForWork(*this);
    if (!stopRequested())
        mClient->onCheckCapturedFrame();
}

void SendScreenThread::step()
{
    // Each step sends at most one frame; the thread's loop repeats the step.
    mClient->onCheckEncodedFrame(*this);
}

DesktopClient::DesktopClient(QObject* context, bool isDefault) : ClientEngineBase(context), mIsDefault(isDefault)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mOSType = OS_SENDER;
    // A direct connection runs onLoginResult on the emitting thread during the emit, so the
    // pipeline is ready before the emitter goes on.
    connect(this, &ClientEngine::loginResult, this, &DesktopClient::onLoginResult, Qt::DirectConnection);
    mControlInput = std::make_unique<ControlInputImp>();
    setContentSharing(std::make_unique<ContentSharingX11>());
    mOSXAPIs = std::make_unique<OSXAPIs>(this);
    // Only the default client owns the audio manager and the update checker and changes screen
    // saving and app nap. For the others mAudioManager and mCheckForUpdate stay null, and their
    // users check for that.
    if (mIsDefault) {
        mAudioManager = std::make_unique<PulseAudioManager>();
        mAudioManager->init();
        mSwitchAudioDevice = mAudioManager->switchAudioDevice();
        mOSXAPIs->disableScreenSaving();
        OSXAPIs::disableAppNap();
        mCheckForUpdate = std::make_unique<CheckForUpdate>();
        connect(mCheckForUpdate.get(), &CheckForUpdate::sgSoftwareUpdateResult, this,
                &ClientEngine::softwareUpdateResult);
        connect(mCheckForUpdate.get(), &CheckForUpdate::sgDownloadProgress, this, &ClientEngine::downloadProgress);
    }
}

DesktopClient::~DesktopClient()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // No proximity report reaches this client from here on.
    mOSXAPIs.reset();
    // Each share is ended before the pipeline it uses is released: window first, then camera, then
    // screen.
    stopSharingContent();
    if (mCameraActive)
        stopCameraSharing(currentDevice());
    {
        // Declared before the lock guard, so the reports run when the block ends, after the
        // control lock is released.
        Reports reports;
        std::lock_guard<std::timed_mutex> control(mControlLock);
        if (mMirroringActive || mSendThread)
            stopMirroringLocked(currentDevice(), reports);
    }
    // Leaves the seat, joins the encode thread and frees the queues before the capture engine is
    // destroyed.
    releaseMirroringResources();
    mCaptureEngine.reset();
    // Gives back the audio device that the constructor switched for audio projection.
    if (mAudioManager)
        mAudioManager->recoverAudioDevice();
    if (mExtendDisplayController) {
        mExtendDisplayController->RestoreDisplaySetting();
        mExtendDisplayController.reset();
    }
    // The SDK's threads end with the adapter, before the pipeline's members go.
    if (mRFXClient)
        mRFXClient->Disconnect();
}

QSize DesktopClient::captureSize() const
{
    // These hold the last size the capture was opened at, or the preferred size once a share
    // started.
    return QSize(mCaptureWidth, mCaptureHeight);
}

bool DesktopClient::hasAudioThread() const
{
    // stopAudioThread swaps the thread out under this lock, so the answer is never taken from a
    // half-moved pointer.
    std::lock_guard<std::mutex> lock(mAudioLock);
    return mAudioThread != nullptr;
}

void DesktopClient::wakeEncoder()
{
    // Notifying under the lock keeps a waitForWork caller that is between its predicate check and
    // its sleep from missing the wake.
    std::lock_guard<std::mutex> lock(mPipelineLock);
    mPipelineCondition.notify_all();
}

// Returns false without a hub, on the extended display, without a send queue, or when the hub
// refuses the picture. In those cases the client keeps its own encoder.
bool DesktopClient::takeSharedSeat(QSize picture)
{
    // The extended display is a capture of its own.
    if (!mScreenShare || mExtendDisplay || !mEncodedQueue)
        return false;
    ScreenShareHub::Picture wanted;
    wanted.width = picture.width();
    wanted.height = picture.height();
    // The wanted picture carries the size, the protocol type and the all-key setting. The hub gets
    // the send queue and the drop counter to fill.
    wanted.generation = mRFXClient->GetProtocolType();
    wanted.allKeys = mAllKeyFrames;
    std::unique_ptr<ScreenShareHub::Seat> seat = mScreenShare->join(wanted, mEncodedQueue.get(), &mFramesDropped);
    if (!seat)
        return false;
    {
        // The client's own encoder is closed under mEncoderLock, so an encode step cannot be using
        // it while it goes.
        std::lock_guard<std::mutex> lock(mEncoderLock);
        if (mVideoEncoder) {
            mVideoEncoder->mpCloseEncoder();
            mVideoEncoder.reset();
        }
    }
    std::lock_guard<std::mutex> lock(mSeatLock);
    mSeat = std::move(seat);
    // mSeated is read by waitForWork's predicate and by onCheckCapturedFrame to decide whether
    // this client encodes.
    mSeated = true;
    return true;
}

void DesktopClient::leaveSharedEncoder()
{
    std::unique_ptr<ScreenShareHub::Seat> seat;
    {
        std::lock_guard<std::mutex> lock(mSeatLock);
        // The seat is moved out under the lock and destroyed after it, so the hub's shutdown runs
        // with no client lock held.
        seat.swap(mSeat);
        mSeated = false;
    }
    // The encode thread re-checks its predicate: unseated and mirroring, it now encodes for
    // itself.
    wakeEncoder();
    // Leaving may join the hub's threads; they never take this client's locks.
    seat.reset();
}

void DesktopClient::waitForWork(const PipelineThread& thread)
{
    std::unique_lock<std::mutex> lock(mPipelineLock);
    // Seated, the hub encodes: this thread sleeps unless thumbnails are wanted.
    mPipelineCondition.wait(
        lock, [&] { return thread.stopRequested() || mThumbnailActive || (mMirroringActive && !mSeated); });
}

void DesktopClient::onLoginResult(Device*, LoginResultCode result)
{
    // Only a successful login prepares the pipeline; failures leave everything as it was.
    if (result != LOGIN_SUCCESS)
        return;
    initMirroringResources();
    // The all-key choice is made anew at each login from the receiver's reported vendor and
    // product.
    mAllKeyFrames = mBaseStationProperty.VendorID == kAllKeyVendor && mBaseStationProperty.ProductID == kAllKeyProduct;
}

// ---- captured frames ----------------------------------------------------------------------------------------------

std::shared_ptr<const void> DesktopClient::holdCapturedFrame(const CaptureEngine::FRAME_CONTAINER* frame)
{
    // Only the display's engine delivers here; it is not replaced while it delivers.
    return mCaptureEngine ? mCaptureEngine->mpHoldFrame(frame) : nullptr;
}

const FrameChanges* DesktopClient::capturedFrameChanges(const CaptureEngine::FRAME_CONTAINER* frame)
{
    // A null engine gives no change list, and the frame is then queued without one.
    return mCaptureEngine ? mCaptureEngine->mpFrameChanges(frame) : nullptr;
}

void DesktopClient::onCaptureFrameGenerated(unsigned char* data, int64_t size, int width, int height, int64_t timestamp,
                                            std::shared_ptr<const void> owner, const FrameChanges* changes)
{
    FrameQueue* queue = mCapturedQueue.get();
    // Frames without a queue, data or size are ignored; this happens before login and after
    // release.
    if (!queue || !data || size <= 0)
        return;
    // A capture without its own timestamp gets the current one, so the duration below stays
    // meaningful.
    if (timestamp == 0)
        timestamp = getTimestamp();
    // The newest frame wins: when the encoder falls behind, the oldest waiting
    // frame goes, so what is sent next is what the screen shows now.
    if (!queue->checkReadyForEnqueueWithTimeout(0) && queue->dropOldest())
        ++mFramesDropped;
    char* bytes = reinterpret_cast<char*>(data);
    // Without an owner the bytes belong to the caller and are copied into the queue's next buffer.
    // With one, the frame points at the capture's memory, kept alive by the hold.
    if (!owner) {
        // A frame larger than the buffers (the display grew) is dropped, never written past them.
        if (size > queue->bufferSize()) {
            ++mFramesDropped;
            return;
        }
        bytes = queue->getNextBufferPointer();
        if (!bytes) {
            ++mFramesDropped;
            return;
        }
        std::memcpy(bytes, data, static_cast<size_t>(size));
    }
    ScreenFrame frame;
    // Raw frames are labelled H.264 with type 0. The last field is the time since the previous
    // capture, e.g. 1033 − 1000 = 33.
    frame.PutFrame(bytes, static_cast<unsigned long>(size), width, height, VIDEO_CODEC_H264, FRAME_TYPE(0),
                   static_cast<long>(timestamp), static_cast<long>(timestamp - mPrevCaptureTime));
    // Held frames are only read from here on: by the encoders and the thumbnail.
    if (owner) {
        frame.HoldData(std::move(owner));
        if (changes)
            frame.SetChanges(*changes);
    }
    mPrevCaptureTime = timestamp;
    queue->addFrame(frame);
    ++mFramesCaptured;
}

// Each step waits for room in the send queue, unless seated, then waits for one captured frame. It
// encodes that frame for the stream when this client encodes, then makes a thumbnail from the same
// frame when one is due.
void DesktopClient::onCheckCapturedFrame()
{
    FrameQueue* captured = mCapturedQueue.get();
    FrameQueue* encoded = mEncodedQueue.get();
    if (!captured || !encoded)
        return;
    // On the shared encoder this thread only makes thumbnails; the hub fills the send queue.
    if (!mSeated && !encoded->checkReadyForEnqueueWithTimeout(kEncodeRoomWaitMs))
        return;
    if (!captured->checkAvailableFrameWithTimeout(kFrameWaitMs))
        return;
    // An empty frame is skipped for both the stream and the thumbnail.
    std::shared_ptr<ScreenFrame> frame = captured->takeNextFrame();
    if (!frame || frame->GetDataSize() <= 0)
        return;

    QElapsedTimer timer;
    timer.start();
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        // A camera share also sets mMirroringActive, so camera frames pass here too.
        if (mVideoEncoder && mMirroringActive && !mSeated) {
            const bool jpeg = makesJpeg(*mVideoEncoder);
            VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
            // exchange clears the request, so one request gives one key frame. JPEG pictures are
            // never marked key.
            if (!jpeg && (mKeyFrameRequest.exchange(false) || mAllKeyFrames))
                type = VideoEncoder::FRAME_KEY;
            int width = mTargetWidth;
            int height = mTargetHeight;
            if (mContentSharingActive) {
                // A window changes size as it likes: a new size needs a new encoder.
                width = frame->GetWidth();
                height = frame->GetHeight();
                if (width != mEncodedWidth || height != mEncodedHeight) {
                    mVideoEncoder->mpCloseEncoder();
                    mVideoEncoder = std::make_unique<H264VideoEncoder>();
                    mEncodedWidth = width;
                    mEncodedHeight = height;
                    // The new encoder's first picture is a key frame, since the receiver cannot
                    // decode it from the old encoder's pictures.
                    type = VideoEncoder::FRAME_KEY;
                }
            }
            // Room for one 32-bit picture of the target size is asked of the send queue; 1280×720
            // asks 3,686,400 bytes. A zero or negative size encodes nothing.
            if (width > 0 && height > 0 && encoded->reserveBuffer(width * height * 4)) {
                auto* destination = reinterpret_cast<unsigned char*>(encoded->getNextBufferPointer());
                // size starts as the raw size and comes back as the encoded size. A zero result
                // sends nothing.
                unsigned int size = static_cast<unsigned int>(frame->GetDataSize());
                // H.264 takes the frame at its own size and scales on its planes.
                if (!jpeg)
                    mVideoEncoder->mpSetSource(frame->GetWidth(), frame->GetHeight(), &frame->GetChanges());
                if (destination &&
                    mVideoEncoder->mpEncodeFrame(reinterpret_cast<unsigned char*>(frame->GetData()), destination,
                                                 static_cast<unsigned int>(encoded->bufferSize()), &size, width, height,
                                                 type) &&
                    size > 0) {
                    ScreenFrame out;
                    // The send queue's buffer is labelled by the encoder's codec and the requested
                    // frame type, and keeps the capture's timestamp.
                    out.PutFrame(reinterpret_cast<char*>(destination), size, width, height,
                                 jpeg ? VIDEO_CODEC_JPEG : VIDEO_CODEC_H264,
                                 type == VideoEncoder::FRAME_KEY ? FRAME_TYPE(1) : FRAME_TYPE(0),
                                 static_cast<long>(frame->GetTimestamp()), 0);
                    encoded->addFrame(out);
                    if (timer.elapsed() >= kSlowEncodeMs)
                        ENGINE_LOG(LogDebug) << "[Encode] DesktopClient::Encode frame: " << width << "*" << height
                                             << " size: " << size << " done (time: " << timer.elapsed() << ")";
                } else if (type == VideoEncoder::FRAME_KEY) {
                    // A key frame that failed or came out empty is asked for again, so the next
                    // frame tries once more.
                    mKeyFrameRequest = true;
                }
            }
        }
    }

    std::lock_guard<std::mutex> thumbLock(mThumbnailLock);
    // Thumbnails go only to native and unified protocol receivers, and only while a thumbnail
    // encoder and request exist.
    const int protocol = mRFXClient->GetProtocolType();
    if (!mThumbnailEncoder || !mThumbnailActive || (protocol != PROTOCOL_NATIVE && protocol != PROTOCOL_UNIFIED))
        return;
    // The interval is the least time between two thumbnails: 0 means every frame.
    const uint64_t now = mThumbnailClock->NowMs();
    // For example, with an interval of 2000 ms, a last thumbnail at 10000 and now 11500, the
    // difference 1500 is below the interval and nothing is sent.
    if (now - mLastThumbnailTime < mThumbnailInterval)
        return;
    ENGINE_LOG(LogDebug) << "DesktopClient: thumbnail interval:" << static_cast<qulonglong>(mThumbnailInterval.load());
    int width = mThumbnailWidth;
    int height = mThumbnailHeight;
    unsigned int size = static_cast<unsigned int>(frame->GetDataSize());
    VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
    // The frame's own size: screens are captured at the display's size for H.264.
    mThumbnailEncoder->mpInitEncoder(frame->GetWidth(), frame->GetHeight());
    if (mThumbnailBuffer.empty() ||
        !mThumbnailEncoder->mpEncodeFrame(reinterpret_cast<unsigned char*>(frame->GetData()), mThumbnailBuffer.data(),
                                          static_cast<unsigned int>(mThumbnailBuffer.size()), &size, width, height,
                                          type))
        return;
    VideoFrame thumbnail;
    thumbnail.SetCodecFormat(VIDEO_CODEC_JPEG);
    thumbnail.SetWidth(static_cast<unsigned long>(width));
    thumbnail.SetHeight(static_cast<unsigned long>(height));
    thumbnail.SetDataSize(size);
    thumbnail.SetData(reinterpret_cast<const char*>(mThumbnailBuffer.data()), nullptr);
    ENGINE_LOG(LogDebug) << " send thumbnail, current interval:" << static_cast<qulonglong>(mThumbnailInterval.load())
                         << " w: " << width << " h:" << height;
    mRFXClient->SendThumbnail(0, &thumbnail);
    ENGINE_LOG(LogDebug) << "DesktopClient::send thumbnail done";
    // Taken after the send, so the interval counts from when the last thumbnail went out.
    mLastThumbnailTime = mThumbnailClock->NowMs();
}

void DesktopClient::onCheckEncodedFrame(const PipelineThread& thread)
{
    FrameQueue* encoded = mEncodedQueue.get();
    if (!encoded || thread.stopRequested())
        return;
    // While the receiver pauses the stream nothing is sent, and the stall watch is reset so the
    // pause is not taken as a lost receiver.
    if (mRFXClient->getSendStreamStatus(0) == SendScreenStreamAPI::kPaused) {
        mUnackedSinceMs = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPausedSleepMs));
        return;
    }
    const int used = mRFXClient->GetSendVideoQueueUsed(0);
    if (receiverStalled(used)) {
        // Reported once per connection, as any other loss.
        onRFXConnectClose();
        return;
    }
    // At kUnackedLimit unacknowledged frames, the step waits up to 100 ms for room. Without room
    // it ends, and the next step checks again.
    if (used >= kUnackedLimit) {
        ENGINE_LOG(LogWarn) << "Send queue is full, ignore check encoded frame.";
        if (!mRFXClient->WaitSendVideoQueue(0, kUnackedLimit - 1, 100))
            return;
    }
    if (!encoded->checkAvailableFrameWithTimeout(kFrameWaitMs))
        return;
    // Taken in one step: the shared encoder may drop waiting frames meanwhile.
    std::shared_ptr<ScreenFrame> frame = encoded->takeNextFrame();
    if (!frame)
        return;
    VideoFrame video;
    video.SetType(frame->GetType());
    video.SetCodecFormat(frame->GetCodecFormat());
    video.SetWidth(static_cast<unsigned long>(frame->GetWidth()));
    video.SetHeight(static_cast<unsigned long>(frame->GetHeight()));
    video.SetData(frame->GetData(), nullptr);
    video.SetDataSize(static_cast<unsigned long>(frame->GetDataSize()));
    video.SetTimestamp(static_cast<unsigned long>(frame->GetTimestamp()));
    QElapsedTimer timer;
    timer.start();
    // A negative result drops this frame. It is not counted as sent, so it does not count as
    // progress for the stall watch.
    const int result = mRFXClient->SendVideo(0, &video, 3, 10000);
    if (result < 0) {
        ENGINE_LOG(LogDebug) << "Send frame fail. ret: " << result;
        return;
    }
    ++mFramesSent;
    if (timer.elapsed() >= kSlowSendMs)
        ENGINE_LOG(LogDebug) << "[Send] Send frame: ts: " << static_cast<qlonglong>(frame->GetTimestamp())
                             << " ret: " << result << " " << frame->GetWidth() << "*" << frame->GetHeight()
                             << " size: " << frame->GetDataSize() << " done (time: " << timer.elapsed() << ")";
}

// Tells whether the receiver acknowledged nothing for longer than kStalledReceiverMs while frames
// were outstanding. It keeps the last look's queue use and sent count to detect progress between
// calls.
bool DesktopClient::receiverStalled(int used)
{
    const qint64 now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const uint64_t sent = mFramesSent.load();
    // Something was acknowledged since the last look when fewer frames are
    // outstanding than were then plus those sent since.
    const bool progress = used < mWatchedUsed + static_cast<qint64>(sent - mWatchedSent);
    mWatchedUsed = used;
    mWatchedSent = sent;
    if (used <= 0 || progress) {
        // With progress and frames still outstanding, the stall timer restarts now; an empty queue
        // stops it.
        mUnackedSinceMs = used > 0 ? now : 0;
        return false;
    }
    // The first look without progress only starts the timer.
    if (mUnackedSinceMs == 0) {
        mUnackedSinceMs = now;
        return false;
    }
    if (now - mUnackedSinceMs <= kStalledReceiverMs)
        return false;
    ENGINE_LOG(LogWarn) << "The receiver acknowledged none of " << used << " frames for " << (now - mUnackedSinceMs)
                        << " ms: it is lost.";
    // The timer is cleared, so the stall is reported once and a later loss starts a fresh watch.
    mUnackedSinceMs = 0;
    return true;
}

// ---- preparing and releasing --------------------------------------------------------------------------------------

void DesktopClient::initMirroringResources()
{
    // Without a login there is no receiver to size the pipeline for, so nothing is made.
    if (!mRFXClient->isLoggedIn())
        return;
    // A second login result never leaves a second encode thread behind.
    releaseMirroringResources();
    std::lock_guard<std::timed_mutex> control(mControlLock);
    // The old engine is closed before it goes, so its callback stops before a new engine opens
    // with the same target.
    if (mCaptureEngine) {
        mCaptureEngine->mpClose();
        mCaptureEngine.reset();
    }
    if (mExtendDisplay) {
        mCaptureEngine = std::make_unique<EDSCaptureEngine>();
    } else {
        mCaptureEngine = std::make_unique<DisplayStreamCaptureEngine>();
        ENGINE_LOG(LogDebug) << "Created DisplayStreamCaptureEngine";
    }
    mMirroringActive = false;
    mThumbnailActive = false;
    mCapturedQueue = std::make_unique<FrameQueue>(kQueueCapacity);
    mEncodedQueue = std::make_unique<FrameQueue>(kQueueCapacity);
    mCaptureEngine->mpInitialize(0, false);
    mCaptureEngine->mpSetExtendDisplay(mExtendDisplay);
    // If the engine leaves a size at −1 or 0, no buffer is reserved. startMirroring then makes the
    // extended display's pipeline again once the screen is known.
    int width = -1, height = -1;
    mCaptureEngine->mpGetWindowSize(width, height);
    mCaptureWidth = width;
    mCaptureHeight = height;
    mCaptureEngine->mpOpen(SCREEN_CAPTURE_CALLBACK_ROUTINE, this, width, height, nullptr);
    if (width > 0 && height > 0)
        mCapturedQueue->reserveBuffer(width * height * 4);
    // The first picture after a new pipeline is a key frame.
    mKeyFrameRequest = true;
    mEncodeThread = std::make_unique<EncodeThread>(this);
    mEncodeThread->start();
    mControlInput->SetDesktopID(remoteInputDesktop(mExtendDisplay));
}

// Order matters. The seat goes first, since the hub writes into the send queue. The capture is
// closed so no frame arrives, the encode thread is told to stop, and the queues are released to
// wake their waiters. Only after the join are the queues freed.
void DesktopClient::releaseMirroringResources()
{
    std::lock_guard<std::timed_mutex> control(mControlLock);
    // The hub writes into the send queue until the seat is gone.
    leaveSharedEncoder();
    if (mCaptureEngine)
        mCaptureEngine->mpClose();
    if (mEncodeThread)
        mEncodeThread->stopEncode();
    if (mCapturedQueue)
        mCapturedQueue->release();
    if (mEncodedQueue)
        mEncodedQueue->release();
    if (mEncodeThread) {
        wakeEncoder();
        mEncodeThread->join();
        mEncodeThread.reset();
    }
    mCapturedQueue.reset();
    mEncodedQueue.reset();
    // The thumbnail buffer and encoder are freed under their lock, so a thumbnail request on
    // another thread cannot see them half gone.
    std::lock_guard<std::mutex> thumbLock(mThumbnailLock);
    mThumbnailBuffer.clear();
    mThumbnailBuffer.shrink_to_fit();
    if (mThumbnailEncoder) {
        mThumbnailEncoder->mpCloseEncoder();
        mThumbnailEncoder.reset();
    }
    mLastThumbnailTime = 0;
    mThumbnailActive = false;
}

void DesktopClient::reInitializMirroringResources()
{
    releaseMirroringResources();
    initMirroringResources();
}

// ---- start and stop -----------------------------------------------------------------------------------------------

DesktopClient::Reports::~Reports()
{
    // Runs the deferred reports in the order they were added, when the Reports object leaves
    // scope.
    for (const std::function<void()>& report : mPending)
        report();
}

// Returns true on a grant or when there is no display server. It returns false on a refusal, a
// cancel, the deadline, or no answer yet on the window thread.
bool DesktopClient::awaitScreenAccess()
{
    const std::shared_ptr<DisplayServer> server = DisplayServer::shared();
    // Without a display server the start fails on the empty size, as before.
    if (!server)
        return true;
    // A snapshot of the cancel counter: any increase during the wait ends the wait.
    const uint64_t cancels = mScreenWaitCancels;
    // The window thread never waits for the presenter: it takes an answer already given.
    const bool waits = !ReceiverWait::OnWindowThread();
    const auto deadline = std::chrono::steady_clock::now() + kScreenAccessLimit;
    for (;;) {
        // Off the window thread each turn waits up to 100 ms. On it a single zero-length look is
        // taken.
        const DisplayServer::Access access =
            server->awaitAccess(waits ? kScreenAccessTurn : std::chrono::milliseconds(0));
        if (access == DisplayServer::Access::Granted)
            return true;
        if (access == DisplayServer::Access::Refused) {
            ENGINE_LOG(LogInfo) << "DesktopClient: the desktop gave no screen to share";
            return false;
        }
        if (!waits || mScreenWaitCancels != cancels || std::chrono::steady_clock::now() >= deadline) {
            ENGINE_LOG(LogInfo) << "DesktopClient: sharing not started: the screen question has no answer";
            return false;
        }
    }
}

void DesktopClient::startMirroring(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Asked before the control lock: the presenter may take minutes, and the
    // window thread takes that lock for some settings.
    if (mRFXClient->isLoggedIn() && !awaitScreenAccess()) {
        Q_EMIT mirrorResult(device, kMirrorSizeEmpty);
        return;
    }
    // An extended-display capture made at login, before the screen was
    // known, is made again now that it is.
    if (mExtendDisplay && mCaptureWidth <= 0 && mCaptureEngine)
        reInitializMirroringResources();
    Reports reports;
    std::lock_guard<std::timed_mutex> control(mControlLock);
    startMirroringLocked(device, reports);
}

void DesktopClient::startMirroringLocked(Device* device, Reports& reports)
{
    // Results are queued in reports rather than emitted, so mirrorResult slots run without the
    // control lock held.
    auto report = [this, device, &reports](int result) {
        reports.add([this, device, result] { Q_EMIT mirrorResult(device, result); });
    };
    if (!mRFXClient->isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "DesktopClient::mRFXClient->IsConnected false";
        report(MIRROR_NOT_CONNECTED);
        return;
    }
    // An image share on stream 0 is stopped before the screen takes the stream.
    if (mClientInfo->sharingType() == ClientInfo::SHARE_IMAGE) {
        // The picture's stream ends here; its state change is reported after the lock.
        mRFXClient->StopSend(0);
        reports.add([this] { mClientInfo->setStreamState(ClientInfo::STREAM_STOP); });
    }
    // The screen replaces a shared window: its capture ends, no window picture follows.
    if (mContentSharingActive)
        stopSharingContentLocked(reports);
    // Starting again while sharing restarts; it never adds a second send thread.
    if (mSendThread || mMirroringActive)
        stopMirroringLocked(device, reports);
    if (!mCaptureEngine || !mCapturedQueue) {
        ENGINE_LOG(LogDebug) << "DesktopClient::startMirroring: the pipeline is not prepared";
        report(kMirrorSizeEmpty);
        return;
    }
    int displayWidth = -1, displayHeight = -1;
    mCaptureEngine->mpGetWindowSize(displayWidth, displayHeight);
    const int layout = mLayoutType;
    int refusal = 0;
    // startSendVideo gives the receiver's preferred size and sets refusal when the start is
    // refused.
    const QSize preferred =
        startSendVideo(device, QSize(displayWidth, displayHeight), static_cast<LayoutActionTypeEnum>(layout), &refusal);
    if (refusal < 0) {
        // A quarter's start answers as a picture's does.
        if (quarter(layout))
            reports.add([this, device, refusal] { Q_EMIT sendImageResult(device, refusal); });
        else
            report(refusal);
    }
    // Any empty size, preferred or display, stops the stream and ends the start.
    if (preferred.width() < 1 || preferred.height() < 1 || displayWidth < 1 || displayHeight < 1) {
        ENGINE_LOG(LogDebug) << "DesktopClient::startSendVideo: Size is empty.";
        // The stream is not left started with nothing to send, and the user hears of it.
        mRFXClient->StopSend(0);
        if (!mStartReported)
            report(kMirrorSizeEmpty);
        return;
    }
    mMirrorSize = preferred;
    mCaptureWidth = preferred.width();
    mCaptureHeight = preferred.height();
    // Quarters never take the shared encoder. For the other layouts the hub is tried first, and
    // the client's own encoder is the fallback.
    if (!quarter(layout) && takeSharedSeat(preferred)) {
        // The hub captures and encodes; this client's capture runs only for thumbnails.
        if (!mThumbnailActive)
            mCaptureEngine->mpStop();
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mTargetWidth = preferred.width();
        mTargetHeight = preferred.height();
        mMirroringActive = true;
    } else {
        // The client's own path reopens the capture at the grab size with four bytes per pixel.
        // The JPEG encoder is set up at the preferred size, while H.264 takes its source size per
        // frame through mpSetSource.
        const QSize grab = grabSize(QSize(displayWidth, displayHeight), preferred, layout);
        mCaptureEngine->mpStop();
        mCaptureEngine->mpOpen(SCREEN_CAPTURE_CALLBACK_ROUTINE, this, grab.width(), grab.height(), nullptr);
        mCapturedQueue->reserveBuffer(grab.width() * grab.height() * 4);
        std::lock_guard<std::mutex> lock(mEncoderLock);
        if (quarter(layout)) {
            mVideoEncoder = std::make_unique<JpegEncoder>();
            mVideoEncoder->mpInitEncoder(preferred.width(), preferred.height());
        } else {
            mVideoEncoder = std::make_unique<H264VideoEncoder>();
        }
        mTargetWidth = preferred.width();
        mTargetHeight = preferred.height();
        mKeyFrameRequest = true;
        mMirroringActive = true;
        mCaptureEngine->mpStart();
    }
    wakeEncoder();
    // The send thread starts only after the encode state is set, so its first frame is from the
    // new stream.
    mSendThread = std::make_unique<SendScreenThread>(this);
    mSendThread->start();
    // Audio goes only with layouts 1, 128 and 512, while audio projection is on and the audio
    // device was switched.
    if ((layout == 1 || layout == 128 || layout == 512) && mAudioProjection && mSwitchAudioDevice)
        startAudioThread();
    mControlInput->SetRemoteControlAllowed(mRemoteControl);
    report(MIRROR_STARTED);
    reports.add([this] { mClientInfo->setSharingType(ClientInfo::SCREEN_MIRROR); });
    ENGINE_LOG(LogDebug) << "DesktopClient::startMirroring done";
    // A parameter change asked for while the lock was held is applied now, on stream 0, still
    // under the lock.
    if (mParamChangePending.exchange(false))
        restartAtPreferredSize(0);
}

void DesktopClient::stopMirroring(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Reports reports;
    std::lock_guard<std::timed_mutex> control(mControlLock);
    stopMirroringLocked(device, reports);
}

// The encoded queue's waiters are woken so a step blocked on it returns and the join can finish.
void DesktopClient::stopSendThread()
{
    if (!mSendThread)
        return;
    mSendThread->stopSend();
    if (mEncodedQueue)
        mEncodedQueue->wakeupAllOfConditions();
    mSendThread->join();
    mSendThread.reset();
}

void DesktopClient::stopMirroringLocked(Device* device, Reports& reports)
{
    // A pending parameter change belongs to the share being stopped and must not restart the next
    // one.
    mParamChangePending = false;
    stopSendThread();
    leaveSharedEncoder();
    stopAudioThread();
    mControlInput->SetRemoteControlAllowed(false);
    stopSendVideo(device);
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mMirroringActive = false;
        mCameraActive = false;
        // The capture keeps running for thumbnails when they are on.
        if (mCaptureEngine && !mThumbnailActive)
            mCaptureEngine->mpStop();
        if (mVideoEncoder) {
            mVideoEncoder->mpCloseEncoder();
            mVideoEncoder.reset();
        }
    }
    // Each queue is drained by reading and popping frames until none is available, so a later
    // share starts on empty queues.
    for (FrameQueue* queue : {mCapturedQueue.get(), mEncodedQueue.get()}) {
        while (queue && queue->checkAvailableFrameWithTimeout(0)) {
            queue->getNextFrame();
            queue->popFrame();
        }
    }
    reports.add([this] { mClientInfo->setStreamState(ClientInfo::STREAM_STOP); });
    // The pause holds the control lock, so no new start reaches that receiver during it.
    if (mBaseStationProperty.VendorID == kSlowVendor && mBaseStationProperty.ProductID == kSlowProduct)
        std::this_thread::sleep_for(std::chrono::microseconds(kSlowStopUs));
    ENGINE_LOG(LogDebug) << "DesktopClient::stopMirroring done";
}

void DesktopClient::startAudioThread()
{
    std::lock_guard<std::mutex> lock(mAudioLock);
    // The thread is made once and started on every call.
    if (!mAudioThread)
        mAudioThread = std::make_unique<SendAudioThread>(mRFXClient);
    mAudioThread->start();
}

void DesktopClient::stopAudioThread()
{
    // The thread is swapped out under the lock and joined after it, so hasAudioThread never waits
    // on the join.
    std::unique_ptr<SendAudioThread> thread;
    {
        std::lock_guard<std::mutex> lock(mAudioLock);
        thread.swap(mAudioThread);
    }
    if (thread)
        thread->stopAndJoin();
}

void DesktopClient::setAudioProjecton(bool on)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " " << on;
    // The base records the setting; the thread is only started or stopped while a share is
    // running.
    ClientEngineBase::setAudioProjecton(on);
    std::lock_guard<std::timed_mutex> control(mControlLock);
    if (!mMirroringActive)
        return;
    if (on)
        startAudioThread();
    else
        stopAudioThread();
}

void DesktopClient::setRemoteControl(bool on)
{
    ClientEngineBase::setRemoteControl(on);
    // Remote input is allowed only while a share is running, whatever the setting.
    mControlInput->SetRemoteControlAllowed(on && mMirroringActive);
}

bool DesktopClient::setExtendDisplay(bool on)
{
    // Takes effect at the next initMirroringResources, which picks the capture engine.
    mExtendDisplay = on;
    return true;
}

bool DesktopClient::activateExtendDisplay(bool on)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " on: " << on;
    std::lock_guard<std::mutex> lock(mExtendLock);
    // The controller is loaded on first use. A failed load leaves none, so the next call tries
    // again.
    if (!mExtendDisplayController) {
        auto controller = std::make_unique<ExtendDisplayController>();
        if (!controller->LoadExtendFunction())
            return false;
        mExtendDisplayController = std::move(controller);
    }
    // The desktop state is saved before each change, so RestoreDisplaySetting can go back to it.
    mExtendDisplayController->SaveDesktopState();
    if (on && mExtendDisplayController->ActivateExtendDisplay()) {
        ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ": Success to enable extend function";
        return true;
    }
    if (!on && mExtendDisplayController->RestoreDisplaySetting()) {
        ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ": Success to restore display setting";
        return true;
    }
    if (!mExtendDisplayController->HaveExtendDisplayDriver())
        ENGINE_LOG(LogDebug) << "No extend display driver";
    return false;
}

void DesktopClient::setExtendDisplayController(std::unique_ptr<ExtendDisplayController> controller)
{
    std::lock_guard<std::mutex> lock(mExtendLock);
    // The old controller restores the displays before it is replaced.
    if (mExtendDisplayController)
        mExtendDisplayController->RestoreDisplaySetting();
    mExtendDisplayController = std::move(controller);
}

void DesktopClient::showDeviceInfo(QString ip)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (!mRFXClient->isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "DesktopClient::mRFXClient->IsConnected false";
        return;
    }
    if (mRFXClient->GetProtocolType() == PROTOCOL_LEGACY) {
        // sizeof gives 4: the word is sent without a terminating zero.
        static const char kShow[4] = {'S', 'H', 'O', 'W'};
        mRFXClient->ForwardMessage(kShowDeviceInfoMessage, sizeof kShow, kShow);
        return;
    }
    const QByteArray address = ip.toLocal8Bit();
    // A longer text is no address; it is refused rather than cut to another one.
    if (address.isEmpty() || address.size() > kMaxInfoAddressBytes) {
        ENGINE_LOG(LogDebug) << "DesktopClient::showDeviceInfo: not an address";
        return;
    }
    // The receiver shows its identification when a sender connects to it once.
    Reflexon2ClientAPI probe;
    probe.Connect(address.constData(), 0, kConnectTimeoutSeconds);
    probe.Disconnect();
}

// ---- camera sharing -----------------------------------------------------------------------------------------------

void DesktopClient::startVideoEncoder(int width, int height)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " " << width << "*" << height;
    std::lock_guard<std::mutex> lock(mEncoderLock);
    if (mVideoEncoder)
        mVideoEncoder->mpCloseEncoder();
    mVideoEncoder = std::make_unique<H264VideoEncoder>();
    mKeyFrameRequest = true;
}

void DesktopClient::stopVideoEncoder()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    std::lock_guard<std::mutex> lock(mEncoderLock);
    // A screen share started meanwhile keeps its encoder.
    if (mVideoEncoder && !mMirroringActive) {
        mVideoEncoder->mpCloseEncoder();
        mVideoEncoder.reset();
    }
}

// The camera stream is sent at width×height through the same queues and encode and send threads as
// the screen. Frames arrive through prepareCameraFrame.
void DesktopClient::startSendCameraThread(int cameraWidth, int cameraHeight, int width, int height,
                                          LayoutActionTypeEnum layout)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " camera: " << cameraWidth << "*" << cameraHeight << " send: " << width
                         << "*" << height << " layout: " << static_cast<int>(layout);
    std::lock_guard<std::timed_mutex> control(mControlLock);
    // Without a started stream there is nothing to send to; the caller hears of it.
    if (width < 1 || height < 1 || !mCapturedQueue || !mEncodedQueue)
        return;
    // The camera replaces a running screen or window share on send stream 0.
    stopSendThread();
    leaveSharedEncoder();
    stopAudioThread();
    mControlInput->SetRemoteControlAllowed(false);
    // The captured queue gets room for one 32-bit camera frame at the send size.
    if (!mCapturedQueue->reserveBuffer(width * height * 4))
        return;
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mMirroringActive = false;
        if (mCaptureEngine && !mThumbnailActive)
            mCaptureEngine->mpStop();
        if (quarter(layout)) {
            if (mVideoEncoder)
                mVideoEncoder->mpCloseEncoder();
            mVideoEncoder = std::make_unique<JpegEncoder>();
            mVideoEncoder->mpInitEncoder(width, height);
        } else if (!mVideoEncoder) {
            mVideoEncoder = std::make_unique<H264VideoEncoder>();
        }
    }
    for (FrameQueue* queue : {mCapturedQueue.get(), mEncodedQueue.get()}) {
        while (queue->checkAvailableFrameWithTimeout(0)) {
            queue->getNextFrame();
            queue->popFrame();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mTargetWidth = width;
        mTargetHeight = height;
        mKeyFrameRequest = true;
        mCameraActive = true;
        // mMirroringActive lets waitForWork and the encode step process camera frames as screen
        // frames.
        mMirroringActive = true;
    }
    wakeEncoder();
    mSendThread = std::make_unique<SendScreenThread>(this);
    mSendThread->start();
}

// Stops only the send thread and drains the queues; the encoder stays until stopVideoEncoder or
// the next share.
void DesktopClient::stopSendCameraThread()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    std::lock_guard<std::timed_mutex> control(mControlLock);
    if (!mCameraActive)
        return;
    stopSendThread();
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mCameraActive = false;
        mMirroringActive = false;
    }
    for (FrameQueue* queue : {mCapturedQueue.get(), mEncodedQueue.get()}) {
        while (queue && queue->checkAvailableFrameWithTimeout(0)) {
            queue->getNextFrame();
            queue->popFrame();
        }
    }
}

void DesktopClient::prepareCameraFrame(QVideoFrame frame)
{
    std::lock_guard<std::timed_mutex> control(mControlLock);
    if (!mCameraActive)
        return;
    // The target size is read under the control lock, which camera starts and stops also hold.
    const int width = mTargetWidth, height = mTargetHeight;
    QImage image = frame.image();
    if (image.isNull() || width < 1 || height < 1) {
        ++mFramesDropped;
        return;
    }
    // For example, a 640×480 camera frame sent at 1280×720 is stretched without keeping its
    // aspect.
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The encoders take the capture's 32-bit BGRX pixels.
    image = image.convertToFormat(QImage::Format_RGB32);
    // Without an owner the pixels are copied into the queue, since image is freed when this
    // returns.
    onCaptureFrameGenerated(image.bits(), image.sizeInBytes(), width, height, 0);
}

void DesktopClient::logout(Device* device)
{
    // The window share is ended before the base logs out, and the pipeline is released after it.
    stopSharingContent();
    ClientEngineBase::logout(device);
    releaseMirroringResources();
}

// ---- receiver requests --------------------------------------------------------------------------------------------

void DesktopClient::restartAtPreferredSize(int streamId)
{
    if (!mMirroringActive || !mCaptureEngine || !mCapturedQueue)
        return;
    int width = -1, height = -1;
    mCaptureEngine->mpGetWindowSize(width, height);
    const QSize preferred = mRFXClient->calcPreferredSizeByStream(streamId, QSize(width, height));
    if (preferred.width() < 1 || preferred.height() < 1)
        return;
    const int layout = mLayoutType;
    const bool wasSeated = mSeated;
    // The new start changes the stream's cipher and numbering: every picture
    // of the old stream is sent and acknowledged, or dropped, before it.
    const bool sending = mSendThread != nullptr;
    stopSendThread();
    // Waits at most kRestartAckWaitMs for the receiver to acknowledge every outstanding picture.
    if (mRFXClient->GetSendVideoQueueUsed(streamId) > 0)
        mRFXClient->WaitSendVideoQueue(streamId, 0, kRestartAckWaitMs);
    // The send thread comes back only if it was running before the restart.
    auto resumeSending = [this, sending] {
        if (!sending)
            return;
        mSendThread = std::make_unique<SendScreenThread>(this);
        mSendThread->start();
    };
    if (wasSeated) {
        // Another size is another encoder; the old one may go on for others.
        leaveSharedEncoder();
        dropQueued(mEncodedQueue.get());
        // On a new seat the capture is left as it was and the stream restarts as H.264. If no seat
        // is had, the client's own path below is taken.
        if (!quarter(layout) && takeSharedSeat(preferred)) {
            mCaptureWidth = preferred.width();
            mCaptureHeight = preferred.height();
            mTargetWidth = preferred.width();
            mTargetHeight = preferred.height();
            mRFXClient->StartSend(streamId, preferred.width(), preferred.height(),
                                  static_cast<LayoutActionTypeEnum>(layout), VIDEO_CODEC_H264);
            resumeSending();
            return;
        }
    }
    const QSize grab = grabSize(QSize(width, height), preferred, layout);
    mCaptureEngine->mpStop();
    mCaptureEngine->mpOpen(SCREEN_CAPTURE_CALLBACK_ROUTINE, this, grab.width(), grab.height(), nullptr);
    mCapturedQueue->reserveBuffer(grab.width() * grab.height() * 4);
    {
        // A new size needs a fresh encoder: the old one is bound to the old size.
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mCaptureWidth = preferred.width();
        mCaptureHeight = preferred.height();
        mTargetWidth = preferred.width();
        mTargetHeight = preferred.height();
        // A new encoder is made when one existed or a seat was just left. JPEG is set up at the
        // new size, H.264 sizes itself per frame.
        if (mVideoEncoder || wasSeated) {
            if (mVideoEncoder)
                mVideoEncoder->mpCloseEncoder();
            if (quarter(layout)) {
                mVideoEncoder = std::make_unique<JpegEncoder>();
                mVideoEncoder->mpInitEncoder(preferred.width(), preferred.height());
            } else {
                mVideoEncoder = std::make_unique<H264VideoEncoder>();
            }
        }
        mKeyFrameRequest = true;
        // The old encoder's last pictures; the encode step queues under this lock.
        dropQueued(mEncodedQueue.get());
    }
    mRFXClient->StartSend(streamId, preferred.width(), preferred.height(), static_cast<LayoutActionTypeEnum>(layout),
                          quarter(layout) ? VIDEO_CODEC_JPEG : VIDEO_CODEC_H264);
    mMirroringActive = true;
    {
        std::lock_guard<std::mutex> thumbLock(mThumbnailLock);
        // A running thumbnail encoder is set up again at the new size.
        if (mThumbnailActive && mThumbnailEncoder)
            mThumbnailEncoder->mpInitEncoder(preferred.width(), preferred.height());
    }
    mCaptureEngine->mpStart();
    wakeEncoder();
    resumeSending();
}

// Always returns true. Under a held control lock the restart is only marked for the start under
// way.
bool DesktopClient::onSenderRequestChangeScreenParam(int nStreamID, ScreenParamType)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // A start or stop in progress may be waiting for this very thread: the
    // change is then applied by that start when it finishes.
    std::unique_lock<std::timed_mutex> control(mControlLock, std::try_to_lock);
    if (!control.owns_lock()) {
        mParamChangePending = true;
        return true;
    }
    restartAtPreferredSize(nStreamID);
    return true;
}

bool DesktopClient::onSenderRequestFullFrame(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The client's own encoder takes the request on its next frame.
    mKeyFrameRequest = true;
    // On a shared encoder every receiver of it gets the key picture.
    std::lock_guard<std::mutex> lock(mSeatLock);
    if (mSeat)
        mSeat->requestKeyFrame();
    return true;
}

int DesktopClient::onSenderRequestThumbnail(int, VideoParamType param)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    std::lock_guard<std::mutex> thumbLock(mThumbnailLock);
    mThumbnailWidth = param.usWidth;
    mThumbnailHeight = param.usHeight;
    // For example, den 1 and num 1 give 1000 ms, den 3 and num 2 give 3/2 = 1 and so 1000 ms, and
    // den 1 and num 30 give 0, every frame. A num of 0 gives den × 1000.
    uint64_t interval = static_cast<uint64_t>(param.ucFpsDen) * 1000;
    if (param.ucFpsNum != 0)
        interval = static_cast<uint64_t>(param.ucFpsDen / param.ucFpsNum) * 1000;
    mThumbnailInterval = interval;
    // Due at once: the first thumbnail goes out with the next captured frame.
    mLastThumbnailTime = mThumbnailClock->NowMs() - interval;
    // Without a capture engine only the size and interval are recorded; thumbnails start with
    // nothing.
    if (!mCaptureEngine)
        return 0;
    if (!mThumbnailEncoder)
        mThumbnailEncoder = std::make_unique<JpegEncoder>();
    mThumbnailEncoder->mpInitEncoder(mCaptureWidth, mCaptureHeight);
    // Room for one 32-bit thumbnail, at least 1 byte, so the buffer is never empty and the encode
    // step can run.
    mThumbnailBuffer.assign(static_cast<size_t>(std::max(1, param.usWidth * param.usHeight * 4)), 0);
    mThumbnailActive = true;
    // The capture starts even without a share, and the encode thread is woken because
    // mThumbnailActive now satisfies waitForWork.
    mCaptureEngine->mpStart();
    wakeEncoder();
    ENGINE_LOG(LogDebug) << " w: " << param.usWidth << " h:" << param.usHeight
                         << " interval:" << static_cast<qulonglong>(interval)
                         << " start time:" << static_cast<qulonglong>(mLastThumbnailTime.load());
    return 0;
}

void DesktopClient::setThumbnailClock(std::shared_ptr<ConnectionClock> clock)
{
    std::lock_guard<std::mutex> thumbLock(mThumbnailLock);
    mThumbnailClock = std::move(clock);
}

void DesktopClient::onSenderStopThumbnail(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mThumbnailActive = false;
    // The capture stops only when no share needs it: nothing is mirrored, or the hub captures for
    // a seated share.
    if (mCaptureEngine && (!mMirroringActive || mSeated))
        mCaptureEngine->mpStop();
}

void DesktopClient::onSenderTouchNotification(int, TouchNotificationParams params)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Remote input is dropped while remote control is off.
    if (mRemoteControl)
        mControlInput->ControlTouch(params);
}

void DesktopClient::onSenderKeyboardNotification(int, KeybordNotificationParams params)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mRemoteControl)
        mControlInput->ControlKeyboard(params);
}

void DesktopClient::onSenderKeyboardStringNotification(int, std::string text)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mRemoteControl)
        mControlInput->SendStringInput(text);
}

void DesktopClient::onSenderMouseNotification(int, MouseNotificationParams params)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mRemoteControl)
        mControlInput->ControlMouse(params);
}

void DesktopClient::onSenderABSMouseNotification(int, int x, int y)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mRemoteControl)
        mControlInput->ControlABSMouse(x, y);
}

// ---- pictures -----------------------------------------------------------------------------------------------------

void DesktopClient::sendImage(Device* device, QString path, QRect, int)
{
    const QString suffix = QFileInfo(path).suffix();
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " Path:" << path << " extesion:" << suffix;
    if (!mRFXClient->isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "mRFXClient->IsConnected = false";
        Q_EMIT mirrorResult(device, MIRROR_NOT_CONNECTED);
        return;
    }
    // A screen share is stopped first, so the picture takes stream 0.
    if (mClientInfo->sharingType() == ClientInfo::SCREEN_MIRROR)
        stopMirroring(device);
    stopSharingContent();
    if (suffix.compare(QStringLiteral("jpg"), Qt::CaseInsensitive) != 0 &&
        suffix.compare(QStringLiteral("png"), Qt::CaseInsensitive) != 0) {
        mContentDevice = device;
        startSharingContent(path);
        return;
    }
    QImage picture(path);
    if (picture.isNull()) {
        Q_EMIT sendImageResult(device, kMirrorSizeEmpty);
        return;
    }
    if (mClientInfo->sharingType() != ClientInfo::SHARE_IMAGE) {
        // The stream is started only when no picture is already shown, so successive pictures
        // reuse it.
        const int result = mRFXClient->StartSend(0, picture.width(), picture.height(), LAYOUT_AUTO, VIDEO_CODEC_JPEG);
        if (result < 0) {
            Q_EMIT sendImageResult(device, result);
            return;
        }
    }
    const QSize size = mRFXClient->getScaleSize(picture.size(), QSize(0, 0));
    // Without a scale size the picture is fitted into 1280×720 keeping its aspect; e.g. 4000×3000
    // becomes 960×720.
    if (size.width() <= 0 || size.height() <= 0)
        picture = picture.scaled(QSize(1280, 720), Qt::KeepAspectRatio, Qt::FastTransformation);
    else if (size != picture.size())
        picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    picture = picture.convertToFormat(QImage::Format_RGB32);
    if (picture.sizeInBytes() <= 0)
        return;
    JpegEncoder encoder;
    encoder.mpInitEncoder(picture.width(), picture.height());
    // The output buffer is as large as the raw 32-bit picture.
    std::vector<unsigned char> buffer(static_cast<size_t>(picture.sizeInBytes()));
    unsigned int encodedSize = static_cast<unsigned int>(picture.sizeInBytes());
    int width = mThumbnailWidth;
    int height = mThumbnailHeight;
    VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
    const bool encoded =
        encoder.mpEncodeFrame(const_cast<unsigned char*>(picture.constBits()), buffer.data(),
                              static_cast<unsigned int>(buffer.size()), &encodedSize, width, height, type);
    encoder.mpCloseEncoder();
    if (!encoded || encodedSize == 0) {
        Q_EMIT sendImageResult(device, kMirrorSizeEmpty);
        return;
    }
    (void)kImageQuality;
    VideoFrame frame;
    frame.SetCodecFormat(VIDEO_CODEC_JPEG);
    frame.SetWidth(static_cast<unsigned long>(width));
    frame.SetHeight(static_cast<unsigned long>(height));
    frame.SetDataSize(encodedSize);
    frame.SetData(reinterpret_cast<const char*>(buffer.data()), nullptr);
    // Native protocol receivers also get the picture as the thumbnail.
    if (mRFXClient->GetProtocolType() == PROTOCOL_NATIVE)
        mRFXClient->SendThumbnail(0, &frame);
    const int sent = mRFXClient->SendVideo(0, &frame, 2, 1250);
    if (sent < 0) {
        // A failed send asks for a key frame, so the next share starts with one.
        mKeyFrameRequest = true;
        Q_EMIT sendImageResult(device, sent);
        return;
    }
    // The sharing type is set only after a successful send, so the next picture skips StartSend.
    mClientInfo->setSharingType(ClientInfo::SHARE_IMAGE);
}

void DesktopClient::stopSendImage(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The base ends the picture's stream; a non-picture file shown as a window share is ended too.
    ClientEngineBase::stopSendImage(device);
    stopSharingContent();
}

void DesktopClient::stopSendImage(Device* device, int streamId)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    ClientEngineBase::stopSendImage(device, streamId);
    stopSharingContent();
}

// ---- window sharing -----------------------------------------------------------------------------------------------

void DesktopClient::setContentSharing(std::unique_ptr<ContentSharing> sharing)
{
    // The old share is stopped before its backend is replaced, and only the new one's close signal
    // is connected.
    stopSharingContent();
    mContentSharing = std::move(sharing);
    if (mContentSharing)
        connect(mContentSharing.get(), &ContentSharing::sgContentClosed, this, &DesktopClient::onContentClosed);
}

void DesktopClient::onContentClosed()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    stopSharingContent();
}

void DesktopClient::startSharingContent(QString path)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " path: " << path;
    // The device is read before the stop, since the stop's report and the new share both name
    // mContentDevice.
    Device* device = mContentDevice;
    stopSharingContent();
    // A shown picture's stream is ended first.
    if (mClientInfo->sharingType() == ClientInfo::SHARE_IMAGE)
        ClientEngineBase::stopSendImage(nullptr);
    Reports reports;
    std::lock_guard<std::timed_mutex> control(mControlLock);
    if (!mContentSharing || !mCapturedQueue || !mEncodedQueue) {
        reports.add([this, device] { Q_EMIT sendImageResult(device, kMirrorSizeEmpty); });
        return;
    }
    if (mSendThread || mMirroringActive)
        stopMirroringLocked(device, reports);
    mContentSharing->openFile(path);
    // The window may show up only later; then the stream starts with its first picture.
    const QSize size = mContentSharing->getWindowSize();
    // Only a window whose size is already known starts the stream here; otherwise onWindowFrame
    // starts it with the first picture.
    if (size.width() > 0 && size.height() > 0) {
        if (mRFXClient->getSendStreamStatus(0) != SendScreenStreamAPI::kStarted) {
            const int result =
                mRFXClient->StartSend(0, size.width(), size.height(),
                                      static_cast<LayoutActionTypeEnum>(mLayoutType.load()), VIDEO_CODEC_H264);
            if (result < 0) {
                reports.add([this, device, result] { Q_EMIT sendImageResult(device, result); });
                return;
            }
        }
        mCapturedQueue->reserveBuffer(size.width() * size.height() * 4);
    }
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mVideoEncoder = std::make_unique<H264VideoEncoder>();
        // A zero encoded size makes the first window frame reopen the encoder at its own size and
        // send a key frame.
        mEncodedWidth = 0;
        mEncodedHeight = 0;
        mKeyFrameRequest = true;
        mContentSharingActive = true;
        mMirroringActive = true;
    }
    // stopSharingContentLocked compares mFramesSent with this to tell whether any picture went
    // out.
    mContentFramesAtStart = mFramesSent;
    // Set before capture starts, so the first callback finds this client.
    gWindowSharer = this;
    mContentSharing->startCapture(APP_CAPTURE_CALLBACK_ROUTINE);
    wakeEncoder();
    mSendThread = std::make_unique<SendScreenThread>(this);
    mSendThread->start();
}

void DesktopClient::stopSharingContent()
{
    // Checked without the lock to skip it when nothing is shared, and checked again under it.
    if (!mContentSharingActive)
        return;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Reports reports;
    std::lock_guard<std::timed_mutex> control(mControlLock);
    stopSharingContentLocked(reports);
}

void DesktopClient::stopSharingContentLocked(Reports& reports)
{
    if (!mContentSharingActive)
        return;
    // The capture is stopped before the global is cleared. The global is cleared only if it still
    // names this client.
    if (mContentSharing)
        mContentSharing->stopCapture();
    DesktopClient* self = this;
    gWindowSharer.compare_exchange_strong(self, nullptr);
    stopSendThread();
    mRFXClient->StopSend(0);
    {
        std::lock_guard<std::mutex> lock(mEncoderLock);
        mMirroringActive = false;
        mContentSharingActive = false;
        if (mVideoEncoder) {
            mVideoEncoder->mpCloseEncoder();
            mVideoEncoder.reset();
        }
    }
    for (FrameQueue* queue : {mCapturedQueue.get(), mEncodedQueue.get()}) {
        while (queue && queue->checkAvailableFrameWithTimeout(0)) {
            queue->getNextFrame();
            queue->popFrame();
        }
    }
    // A window share that never sent a picture failed, whatever ended it.
    if (mFramesSent == mContentFramesAtStart)
        reports.add([this, device = mContentDevice] { Q_EMIT sendImageResult(device, kMirrorSizeEmpty); });
}

void DesktopClient::onWindowFrame(unsigned char* data, int64_t size, int width, int height)
{
    FrameQueue* queue = mCapturedQueue.get();
    if (!queue || !mContentSharingActive || size <= 0)
        return;
    // The stream starts with the first picture's size when it is not started yet. If that fails,
    // the frame is dropped.
    if (mRFXClient->getSendStreamStatus(0) != SendScreenStreamAPI::kStarted &&
        mRFXClient->StartSend(0, width, height, static_cast<LayoutActionTypeEnum>(mLayoutType.load()),
                              VIDEO_CODEC_H264) < 0)
        return;
    // A window grown past the buffers gets larger ones once nothing is queued.
    if (size > queue->bufferSize() && !queue->checkAvailableFrameWithTimeout(0))
        queue->reserveBuffer(static_cast<int>(size));
    onCaptureFrameGenerated(data, size, width, height, 0);
}

void DesktopClient::screenShot(Device*, QString path)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Nothing is saved before an image has been received.
    if (!mLastReceivedImage.isNull())
        mLastReceivedImage.save(path);
}

QString DesktopClient::getUserName()
{
    // Falls back to USERNAME when USER is empty or unset, and gives an empty name when neither is
    // set.
    QString name = QString::fromLocal8Bit(qgetenv("USER"));
    if (name.isEmpty())
        name = QString::fromLocal8Bit(qgetenv("USERNAME"));
    return name;
}

void DesktopClient::startNearcue()
{
    // mOSXAPIs is reset first in the destructor, so these calls are only for a live client.
    mOSXAPIs->startNearcue();
}
void DesktopClient::stopNearcue()
{
    mOSXAPIs->stopNearcue();
}
QString DesktopClient::getCurrentKeyFromCode(quint32 code)
{
    return OSXAPIs::getKeyFromCode(code);
}
QString DesktopClient::getAppVersion()
{
    return OSXAPIs::getVersionNumber();
}

void DesktopClient::checkForUpdate(bool asked)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Only the default client has an update checker; for the others these calls do nothing.
    if (mCheckForUpdate)
        mCheckForUpdate->checkNewVersion(asked);
}

void DesktopClient::updateApp()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mCheckForUpdate)
        mCheckForUpdate->downloadNewApp();
}

void DesktopClient::stopDownloadApp()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mCheckForUpdate)
        mCheckForUpdate->stopDownloadNewApp();
}
