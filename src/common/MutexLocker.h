#pragma once

class Mutex;

// Scoped holder of a Mutex: blocking when `wait` is true, one non-blocking
// attempt otherwise. Unlocks at the end of the scope only what it locked.
class MutexLocker
{
public:
    MutexLocker(Mutex* mutex, bool wait);
    ~MutexLocker();

    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

    // True when this holder got the lock.
    bool lockAquired() const { return m_locked; }

private:
    Mutex* m_mutex;
    bool m_locked;
};
