#include "common/ConnectionClock.h"

#include <chrono>

uint64_t ConnectionClock::NowMs() const
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::shared_ptr<ConnectionClock> ConnectionClock::Steady()
{
    static const std::shared_ptr<ConnectionClock> steady = std::make_shared<ConnectionClock>();
    return steady;
}
