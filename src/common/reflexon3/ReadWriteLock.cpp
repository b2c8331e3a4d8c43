/*
 * Implements the shared/exclusive lock with one mutex guarding four counters and two condition
 * variables. A blocking lock counts itself as waiting, sleeps on its own variable until admitted,
 * then counts itself as active, while a try lock checks and takes in one step. unlock releases a
 * hold and, only once nothing is active, wakes one writer if any waits, otherwise every waiting
 * reader.
 */
#include "common/reflexon3/ReadWriteLock.h"

namespace Reflexon3
{

ReadWriteLock::ReadWriteLock() = default;

ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::rdLock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waitingReaders;
    m_readers.wait(lock, [this] { return m_activeWriters == 0; });
    --m_waitingReaders;
    ++m_activeReaders;
}

void ReadWriteLock::wrLock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waitingWriters;
    // The predicate includes m_activeWriters because wrTryLock can take the write hold without
    // ever waiting here.
    m_writers.wait(lock, [this] { return m_activeReaders == 0 && m_activeWriters == 0; });
    --m_waitingWriters;
    m_activeWriters = 1;
}

int ReadWriteLock::rdTryLock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_activeWriters != 0)
        return kBusy;
    ++m_activeReaders;
    return 0;
}

int ReadWriteLock::wrTryLock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_activeReaders != 0 || m_activeWriters != 0)
        return kBusy;
    m_activeWriters = 1;
    return 0;
}

void ReadWriteLock::unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A read hold is released first whenever one exists, so unlock itself cannot tell which kind
    // of hold its caller had.
    if (m_activeReaders > 0)
        --m_activeReaders;
    else if (m_activeWriters > 0)
        m_activeWriters = 0;
    else
        return;
    // Waking anyone while a hold remains would only let the woken thread test its predicate and
    // sleep again.
    if (m_activeReaders != 0 || m_activeWriters != 0)
        return;
    if (m_waitingWriters > 0)
        m_writers.notify_one();
    else if (m_waitingReaders > 0)
        m_readers.notify_all();
}

int ReadWriteLock::waitingReaders()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingReaders;
}

int ReadWriteLock::waitingWriters()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingWriters;
}

} // namespace Reflexon3
