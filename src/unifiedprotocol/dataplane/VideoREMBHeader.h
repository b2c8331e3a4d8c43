#pragma once

#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cstdint>

namespace unifiedprotocoldataplane
{

// The receiver's bandwidth estimate. Big-endian on the wire.
class VideoREMBHeader
{
public:
    static constexpr unsigned int HEADER_LENGTH = 8;

    // False, touching nothing, when the room is smaller than the header.
    bool serializeHeader(unsigned char* out, unsigned int capacity) const
    {
        if (!out || capacity < headerLength)
            return false;
        wire::put64(out + 0, estimate);
        return true;
    }

    bool deserializeHeader(const unsigned char* in, unsigned int length)
    {
        if (!in || length < headerLength)
            return false;
        estimate = wire::get64(in + 0);
        return true;
    }

    unsigned int headerLength = HEADER_LENGTH;
    std::uint64_t estimate = 0;
};

} // namespace unifiedprotocoldataplane
