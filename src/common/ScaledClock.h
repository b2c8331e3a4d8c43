#pragma once

#include "common/ConnectionClock.h"

#include <chrono>

// A steady clock that runs `factor` times faster than real time, for tests
// whose real threads must meet a connection's time-outs sooner: it is given
// to that one connection, so no other client's times change.
class ScaledClock : public ConnectionClock
{
public:
    explicit ScaledClock(double factor) : m_factor(factor > 0 ? factor : 1.0) { }

    uint64_t NowMs() const override
    {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count() * m_factor;
        return kOrigin + static_cast<uint64_t>(ms);
    }

private:
    static constexpr uint64_t kOrigin = 1000000;
    const double m_factor;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
