#pragma once

namespace unifiedprotocol
{

// Receives the timers registered with a Platform. Never deleted through this
// interface.
class PlatformEventListener
{
public:
    virtual void timerEvent(int id, void* context) = 0;

protected:
    ~PlatformEventListener() = default;
};

} // namespace unifiedprotocol
