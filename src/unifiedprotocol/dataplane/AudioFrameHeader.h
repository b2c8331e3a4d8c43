/*
 * Serializes and parses the fixed 22-byte header of one audio block, field by field, in big-endian
 * order. The payload length sits at 0, then two reserved bytes, the 64-bit timestamp at 6 and the
 * sample rate at 14. Channels, bits per sample and two more reserved bytes fill 18 to 21. Both
 * methods work on raw buffers and check only that the room is at least headerLength.
 */
#pragma once

#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cstdint>

namespace unifiedprotocoldataplane
{

// One block of audio samples. Big-endian on the wire.
class AudioFrameHeader
{
public:
    static constexpr unsigned int HEADER_LENGTH = 22;

    // False, touching nothing, when the room is smaller than the header.
    bool serializeHeader(unsigned char* out, unsigned int capacity) const
    {
        if (!out || capacity < headerLength)
            return false;
        wire::put32(out + 0, payloadLength);
        out[4] = reserved1;
        out[5] = reserved2;
        wire::put64(out + 6, timestamp);
        wire::put32(out + 14, sampleRate);
        out[18] = channels;
        out[19] = bitsPerSample;
        out[20] = reserved3;
        out[21] = reserved4;
        return true;
    }

    // On false nothing is read or changed. Bytes past the header, the samples, are left to the
    // caller. payloadLength is taken as sent and is not compared with them here.
    bool deserializeHeader(const unsigned char* in, unsigned int length)
    {
        if (!in || length < headerLength)
            return false;
        payloadLength = wire::get32(in + 0);
        reserved1 = in[4];
        reserved2 = in[5];
        timestamp = wire::get64(in + 6);
        sampleRate = wire::get32(in + 14);
        channels = in[18];
        bitsPerSample = in[19];
        reserved3 = in[20];
        reserved4 = in[21];
        return true;
    }

    unsigned int headerLength = HEADER_LENGTH;
    std::uint32_t payloadLength = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t reserved2 = 0;
    std::uint64_t timestamp = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint8_t bitsPerSample = 0;
    std::uint8_t reserved3 = 0;
    std::uint8_t reserved4 = 0;
};

} // namespace unifiedprotocoldataplane
