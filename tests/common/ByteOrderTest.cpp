/*
 * Checks the byte-order helpers. The plain writers store the most significant byte first, and the
 * _rev and rev variants store it last. Each reader must undo its matching writer at 16, 32 and 64
 * bits, and the values are chosen around the sign bit.
 */
#include "common/ByteOrder.h"

#include <gtest/gtest.h>

TEST(ByteOrder, WritersStoreTheStatedOrder)
{
    char b[8];
    writeGu32(b, 0x01020304u);
    EXPECT_EQ(std::string(b, 4), std::string("\x01\x02\x03\x04", 4));
    writeGu32_rev(b, 0x01020304u);
    EXPECT_EQ(std::string(b, 4), std::string("\x04\x03\x02\x01", 4));
    writeGu64(b, 0x0102030405060708ull);
    EXPECT_EQ(std::string(b, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    writeGu64rev(b, 0x0102030405060708ull);
    EXPECT_EQ(std::string(b, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

TEST(ByteOrder, EveryWidthRoundTripsInBothOrdersWithoutSignExtension)
{
    char b[8];
    for (unsigned short v : {0, 1, 0x7F, 0x80, 0xFF80, 0xFFFF}) {
        // writeGu16 also returns the value it stored, so its result is checked as well as the
        // bytes it leaves.
        EXPECT_EQ(writeGu16(b, v), v);
        EXPECT_EQ(readGu16(b), v);
        writeGu16_rev(b, v);
        EXPECT_EQ(readGu16_rev(b), v);
    }
    for (unsigned v : {0u, 0x80u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        writeGu32(b, v);
        EXPECT_EQ(readGu32(b), v);
        writeGu32_rev(b, v);
        EXPECT_EQ(readGu32_rev(b), v);
    }
    for (unsigned long long v : {0ull, 0x80ull, 0x8000000000000000ull, ~0ull, 0x0123456789ABCDEFull}) {
        writeGu64(b, v);
        EXPECT_EQ(readGu64(b), v);
        writeGu64rev(b, v);
        EXPECT_EQ(readGu64rev(b), v);
    }
    // The high byte 0xFF must not sign-extend through char: reading these two bytes must give
    // exactly 0xFF80.
    char ff80[2] = {static_cast<char>(0xFF), static_cast<char>(0x80)};
    EXPECT_EQ(readGu16(ff80), 0xFF80);
}
