/*
 * Converts unsigned integers to and from byte buffers one byte at a time, in big- or little-endian
 * order, so the pointer needs no alignment and the host's byte order never matters; each exported
 * read/write function only picks the template and the width.
 */
#include "common/ByteOrder.h"

namespace
{

// Shifts each byte in from the lowest address, so bytes 0x12 0x34 read as 0x1234 for a 16-bit T;
// the unsigned char cast keeps a byte such as 0xFF from sign-extending into the higher bits.
template <typename T>
T readBig(const char* p)
{
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
        v = static_cast<T>((v << 8) | static_cast<unsigned char>(p[i]));
    return v;
}

template <typename T>
T readLittle(const char* p)
{
    T v = 0;
    // Walks from the last byte down, so the same bytes 0x12 0x34 read as 0x3412.
    for (unsigned i = sizeof(T); i-- > 0;)
        v = static_cast<T>((v << 8) | static_cast<unsigned char>(p[i]));
    return v;
}

template <typename T>
T writeBig(char* p, T v)
{
    for (unsigned i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<char>((v >> (8 * (sizeof(T) - 1 - i))) & 0xFF);
    return v;
}

template <typename T>
T writeLittle(char* p, T v)
{
    for (unsigned i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return v;
}

} // namespace

unsigned short readGu16(char* p)
{
    return readBig<unsigned short>(p);
}
unsigned short writeGu16(char* p, unsigned short v)
{
    return writeBig(p, v);
}
unsigned short readGu16_rev(char* p)
{
    return readLittle<unsigned short>(p);
}
unsigned short writeGu16_rev(char* p, unsigned short v)
{
    return writeLittle(p, v);
}
unsigned int readGu32(char* p)
{
    return readBig<unsigned int>(p);
}
unsigned int writeGu32(char* p, unsigned int v)
{
    return writeBig(p, v);
}
unsigned int readGu32_rev(char* p)
{
    return readLittle<unsigned int>(p);
}
unsigned int writeGu32_rev(char* p, unsigned int v)
{
    return writeLittle(p, v);
}
unsigned long long readGu64(char* p)
{
    return readBig<unsigned long long>(p);
}
unsigned long long writeGu64(char* p, unsigned long long v)
{
    return writeBig(p, v);
}
unsigned long long readGu64rev(char* p)
{
    return readLittle<unsigned long long>(p);
}
unsigned long long writeGu64rev(char* p, unsigned long long v)
{
    return writeLittle(p, v);
}

void DumpMem(const void*, unsigned)
{
}
