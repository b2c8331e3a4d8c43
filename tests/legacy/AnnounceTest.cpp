/*
 * Checks how CmdClient::TakeInAnnounce turns the bytes of a receiver's announcement into a
 * DevAnnounceType record. It covers the port and address fields, the clearing of encryption offers
 * for one range of versions, the length and magic checks, and text fields that fill their whole
 * width. Each case builds the wire bytes with FakeLegacyReceiver::AnnouncementBytes and then
 * changes single bytes at fixed offsets.
 */
#include "legacy/CmdClient.h"

#include "FakeLegacyReceiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

namespace
{

in_addr source(const char* text)
{
    // inet_pton writes the four network-order bytes that the record's address field is compared
    // against.
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a;
}

std::string wire(uint16_t version, uint8_t features = 0xA0)
{
    // The default features byte 0xA0 gives a record that offers both partial and full encryption,
    // as the first test expects.
    return FakeLegacyReceiver::AnnouncementBytes(version, features, "Room", 0x1F90, true);
}

TEST(LegacyAnnounce, IntakeTurnsPortsAndTakesTheSourceAddress)
{
    std::string bytes = wire(302);
    // Both bytes are equal, so 0x0202 reads as 514 whichever byte order the intake uses; 8080 is
    // the 0x1F90 passed to AnnouncementBytes.
    bytes[8] = 0x02;
    bytes[9] = 0x02;
    CmdClient::DevAnnounceType record;
    ASSERT_TRUE(CmdClient::TakeInAnnounce(bytes.data(), bytes.size(), true, source("192.0.2.7"), record));
    EXPECT_EQ(record.firstPort, 514);
    EXPECT_EQ(record.imagePort, 8080);
    const unsigned char expected[4] = {192, 0, 2, 7};
    EXPECT_EQ(std::memcmp(record.address, expected, 4), 0) << "wire bytes 4-7 are replaced";
    EXPECT_EQ(record.Version(), 302);
    EXPECT_EQ(record.version[0], 0x01) << "version stays big-endian";
    EXPECT_EQ(record.Name(), "Room");
    EXPECT_EQ(record.CustomName(), "FK-100");
    EXPECT_EQ(record.Ssid(), "FakeNet");
    EXPECT_TRUE(record.OffersPartialEncryption());
    EXPECT_TRUE(record.OffersFullEncryption());
}

TEST(LegacyAnnounce, VersionsFrom294To297LoseTheirEncryptionOffers)
{
    struct Row
    {
        uint16_t version;
        bool corrected;
    } rows[] = {{293, false}, {294, true}, {0x0127, true}, {297, true}, {298, false}, {0x012A, false}};
    for (const Row& row : rows) {
        const std::string bytes = wire(row.version);
        CmdClient::DevAnnounceType record;
        ASSERT_TRUE(CmdClient::TakeInAnnounce(bytes.data(), bytes.size(), true, source("127.0.0.1"), record));
        // Reads the nine bytes at offset 79 of the record itself, so this check depends on the
        // record's memory layout; a cleared offer leaves them all zero and optionByte 0x7F instead
        // of 0xFF.
        const auto* tail = reinterpret_cast<const unsigned char*>(&record) + 79;
        bool zero = true;
        for (int i = 0; i < 9; ++i)
            zero = zero && tail[i] == 0;
        EXPECT_EQ(zero, row.corrected) << row.version;
        EXPECT_EQ(record.optionByte, row.corrected ? 0x7F : 0xFF) << row.version;
    }
}

TEST(LegacyAnnounce, OnlyExactRecordsWithTheMagicAreTakenIn)
{
    CmdClient::DevAnnounceType record;
    std::string bytes = wire(302);
    // A length one byte short of the record is refused, as is a changed byte inside the magic.
    EXPECT_FALSE(CmdClient::TakeInAnnounce(bytes.data(), 127, true, source("127.0.0.1"), record));
    bytes[3] = 'Q';
    EXPECT_FALSE(CmdClient::TakeInAnnounce(bytes.data(), bytes.size(), true, source("127.0.0.1"), record));
    EXPECT_TRUE(CmdClient::TakeInAnnounce(bytes.data(), bytes.size(), false, source("127.0.0.1"), record))
        << "the connect-to-device answer is not checked for the magic";
}

TEST(LegacyAnnounce, TextsWithoutTerminatorStayInsideTheirFields)
{
    std::string bytes = wire(302);
    // Fills the text fields at offsets 16 (40 bytes), 56 (12) and 98 (16) with no zero byte, so
    // each reader has to stop at the field's width.
    std::memset(&bytes[16], 'S', 40);
    std::memset(&bytes[56], 'N', 12);
    std::memset(&bytes[98], 'C', 16);
    CmdClient::DevAnnounceType record;
    ASSERT_TRUE(CmdClient::TakeInAnnounce(bytes.data(), bytes.size(), true, source("127.0.0.1"), record));
    EXPECT_EQ(record.Ssid(), std::string(40, 'S'));
    EXPECT_EQ(record.Name(), std::string(12, 'N'));
    EXPECT_EQ(record.CustomName(), std::string(16, 'C'));
}

} // namespace
