#include "common/unifiedprotocol/EndianUtils.h"

#include "common/ByteOrder.h"

// Thin entries over the tree's one set of byte-order helpers.
namespace unifiedprotocol
{

void writeUint16(char* buffer, unsigned short value)
{
    writeGu16(buffer, value);
}

void writeUint32(char* buffer, unsigned int value)
{
    writeGu32(buffer, value);
}

unsigned short readUint16(const char* buffer)
{
    return readGu16(const_cast<char*>(buffer));
}

unsigned int readUint32(const char* buffer)
{
    return readGu32(const_cast<char*>(buffer));
}

} // namespace unifiedprotocol
