#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The time one connection's time-outs are measured on (keep-alive, answer
// waits, connect and read limits). Each connection holds its own, so a test
// can move one client's time without touching any other's; the product uses
// the steady clock.
class ConnectionClock
{
public:
    virtual ~ConnectionClock() = default;
    // Milliseconds; only differences mean anything.
    virtual uint64_t NowMs() const;

    // Waits until the clock reads deadlineMs or stop() turns true; stop is
    // looked at least every kSliceMs of real time. True when the deadline
    // was reached. A deadline taken before a test moved the clock is met by
    // that move, however late the waiting thread starts.
    virtual bool WaitUntil(uint64_t deadlineMs, const std::function<bool()>& stop) const;

    // Waits on `wake` (whose lock the caller holds in `lock`) until done()
    // holds or the clock reads deadlineMs; done() is checked under the lock
    // at least every kSliceMs. True when done() held.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineMs,
                 const std::function<bool()>& done) const;

    // The steady clock, shared by every connection that was given no other.
    static std::shared_ptr<ConnectionClock> Steady();

    static constexpr int kSliceMs = 30;
};
