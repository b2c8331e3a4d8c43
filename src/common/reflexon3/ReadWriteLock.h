#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Reflexon3
{

// Shared/exclusive lock. A reader is admitted whenever no writer is active
// (waiting writers do not hold readers back); when the lock falls free a
// waiting writer goes before waiting readers. Not recursive: a thread holding
// a read hold that asks for the write hold waits for ever.
// Results of the try operations: 0 granted, -995 busy.
class ReadWriteLock
{
public:
    static constexpr int kBusy = -995;

    ReadWriteLock();
    virtual ~ReadWriteLock();

    virtual void rdLock();
    virtual void wrLock();
    virtual int rdTryLock();
    virtual int wrTryLock();
    // Releases one read hold or the write hold; does nothing on a free lock.
    virtual void unlock();

protected:
    // Threads blocked in rdLock and wrLock now; lets tests order their steps.
    int waitingReaders();
    int waitingWriters();

private:
    std::mutex m_mutex;
    std::condition_variable m_readers;
    std::condition_variable m_writers;
    std::int32_t m_waitingReaders = 0;
    std::int32_t m_waitingWriters = 0;
    std::int32_t m_activeReaders = 0;
    std::int32_t m_activeWriters = 0;
};

} // namespace Reflexon3
