#pragma once

#include <string>

namespace unifiedprotocol
{

struct Packet;

// Implemented by the engine. The packet is valid only during the call.
class PacketChannelEventListener
{
public:
    virtual void packetReceived(Packet* packet) = 0;
    virtual void connectedEvent() = 0;
    virtual void disconnectedEvent(std::string reason) = 0;

protected:
    ~PacketChannelEventListener() = default;
};

} // namespace unifiedprotocol
