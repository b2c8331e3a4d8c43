#pragma once

#include "common/ConnectionClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// A connection clock that moves only when told to: a test proves that a
// time-out has not passed by not moving the clock past it, instead of
// sleeping through it. A move wakes every thread waiting on the clock.
class ManualClock : public ConnectionClock
{
public:
    uint64_t NowMs() const override { return m_now.load(); }

    void Advance(uint64_t ms)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_now += ms;
        }
        m_moved.notify_all();
    }

    bool WaitUntil(uint64_t deadlineMs, const std::function<bool()>& stop) const override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (stop && stop())
                return false;
            if (m_now.load() >= deadlineMs)
                return true;
            // Stop conditions do not ring this clock: look again each slice.
            m_moved.wait_for(lock, std::chrono::milliseconds(kSliceMs));
        }
    }

private:
    std::atomic<uint64_t> m_now{1000000};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_moved;
};
