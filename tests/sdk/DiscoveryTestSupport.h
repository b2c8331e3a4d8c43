/*
 * Helpers for waiting on asynchronous discovery: FoundReceivers gathers properties from a
 * discovery callback and lets a test block until enough have arrived, and waitUntil polls any
 * condition until a deadline.
 */
#pragma once

#include "common/reflexon2/BaseStationProperty.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Collects what a discovery callback reports, from any thread.
class FoundReceivers
{
public:
    // self must be the FoundReceivers given at registration; the property is copied, so the
    // caller's object may go away after the call.
    static void Callback(const Reflexon2::BaseStationProperty* receiver, void* self)
    {
        auto* found = static_cast<FoundReceivers*>(self);
        {
            std::lock_guard<std::mutex> guard(found->m_lock);
            found->m_receivers.push_back(*receiver);
        }
        found->m_changed.notify_all();
    }

    bool WaitCount(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers receivers that arrived before the call, as well as spurious
        // wakeups; false means the count was not reached in time.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_receivers.size() >= count; });
    }

    std::vector<Reflexon2::BaseStationProperty> All()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_receivers;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_receivers.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Reflexon2::BaseStationProperty> m_receivers;
};

template <class Pred>
bool waitUntil(int timeoutMs, Pred pred)
{
    // The condition is checked before the deadline, so one already true passes even with a zero
    // timeout; the 20 ms polling can overshoot the timeout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
