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
// adds a record pointing there; the bytes of a frame taken by the consumer
// stay valid until it removes the following frame (or for as long as it keeps
// the record, once the buffers have been grown).
//
// Producer: checkReadyForEnqueueWithTimeout -> getNextBufferPointer -> copy ->
//           ScreenFrame::PutFrame -> addFrame.
// Consumer: checkAvailableFrameWithTimeout -> getNextFrame -> popFrame -> use.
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
    char* getNextBufferPointer();

    void addFrame(ScreenFrame& frame);
    bool checkReadyForEnqueueWithTimeout(unsigned long timeoutMs);
    bool checkAvailableFrameWithTimeout(unsigned long timeoutMs);
    // Never waits; the argument is kept for callers that pass one.
    std::shared_ptr<ScreenFrame> getNextFrame(unsigned long timeoutMs = 0);
    void popFrame();

    // Stops the queue for good: every check returns false from now on.
    void release();
    void wakeupAllOfConditions();

    int capacity() const { return m_capacity; }
    int bufferSize() const;

private:
    bool waitOnce(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                  unsigned long timeoutMs);

    std::list<std::shared_ptr<ScreenFrame>> m_frames;
    mutable std::mutex m_mutex;
    std::condition_variable m_frameAvailable;
    std::condition_variable m_roomAvailable;
    const int m_capacity;
    bool m_running = true;
    std::vector<std::shared_ptr<char>> m_buffers;
    int m_bufferSize = 0;
    int m_nextBuffer = 0;
};
