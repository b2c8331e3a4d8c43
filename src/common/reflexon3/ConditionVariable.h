#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Reflexon3
{

// A counting wake-up signal: a notification given while nobody waits stays
// pending and satisfies the next wait, so no wake-up is lost.
// Results: 0 woken, -993 timed out.
class ConditionVariable
{
public:
    static constexpr int kTimeout = -993;

    ConditionVariable();
    virtual ~ConditionVariable();

    virtual void wait();
    virtual int waitFor(unsigned int seconds, unsigned int milliseconds);
    virtual int waitFor(unsigned int milliseconds);
    virtual void notifyOne();
    // Wakes every thread waiting now; leaves nothing pending.
    virtual void notifyAll();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Waiting threads minus notifications not yet taken.
    std::int32_t m_balance = 0;
    // Notifications handed to waiting threads and not yet taken by one; makes
    // the waits immune to spurious wake-ups.
    std::int32_t m_wakeups = 0;
};

} // namespace Reflexon3
