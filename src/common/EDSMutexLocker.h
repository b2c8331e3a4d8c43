/*
 * Scoped guard: locks the given EDSMutex when built and unlocks it when destroyed; with a null
 * mutex both steps do nothing.
 */
#pragma once

#include "common/EDSMutex.h"

// Holds an EDSMutex for its scope.
class EDSMutexLocker
{
public:
    explicit EDSMutexLocker(EDSMutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex)
            m_mutex->mpLock();
    }
    ~EDSMutexLocker()
    {
        if (m_mutex)
            m_mutex->mpUnLock();
    }

    EDSMutexLocker(const EDSMutexLocker&) = delete;
    EDSMutexLocker& operator=(const EDSMutexLocker&) = delete;

private:
    EDSMutex* m_mutex;
};
