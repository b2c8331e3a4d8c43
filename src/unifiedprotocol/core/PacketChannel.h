#pragma once

namespace unifiedprotocol
{

class Platform;
class PacketChannelEventListener;
struct Packet;

// A channel of whole packets that the engine drives.
class PacketChannel
{
public:
    explicit PacketChannel(Platform* platform) : _platform(platform) { }
    virtual ~PacketChannel() = default;
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isClient() = 0;
    // Bytes written, or negative on failure.
    virtual int sendPacket(Packet* packet) = 0;

    void setEventListener(PacketChannelEventListener* listener) { _listener = listener; }
    PacketChannelEventListener* getEventListener() const { return _listener; }

protected:
    PacketChannelEventListener* _listener = nullptr;
    Platform* _platform;
};

} // namespace unifiedprotocol
