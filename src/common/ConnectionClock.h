#pragma once

#include <cstdint>
#include <memory>

// The time one connection's time-outs are measured on (keep-alive, answer
// waits). Each connection holds its own, so a test can move one client's
// time without touching any other's; the product uses the steady clock.
class ConnectionClock
{
public:
    virtual ~ConnectionClock() = default;
    // Milliseconds; only differences mean anything.
    virtual uint64_t NowMs() const;

    // The steady clock, shared by every connection that was given no other.
    static std::shared_ptr<ConnectionClock> Steady();
};
