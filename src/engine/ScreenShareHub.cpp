#include "engine/ScreenShareHub.h"

#include "capture/DisplayStreamCaptureEngine.h"
#include "capture/H264VideoEncoder.h"
#include "common/FrameQueue.h"
#include "engine/EngineLog.h"
#include "engine/PipelineThread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
constexpr int kCapturedCapacity = 2;
constexpr unsigned long kFrameWaitMs = 200;
// Spare encoded-frame buffers kept for reuse: every seat's queue and the
// frame its send thread holds are back by then in the common case.
constexpr size_t kSpareBuffers = 8;

// Buffers for encoded frames, handed back by the last seat that lets go of
// a frame (on its send thread), so the encoder thread reuses their memory
// instead of allocating one per frame. Lives until the last frame is gone.
class EncodedBuffers : public std::enable_shared_from_this<EncodedBuffers>
{
public:
    // The bytes copied into a buffer that returns here when the frame is released.
    std::shared_ptr<const std::vector<char>> hold(const unsigned char* data, size_t size)
    {
        std::unique_ptr<std::vector<char>> buffer;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mSpare.empty()) {
                buffer = std::move(mSpare.back());
                mSpare.pop_back();
            }
        }
        if (!buffer)
            buffer = std::make_unique<std::vector<char>>();
        buffer->assign(data, data + size);
        std::shared_ptr<EncodedBuffers> self = shared_from_this();
        return std::shared_ptr<const std::vector<char>>(
            buffer.release(), [self](const std::vector<char>* released) { self->giveBack(released); });
    }

private:
    void giveBack(const std::vector<char>* released)
    {
        std::unique_ptr<std::vector<char>> buffer(const_cast<std::vector<char>*>(released));
        std::lock_guard<std::mutex> lock(mLock);
        if (mSpare.size() < kSpareBuffers)
            mSpare.push_back(std::move(buffer));
    }

    std::mutex mLock;
    std::vector<std::unique_ptr<std::vector<char>>> mSpare;
};
} // namespace

// One encoder and its thread: takes the newest captured frame, encodes it
// once and hands the bytes to every seat.
class ScreenShareHub::Encoder : public PipelineThread
{
public:
    Encoder(ScreenShareHub* hub, const Picture& picture)
        : PipelineThread("veylis-shenc"), mHub(hub), mPicture(picture), mCaptured(kCapturedCapacity)
    {
    }
    ~Encoder() override { end(); }

    const Picture& picture() const { return mPicture; }
    void requestKeyFrame() { mKeyRequest = true; }

    // Capture thread: the newest frame wins when the encoder falls behind.
    void offer(const ScreenFrame& frame)
    {
        ScreenFrame copy = frame;
        if (!mCaptured.checkReadyForEnqueueWithTimeout(0))
            mCaptured.dropOldest();
        mCaptured.addFrame(copy);
    }

    void addSeat(Seat* seat)
    {
        std::lock_guard<std::mutex> lock(mSeatLock);
        mSeats.push_back(seat);
        // A newcomer cannot decode anything before a key picture.
        mKeyRequest = true;
    }
    // Returns the seats left; no frame reaches the seat after this.
    size_t removeSeat(Seat* seat)
    {
        std::lock_guard<std::mutex> lock(mSeatLock);
        mSeats.erase(std::remove(mSeats.begin(), mSeats.end(), seat), mSeats.end());
        return mSeats.size();
    }

    void end()
    {
        requestStop();
        mCaptured.release();
        join();
        if (!mClosed.exchange(true))
            mEncoder.mpCloseEncoder();
    }

protected:
    void step() override
    {
        {
            // A receiver alone may hold its encoder back, as an encoder of
            // its own would: frames are then lost at the capture, newest
            // kept, and its stream needs no key picture to go on.
            std::lock_guard<std::mutex> lock(mSeatLock);
            if (mSeats.size() == 1 && !mSeats.front()->waitForRoom(kFrameWaitMs))
                return;
        }
        if (!mCaptured.checkAvailableFrameWithTimeout(kFrameWaitMs))
            return;
        std::shared_ptr<ScreenFrame> frame = mCaptured.takeNextFrame();
        if (!frame || frame->GetDataSize() <= 0)
            return;
        VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
        if (mKeyRequest.exchange(false) || mPicture.allKeys)
            type = VideoEncoder::FRAME_KEY;
        const bool asked = type == VideoEncoder::FRAME_KEY;
        const size_t room = size_t(mPicture.width) * size_t(mPicture.height) * 4;
        if (mOut.size() < room)
            mOut.resize(room);
        int width = mPicture.width;
        int height = mPicture.height;
        unsigned int size = static_cast<unsigned int>(frame->GetDataSize());
        mEncoder.mpSetSource(frame->GetWidth(), frame->GetHeight(), &frame->GetChanges());
        if (!mEncoder.mpEncodeFrame(reinterpret_cast<unsigned char*>(frame->GetData()), mOut.data(),
                                    static_cast<unsigned int>(mOut.size()), &size, width, height, type) ||
            size == 0) {
            if (asked)
                mKeyRequest = true;
            return;
        }
        // One copy of the encoded bytes, shared by every receiver's queue.
        const std::shared_ptr<const std::vector<char>> bytes = mBuffers->hold(mOut.data(), size);
        ++mHub->mFramesEncoded;
        const bool key = type == VideoEncoder::FRAME_KEY;
        std::lock_guard<std::mutex> lock(mSeatLock);
        for (Seat* seat : mSeats)
            seat->deliver(bytes, bytes->data(), size, key, static_cast<long>(frame->GetTimestamp()));
    }

private:
    ScreenShareHub* mHub;
    const Picture mPicture;
    FrameQueue mCaptured;
    H264VideoEncoder mEncoder;
    std::vector<unsigned char> mOut;
    const std::shared_ptr<EncodedBuffers> mBuffers = std::make_shared<EncodedBuffers>();
    std::atomic<bool> mKeyRequest{true};
    std::atomic<bool> mClosed{false};
    std::mutex mSeatLock;
    std::vector<Seat*> mSeats;
};

// The display's capture, delivering to every encoder.
class ScreenShareHub::Capture
{
public:
    explicit Capture(ScreenShareHub* hub) : mHub(hub) { }
    ~Capture() { close(); }

    bool open()
    {
        mEngine = std::make_unique<DisplayStreamCaptureEngine>();
        mEngine->mpInitialize(0, false);
        mEngine->mpSetExtendDisplay(false);
        int width = -1, height = -1;
        mEngine->mpGetWindowSize(width, height);
        if (width < 2 || height < 2) {
            mEngine.reset();
            return false;
        }
        mEngine->mpOpen(&Capture::callback, this, width, height, nullptr);
        mEngine->mpStart();
        return true;
    }

    void close()
    {
        if (!mEngine)
            return;
        mEngine->mpStop();
        mEngine->mpClose();
        mEngine.reset();
    }

    void add(const std::shared_ptr<Encoder>& encoder)
    {
        std::lock_guard<std::mutex> lock(mTargetLock);
        mTargets.push_back(encoder);
    }
    void remove(const std::shared_ptr<Encoder>& encoder)
    {
        std::lock_guard<std::mutex> lock(mTargetLock);
        mTargets.erase(std::remove(mTargets.begin(), mTargets.end(), encoder), mTargets.end());
    }

private:
    static unsigned long callback(CaptureEngine::FRAME_CONTAINER* frame, void* user)
    {
        if (frame && user)
            static_cast<Capture*>(user)->onFrame(frame);
        return 0;
    }

    void onFrame(CaptureEngine::FRAME_CONTAINER* frame)
    {
        if (!frame->data || frame->size <= 0)
            return;
        std::shared_ptr<const void> owner = mEngine->mpHoldFrame(frame);
        char* bytes = reinterpret_cast<char*>(frame->data);
        if (!owner) {
            // The engine reuses its memory: one copy for every encoder.
            auto copy = std::make_shared<std::vector<char>>(bytes, bytes + frame->size);
            bytes = copy->data();
            owner = std::move(copy);
        }
        ScreenFrame shared;
        shared.PutFrame(bytes, static_cast<unsigned long>(frame->size), static_cast<int>(frame->width),
                        static_cast<int>(frame->height), Reflexon2::VIDEO_CODEC_H264, Reflexon2::FRAME_TYPE(0),
                        static_cast<long>(frame->timestamp), 0);
        shared.HoldData(std::move(owner));
        if (const FrameChanges* changes = mEngine->mpFrameChanges(frame))
            shared.SetChanges(*changes);
        ++mHub->mFramesCaptured;
        std::lock_guard<std::mutex> lock(mTargetLock);
        for (const std::shared_ptr<Encoder>& encoder : mTargets)
            encoder->offer(shared);
    }

    ScreenShareHub* mHub;
    std::unique_ptr<CaptureEngine> mEngine;
    std::mutex mTargetLock;
    std::vector<std::shared_ptr<Encoder>> mTargets;
};

// ---- seats --------------------------------------------------------------------------------------------------------

ScreenShareHub::Seat::Seat(ScreenShareHub* hub, std::shared_ptr<Encoder> encoder, FrameQueue* queue,
                           std::atomic<uint64_t>* dropped)
    : mHub(hub), mEncoder(std::move(encoder)), mQueue(queue), mDropped(dropped)
{
}

ScreenShareHub::Seat::~Seat()
{
    mHub->leave(this);
}

void ScreenShareHub::Seat::requestKeyFrame()
{
    mEncoder->requestKeyFrame();
}

bool ScreenShareHub::Seat::waitForRoom(unsigned long ms)
{
    return mQueue->checkReadyForEnqueueWithTimeout(ms);
}

void ScreenShareHub::Seat::deliver(const std::shared_ptr<const void>& bytes, const char* data, unsigned long size,
                                   bool key, long timestamp)
{
    const bool room = mQueue->checkReadyForEnqueueWithTimeout(0);
    if (!key) {
        // A frame after a lost one would not decode: wait for a key picture,
        // asked for once this receiver reads again (a stalled one never asks).
        if (mAwaitingKey || !room) {
            if (!mAwaitingKey)
                mKeyAsked = false;
            mAwaitingKey = true;
            if (room && !mKeyAsked) {
                mEncoder->requestKeyFrame();
                mKeyAsked = true;
            }
            ++*mDropped;
            return;
        }
    } else {
        // A key picture starts afresh: it wins over what still waits.
        while (!mQueue->checkReadyForEnqueueWithTimeout(0) && mQueue->dropOldest())
            ++*mDropped;
        mAwaitingKey = false;
        mKeyAsked = false;
    }
    ScreenFrame frame;
    frame.PutFrame(const_cast<char*>(data), size, mEncoder->picture().width, mEncoder->picture().height,
                   Reflexon2::VIDEO_CODEC_H264, Reflexon2::FRAME_TYPE(key ? 1 : 0), timestamp, 0);
    frame.HoldData(bytes);
    mQueue->addFrame(frame);
}

// ---- the hub ------------------------------------------------------------------------------------------------------

ScreenShareHub::ScreenShareHub() = default;

ScreenShareHub::~ScreenShareHub()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mEncoders.empty())
        ENGINE_LOG(LogWarn) << "ScreenShareHub: ended with receivers still seated";
    // The capture first, so no frame reaches an encoder that ends.
    mCapture.reset();
    for (auto& entry : mEncoders)
        entry.second->end();
    mEncoders.clear();
}

std::unique_ptr<ScreenShareHub::Seat> ScreenShareHub::join(const Picture& picture, FrameQueue* queue,
                                                           std::atomic<uint64_t>* dropped)
{
    if (!queue || !dropped || picture.width < 1 || picture.height < 1)
        return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mCapture) {
        auto capture = std::make_unique<Capture>(this);
        if (!capture->open()) {
            ENGINE_LOG(LogWarn) << "ScreenShareHub: the display cannot be captured";
            return nullptr;
        }
        mCapture = std::move(capture);
        ++mCapturesMade;
    }
    std::shared_ptr<Encoder>& encoder = mEncoders[picture];
    if (!encoder) {
        encoder = std::make_shared<Encoder>(this, picture);
        encoder->start();
        mCapture->add(encoder);
        ++mEncodersMade;
        ENGINE_LOG(LogDebug) << "ScreenShareHub: encoder for " << picture.width << "*" << picture.height
                             << " generation " << picture.generation;
    }
    std::unique_ptr<Seat> seat(new Seat(this, encoder, queue, dropped));
    // The seat asks nothing more until it has lost a frame: joining asks the key picture.
    seat->mKeyAsked = true;
    encoder->addSeat(seat.get());
    return seat;
}

void ScreenShareHub::leave(Seat* seat)
{
    // Ending an encoder or the capture joins their threads, which never take this lock.
    std::lock_guard<std::mutex> lock(mLock);
    const std::shared_ptr<Encoder> encoder = seat->mEncoder;
    if (encoder->removeSeat(seat) > 0)
        return;
    auto at = mEncoders.find(encoder->picture());
    if (at != mEncoders.end() && at->second == encoder)
        mEncoders.erase(at);
    if (mCapture)
        mCapture->remove(encoder);
    encoder->end();
    if (mEncoders.empty())
        mCapture.reset();
}

int ScreenShareHub::capturesRunning() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mCapture ? 1 : 0;
}

int ScreenShareHub::encodersRunning() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int>(mEncoders.size());
}
