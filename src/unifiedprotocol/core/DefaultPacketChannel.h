#pragma once

#include "unifiedprotocol/core/ChannelEventListener.h"
#include "unifiedprotocol/core/PacketChannel.h"
#include "unifiedprotocol/core/PlatformEventListener.h"

#include <cstdint>
#include <memory>

namespace unifiedprotocol
{

class Channel;

// Cuts the byte stream of a Channel into frames: a 16-byte big-endian header
// (version 1, JSON length, binary length, six zero bytes), the JSON text, the
// binary part. See FRAMING.md beside this file.
class DefaultPacketChannel : public PacketChannel, public ChannelEventListener, public PlatformEventListener
{
public:
    static constexpr uint16_t VERSION = 1;
    static constexpr uint16_t HEADER_SIZE = 16;
    static constexpr uint16_t VERSION_OFFSET = 0;
    static constexpr uint16_t JSON_LENGTH_OFFSET = 2;
    static constexpr uint16_t BINARY_LENGTH_OFFSET = 6;
    static constexpr uint16_t RESERVED_OFFSET = 10;
    static constexpr uint16_t RESERVED_SIZE = 6;
    static constexpr uint16_t PAYLOAD_OFFSET = 16;
    // Largest JSON plus binary payload a peer may announce: bounds one allocation.
    static constexpr uint32_t MAX_PAYLOAD = 0x200000;

    // Takes ownership of the channel.
    DefaultPacketChannel(Platform* platform, Channel* channel);
    ~DefaultPacketChannel() override;

    void connect() override;
    void disconnect() override;
    bool isClient() override;
    int sendPacket(Packet* packet) override;

    void readyReadEvent() override;
    void connectedEvent() override;
    void disconnectedEvent(std::string reason) override;
    void timerEvent(int id, void* context) override;

    Channel* getChannel() const { return _channel.get(); }

private:
    void resetFrame();

    std::unique_ptr<Channel> _channel;
    std::unique_ptr<char[]> _body;
    bool _readingBody = false;
    uint32_t _expectedSize = 0;
    uint32_t _received = 0;
    uint32_t _jsonLength = 0;
    uint32_t _binaryLength = 0;
    int _reentryTimerId = 0;
    // Set after an oversize header: the stream can no longer be framed.
    bool _broken = false;
};

} // namespace unifiedprotocol
