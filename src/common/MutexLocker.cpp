#include "common/MutexLocker.h"

#include "common/Mutex.h"

MutexLocker::MutexLocker(Mutex* mutex, bool wait) : m_mutex(mutex), m_locked(false)
{
    if (!m_mutex)
        return;
    m_locked = wait ? m_mutex->lock() == 0 : m_mutex->try_lock();
}

MutexLocker::~MutexLocker()
{
    // Unlocking a mutex this holder did not get would release another
    // owner's lock (or be undefined).
    if (m_locked)
        m_mutex->unlock();
}
