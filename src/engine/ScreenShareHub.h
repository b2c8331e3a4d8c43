#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

class FrameQueue;

// One screen capture and one H.264 encoder for every receiver that takes the
// same picture. Receiver clients take a seat at the encoder for their picture
// (size, generation, whether every frame must be a key picture); the first
// seat starts the display's capture and the encoder's thread, the last one
// out ends them. Each seat gets the encoded frames in its client's own queue.
// A receiver alone at its encoder holds it back when it falls behind, as an
// encoder of its own would. Shared, a receiver that does not keep up loses
// frames for itself only, and since a stream with a lost frame cannot be
// decoded onward, it skips to the next key picture, asked for once it reads
// again.
//
// Owned by the client container and ended by it after its clients; seats
// must be gone before it is. Joining and leaving take the hub's lock, the
// capture's callback and the encoders never do.
class ScreenShareHub
{
public:
    // What an encoder makes; receivers share one only when all of it matches.
    struct Picture
    {
        int width = 0;
        int height = 0;
        int generation = 0;
        bool allKeys = false;
        bool operator<(const Picture& other) const
        {
            return std::tie(width, height, generation, allKeys) <
                std::tie(other.width, other.height, other.generation, other.allKeys);
        }
    };

    class Encoder;

    // One receiver's place at an encoder; leaving is destroying it. No frame
    // reaches the queue once the destructor has returned.
    class Seat
    {
    public:
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;
        ~Seat();
        // A key picture for every seat of this encoder, soon.
        void requestKeyFrame();
        // For the encoder's thread: whether the queue has room, waiting up to `ms`.
        bool waitForRoom(unsigned long ms);
        // For the encoder's thread: hands over one encoded frame.
        void deliver(const std::shared_ptr<const void>& bytes, const char* data, unsigned long size, bool key,
                     long timestamp);

    private:
        friend class ScreenShareHub;
        Seat(ScreenShareHub* hub, std::shared_ptr<Encoder> encoder, FrameQueue* queue, std::atomic<uint64_t>* dropped);

        ScreenShareHub* mHub;
        std::shared_ptr<Encoder> mEncoder;
        FrameQueue* mQueue;
        std::atomic<uint64_t>* mDropped;
        // Encoder thread only: the stream lost a frame; nothing goes out
        // before a key picture, which is asked for once the queue has room.
        bool mAwaitingKey = true;
        bool mKeyAsked = false;
    };

    ScreenShareHub();
    ~ScreenShareHub();
    ScreenShareHub(const ScreenShareHub&) = delete;
    ScreenShareHub& operator=(const ScreenShareHub&) = delete;

    // A seat at the encoder for `picture`, made (with the capture) when it is
    // the first; its first frame is a key picture. `queue` and `dropped`
    // outlive the seat. Null when the display cannot be captured.
    std::unique_ptr<Seat> join(const Picture& picture, FrameQueue* queue, std::atomic<uint64_t>* dropped);

    // Counters for tests and measurements.
    uint64_t capturesMade() const { return mCapturesMade; }
    uint64_t encodersMade() const { return mEncodersMade; }
    uint64_t framesCaptured() const { return mFramesCaptured; }
    uint64_t framesEncoded() const { return mFramesEncoded; }
    int capturesRunning() const;
    int encodersRunning() const;

private:
    class Capture;
    void leave(Seat* seat);

    mutable std::mutex mLock;
    // The display's capture, while any encoder runs.
    std::unique_ptr<Capture> mCapture;
    std::map<Picture, std::shared_ptr<Encoder>> mEncoders;
    std::atomic<uint64_t> mCapturesMade{0};
    std::atomic<uint64_t> mEncodersMade{0};
    std::atomic<uint64_t> mFramesCaptured{0};
    std::atomic<uint64_t> mFramesEncoded{0};
};
