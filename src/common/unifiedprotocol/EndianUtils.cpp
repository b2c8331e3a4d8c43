#include "common/unifiedprotocol/EndianUtils.h"

namespace unifiedprotocol {

void writeUint16(char* buffer, unsigned short value)
{
    buffer[0] = static_cast<char>(value >> 8);
    buffer[1] = static_cast<char>(value);
}

void writeUint32(char* buffer, unsigned int value)
{
    buffer[0] = static_cast<char>(value >> 24);
    buffer[1] = static_cast<char>(value >> 16);
    buffer[2] = static_cast<char>(value >> 8);
    buffer[3] = static_cast<char>(value);
}

unsigned short readUint16(const char* buffer)
{
    const auto* b = reinterpret_cast<const unsigned char*>(buffer);
    return static_cast<unsigned short>((b[0] << 8) | b[1]);
}

unsigned int readUint32(const char* buffer)
{
    const auto* b = reinterpret_cast<const unsigned char*>(buffer);
    return (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16)
        | (static_cast<unsigned int>(b[2]) << 8) | static_cast<unsigned int>(b[3]);
}

} // namespace unifiedprotocol
