/*
 * Measures time on the steady clock and waits in slices of at most kSliceMs, rereading the virtual
 * NowMs after each slice, so an overriding clock that jumps ahead ends a wait within one slice.
 */
#include "common/ConnectionClock.h"

#include <algorithm>
#include <chrono>
#include <thread>

uint64_t ConnectionClock::NowMs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool ConnectionClock::WaitUntil(uint64_t deadlineMs, const std::function<bool()>& stop) const
{
    for (;;) {
        // stop is checked before the deadline, so it wins when both hold.
        if (stop && stop())
            return false;
        const uint64_t now = NowMs();
        if (now >= deadlineMs)
            return true;
        const uint64_t slice = std::min<uint64_t>(deadlineMs - now, kSliceMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
}

bool ConnectionClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineMs,
                              const std::function<bool()>& done) const
{
    for (;;) {
        // done() is checked first, so true comes back even past the deadline; spurious wake-ups
        // just loop.
        if (done())
            return true;
        const uint64_t now = NowMs();
        if (now >= deadlineMs)
            return false;
        const uint64_t slice = std::min<uint64_t>(deadlineMs - now, kSliceMs);
        wake.wait_for(lock, std::chrono::milliseconds(slice));
    }
}

std::shared_ptr<ConnectionClock> ConnectionClock::Steady()
{
    // A function-local static, made once, thread-safely, on the first call.
    static const std::shared_ptr<ConnectionClock> steady = std::make_shared<ConnectionClock>();
    return steady;
}
