#pragma once

#include "common/ScreenFrame.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// Bounded hand-over of frames between one producer thread and one consumer
// thread of a sending pipeline. The queue owns capacity + 1 byte buffers used
// in rotation: the producer copies a frame into getNextBufferPointer() and
// adds a record pointing there. A buffer is never handed out again while a
// record of a frame in it lives (queued, or kept by the consumer), so the
// bytes of a taken frame stay valid for as long as the consumer keeps it.
//
// Producer: checkReadyForEnqueueWithTimeout -> getNextBufferPointer -> copy ->
//           ScreenFrame::PutFrame -> addFrame. A producer that prefers the
//           newest frames calls dropOldest when the queue is full.
// Consumer: checkAvailableFrameWithTimeout -> takeNextFrame -> use (or
//           getNextFrame -> popFrame where no producer drops).
// A time-out of ULONG_MAX waits without limit; 0 does not wait.
class FrameQueue
{
public:
    explicit FrameQueue(int capacity);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Makes every buffer at least `size` bytes. Buffers never shrink. Buffers
    // replaced by a larger reservation are freed only once no frame refers
    // to them any more. False when an allocation fails; the queue then has
    // no buffers until the next successful reservation.
    bool reserveBuffer(int size);
    // The next buffer no frame record refers to; null when there is none.
    char* getNextBufferPointer();

    void addFrame(ScreenFrame& frame);
    bool checkReadyForEnqueueWithTimeout(unsigned long timeoutMs);
    bool checkAvailableFrameWithTimeout(unsigned long timeoutMs);
    // Never waits; the argument is kept for callers that pass one.
    std::shared_ptr<ScreenFrame> getNextFrame(unsigned long timeoutMs = 0);
    void popFrame();
    // Removes and returns the head in one step: a producer's dropOldest
    // cannot take it away between looking and removing.
    std::shared_ptr<ScreenFrame> takeNextFrame();
    // Removes the head (the oldest waiting frame); false when none waits.
    bool dropOldest();

    // Stops the queue for good: every check returns false from now on.
    void release();
    void wakeupAllOfConditions();

    int capacity() const { return m_capacity; }
    int bufferSize() const;

private:
    struct BufferSet;

    bool waitOnce(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, unsigned long timeoutMs);

    std::list<std::shared_ptr<ScreenFrame>> m_frames;
    mutable std::mutex m_mutex;
    std::condition_variable m_frameAvailable;
    std::condition_variable m_roomAvailable;
    const int m_capacity;
    bool m_running = true;
    std::shared_ptr<BufferSet> m_buffers;
    int m_bufferSize = 0;
    int m_nextBuffer = 0;
};
