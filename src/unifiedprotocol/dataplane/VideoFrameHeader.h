#pragma once

#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cstdint>

namespace unifiedprotocoldataplane
{

// One video frame: format, frame type, size, time stamp, number and payload length. Big-endian on the wire.
class VideoFrameHeader
{
public:
    static constexpr unsigned int HEADER_LENGTH = 20;

    // False, touching nothing, when the room is smaller than the header.
    bool serializeHeader(unsigned char* out, unsigned int capacity) const
    {
        if (!out || capacity < headerLength)
            return false;
        wire::put16(out + 0, formatCode);
        wire::put16(out + 2, frameType);
        wire::put16(out + 4, width);
        wire::put16(out + 6, height);
        wire::put32(out + 8, timestamp);
        wire::put32(out + 12, frameNumber);
        wire::put32(out + 16, payloadLength);
        return true;
    }

    bool deserializeHeader(const unsigned char* in, unsigned int length)
    {
        if (!in || length < headerLength)
            return false;
        formatCode = wire::get16(in + 0);
        frameType = wire::get16(in + 2);
        width = wire::get16(in + 4);
        height = wire::get16(in + 6);
        timestamp = wire::get32(in + 8);
        frameNumber = wire::get32(in + 12);
        payloadLength = wire::get32(in + 16);
        return true;
    }

    unsigned int headerLength = HEADER_LENGTH;
    std::uint16_t formatCode = 0;
    std::uint16_t frameType = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t frameNumber = 0;
    std::uint32_t payloadLength = 0;
};

} // namespace unifiedprotocoldataplane
