/*
 * Writes and reads unsigned 16, 32 and 64-bit integers most significant byte first, so every media
 * header has the same byte layout whatever the host's byte order.
 */
#pragma once

#include <cstdint>

// Big-endian numbers of the media connections.
namespace unifiedprotocoldataplane
{
namespace wire
{

inline void put16(unsigned char* out, std::uint16_t v)
{
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
}

inline void put32(unsigned char* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

inline void put64(unsigned char* out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

inline std::uint16_t get16(const unsigned char* in)
{
    // Both bytes are promoted to int before the shift, so the bytes AB CD give 0xABCD without
    // losing the high byte.
    return static_cast<std::uint16_t>((in[0] << 8) | in[1]);
}

inline std::uint32_t get32(const unsigned char* in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) | in[3];
}

inline std::uint64_t get64(const unsigned char* in)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | in[i];
    return v;
}

} // namespace wire
} // namespace unifiedprotocoldataplane
