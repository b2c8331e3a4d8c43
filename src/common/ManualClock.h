#pragma once

#include "common/ConnectionClock.h"

#include <atomic>

// A connection clock that moves only when told to: a test proves that a
// time-out has not passed by not moving the clock past it, instead of
// sleeping through it.
class ManualClock : public ConnectionClock
{
public:
    uint64_t NowMs() const override { return m_now.load(); }
    void Advance(uint64_t ms) { m_now += ms; }

private:
    std::atomic<uint64_t> m_now{1000000};
};
