/*
 * Packs five 32-bit acknowledgement values into a fixed 20-byte big-endian header and reads them
 * back, value i sitting at byte offset 4*i.
 */
#pragma once

#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cstdint>

namespace unifiedprotocoldataplane
{

// The receiver's acknowledgement of video: five values the sender counts but
// does not read.
class VideoAckHeader
{
public:
    static constexpr unsigned int HEADER_LENGTH = 20;

    bool serializeHeader(unsigned char* out, unsigned int capacity) const
    {
        // Checks the public headerLength field rather than HEADER_LENGTH, and returns false
        // without writing when out is null or the room is short.
        if (!out || capacity < headerLength)
            return false;
        for (int i = 0; i < 5; ++i)
            wire::put32(out + 4 * i, ackValues[i]);
        return true;
    }

    bool deserializeHeader(const unsigned char* in, unsigned int length)
    {
        if (!in || length < headerLength)
            return false;
        for (int i = 0; i < 5; ++i)
            ackValues[i] = wire::get32(in + 4 * i);
        return true;
    }

    unsigned int headerLength = HEADER_LENGTH;
    std::uint32_t ackValues[5] = {0, 0, 0, 0, 0};
};

} // namespace unifiedprotocoldataplane
