#pragma once

namespace unifiedprotocol
{

// Big-endian field access for the library's framed formats.
void writeUint16(char* buffer, unsigned short value);
void writeUint32(char* buffer, unsigned int value);
unsigned short readUint16(const char* buffer);
unsigned int readUint32(const char* buffer);

// Byte order of the target processor, fixed at build time.
constexpr bool isLittleEndian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

} // namespace unifiedprotocol
