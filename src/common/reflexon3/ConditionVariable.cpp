/*
 * Keeps the counting signal with one mutex and two counters: each wait raises m_balance, and each
 * notification lowers it and, when a waiter was counted, hands out a wake-up through m_wakeups. A
 * negative balance means pending notifications.
 */
#include "common/reflexon3/ConditionVariable.h"

#include <chrono>
#include <limits>

namespace Reflexon3
{

ConditionVariable::ConditionVariable() = default;

ConditionVariable::~ConditionVariable() = default;

void ConditionVariable::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_balance++ < 0)
        return; // a notification was pending
    m_condition.wait(lock, [this] { return m_wakeups > 0; });
    --m_wakeups;
}

int ConditionVariable::waitFor(unsigned int seconds, unsigned int milliseconds)
{
    // Example: 5 s and 250 ms give 5250 ms; the 64-bit sum cannot overflow and is clamped to the
    // largest unsigned int.
    const unsigned long long total = seconds * 1000ULL + milliseconds;
    const unsigned int limit = std::numeric_limits<unsigned int>::max();
    return waitFor(total > limit ? limit : static_cast<unsigned int>(total));
}

int ConditionVariable::waitFor(unsigned int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_balance++ < 0)
        return 0;
    if (!m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_wakeups > 0; })) {
        // A waiter that timed out withdraws from the balance, so a later notification stays
        // pending instead of going to nobody.
        --m_balance;
        return kTimeout;
    }
    --m_wakeups;
    return 0;
}

void ConditionVariable::notifyOne()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_balance-- > 0) {
        ++m_wakeups;
        m_condition.notify_one();
    }
}

void ConditionVariable::notifyAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_balance <= 0)
        return;
    m_wakeups += m_balance;
    m_balance = 0;
    m_condition.notify_all();
}

} // namespace Reflexon3
