#pragma once

#include <mutex>

// Plain (non-recursive) lock of the capture utilities.
class EDSMutex
{
public:
    void mpLock() { m_lock.lock(); }
    void mpUnLock() { m_lock.unlock(); }

private:
    std::mutex m_lock;
};
