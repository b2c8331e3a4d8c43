/*
 * Callbacks a channel raises for readable data, connect and disconnect; cannot be deleted through
 * this interface.
 */
#pragma once

#include <string>

namespace unifiedprotocol
{

class ChannelEventListener
{
public:
    virtual void readyReadEvent() = 0;
    virtual void connectedEvent() = 0;
    virtual void disconnectedEvent(std::string reason) = 0;

protected:
    ~ChannelEventListener() = default;
};

} // namespace unifiedprotocol
