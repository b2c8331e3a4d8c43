#pragma once

#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cstdint>

namespace unifiedprotocoldataplane
{

// The receiver's full-intra request. Big-endian on the wire.
class VideoFirHeader
{
public:
    static constexpr unsigned int HEADER_LENGTH = 2;

    // False, touching nothing, when the room is smaller than the header.
    bool serializeHeader(unsigned char* out, unsigned int capacity) const
    {
        if (!out || capacity < headerLength)
            return false;
        wire::put16(out + 0, requestValue);
        return true;
    }

    bool deserializeHeader(const unsigned char* in, unsigned int length)
    {
        if (!in || length < headerLength)
            return false;
        requestValue = wire::get16(in + 0);
        return true;
    }

    unsigned int headerLength = HEADER_LENGTH;
    std::uint16_t requestValue = 0;
};

} // namespace unifiedprotocoldataplane
