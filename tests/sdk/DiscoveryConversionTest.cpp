/*
 * Tests how a legacy receiver's discovery announcement becomes a BaseStationProperty. It covers
 * how the product and vendor IDs are chosen from the announced codes, the model name and the
 * current OEM table, how that table is parsed from text, and how Bonjour TXT numbers and addresses
 * are read. Each conversion test builds raw announcement bytes with FakeLegacyReceiver, patches a
 * few of them, parses them with CmdClient::TakeInAnnounce and converts the record. The OEM table
 * is process-wide state, so the test that replaces it puts the built-in table back before it ends.
 */
#include "FakeLegacyReceiver.h"
#include "sdk/discovery/DevAnnounceToBaseStationProperty.h"
#include "sdk/discovery/KSSDKAdapter.h"
#include "sdk/discovery/OemTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>

using Reflexon2::BaseStationProperty;

namespace
{
CmdClient::DevAnnounceType announce(const std::string& customName, unsigned char product, unsigned char oem,
                                    unsigned char loginFlag = 1)
{
    std::string bytes = FakeLegacyReceiver::AnnouncementBytes(0x012E, 0xA0, "Lobby", 8080, true);
    // Clearing all 16 name bytes first zero-pads short names, and the copy below stops at 16
    // bytes, so a longer name is cut instead of running into the next field.
    std::memset(&bytes[98], 0, 16);
    std::memcpy(&bytes[98], customName.data(), std::min<size_t>(customName.size(), 16));
    bytes[97] = static_cast<char>(loginFlag);
    bytes[118] = static_cast<char>(product);
    bytes[119] = static_cast<char>(oem);
    // The first test expects ProductVer {4, 0, 0, 9}, matching these two patched bytes.
    bytes[114] = 4;
    bytes[117] = 9;
    in_addr source{};
    inet_pton(AF_INET, "192.168.5.9", &source);
    CmdClient::DevAnnounceType record;
    // Checked with EXPECT rather than ASSERT, so a parse failure is reported and the record is
    // still returned to the caller.
    EXPECT_TRUE(CmdClient::TakeInAnnounce(bytes.data(), bytes.size(), true, source, record));
    return record;
}
} // namespace

TEST(DiscoveryConversion, FillsTheRecordFromTheAnnouncement)
{
    BaseStationProperty receiver;
    // Preset so the test can show that the conversion leaves ModelName as it was instead of
    // clearing it.
    receiver.ModelName = "kept";
    Reflexon2::DevAnnounceToBaseStationProperty(receiver, announce("Room-7", 0, 1, 0));
    EXPECT_EQ(receiver.ProtocolType, Reflexon2::PROTOCOL_LEGACY);
    EXPECT_EQ(receiver.WiFiSSID, "FakeNet");
    EXPECT_EQ(receiver.CustomName, "Room-7");
    EXPECT_TRUE(receiver.RequestLoginCode);
    EXPECT_EQ(receiver.LoginCodeLen, 4);
    EXPECT_FALSE(receiver.LoginCodeAlph);
    EXPECT_EQ(receiver.ProductRange, "Pallad");
    EXPECT_EQ(receiver.VendorName, "Tolvane");
    EXPECT_EQ(receiver.ModelName, "kept");
    EXPECT_EQ(receiver.HostName, "");
    // The port comes out as 3268 even though the announcement was built with 8080.
    EXPECT_EQ(receiver.Port, 3268);
    // 0x012E splits into its high byte 1 and its low byte 0x2E, which become the first two
    // protocol version parts.
    const unsigned short protoVer[4] = {1, 0x2E, 0, 0};
    const unsigned short productVer[4] = {4, 0, 0, 9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(receiver.ProtoVer[i], protoVer[i]);
        EXPECT_EQ(receiver.ProductVer[i], productVer[i]);
    }
    const unsigned char address[4] = {192, 168, 5, 9};
    EXPECT_EQ(std::memcmp(receiver.IpAddress, address, 4), 0);
    // Converting again into the same object with login flag 1 flips only RequestLoginCode;
    // LoginCodeLen keeps its value of 4.
    Reflexon2::DevAnnounceToBaseStationProperty(receiver, announce("Room-7", 0, 1, 1));
    EXPECT_FALSE(receiver.RequestLoginCode);
    EXPECT_EQ(receiver.LoginCodeLen, 4);
}

TEST(DiscoveryConversion, ProductAndVendorFromCodesOrModelName)
{
    // Each row gives the name and codes to announce, and the product ID, vendor ID and vendor name
    // expected after conversion.
    struct Case
    {
        const char* name;
        unsigned char product, oem;
        unsigned int productId, vendorId;
        const char* vendorName;
    } cases[] = {
        {"Gatra1K5s-A", 0, 1, 86017, 0x20000000, "Tolvane"},
        {"Gatra1K5", 1, 0, 0x15000, 0x20000000, "Tolvane"},
        {"Gatra1Ks", 0, 0, 0x10001, 0x20000000, "Tolvane"},
        {"Gatra1K", 0, 0, 0x10000, 0x20000000, "Tolvane"},
        {"TOVC-12", 0, 0, 32, 0x10000000, "Tolvane"},
        {"tovm", 0, 0, 16, 0x10000000, "Tolvane"},
        {"xTOVC", 0, 1, 0, 1, "Tolvane"},
        // A signed code below 2 still leaves the decision to the name.
        {"TOVC", 0xFF, 0xFF, 32, 0x10000000, "Tolvane"},
        // A code above 1 hands the decision to the OEM table, even for a
        // known model name; an OEM code outside it changes nothing.
        {"Gatra1K5s", 2, 0, 2, 0, "Tolvane"},
        {"Room", 2, 0x33, 2, 0x33, "Tolvane"},
        // OEM n is vendor 0x20000000 + 16n where the receiver types name that
        // vendor; OEM 5 names three products, the last the supported one.
        {"Gatra1K5s", 3, 5, 0x8880, 0x20000050, "Tolvane"},
        {"Room", 1, 5, 0x9120, 0x20000050, "Tolvane"},
        {"Room", 2, 5, 0x9610, 0x20000050, "Tolvane"},
        {"Room", 4, 5, 4, 0x20000050, "Tolvane"},
        {"Room", 3, 3, 3, 0x20000030, "Tolvane"},
        {"Room", 0, 9, 0, 0x20000090, "Tolvane"},
        {"Room", 2, 10, 2, 0x200000A0, "Tolvane"},
        {"Room", 2, 14, 2, 0x200000E0, "Tolvane"},
        {"Room", 3, 4, 3, 4, "Tolvane"},
    };
    // A fresh property for each case keeps one case's fields out of the next, and the name labels
    // any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseStationProperty receiver;
        Reflexon2::DevAnnounceToBaseStationProperty(receiver, announce(c.name, c.product, c.oem));
        EXPECT_EQ(receiver.ProductID, c.productId);
        EXPECT_EQ(receiver.VendorID, c.vendorId);
        EXPECT_EQ(receiver.VendorName, c.vendorName);
    }
}

TEST(DiscoveryConversion, TheOemTableCanBeReplacedByText)
{
    using Reflexon2::OemTable;
    // Each text must be rejected with a non-empty error, and the table handed in must keep exactly
    // its built-in rows.
    struct Bad
    {
        const char* text;
        const char* reason;
    } bad[] = {
        {"5", "no vendor"},
        {"0=0x20000000", "OEM 0 is no OEM"},
        {"128=1", "not a signed byte"},
        {"-5=1", "negative"},
        {"5=0x1FFFFFFFF", "vendor above 32 bits"},
        {"5=1 x", "product without an id"},
        {"5=1 3=", "empty product id"},
        {"5=1 200=1", "product code not a signed byte"},
        {"5=1; 5=2", "two rows for one code"},
        {"5=0x2q", "trailing letters"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.reason);
        // Starting from the built-in table lets the row count check below catch any partial update
        // made by a failed parse.
        OemTable table = OemTable::BuiltIn();
        std::string error;
        EXPECT_FALSE(OemTable::Parse(b.text, table, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(table.Rows().size(), OemTable::BuiltIn().Rows().size());
    }

    OemTable table;
    std::string error;
    // Blanks and empty segments between semicolons are skipped. This text therefore yields exactly
    // two rows: OEM 7 with product 3 mapped to 0x8880, and OEM 5 with no products.
    ASSERT_TRUE(OemTable::Parse(" 7=0x20000070 3=0x8880 ;; 5=0x20000050 ; ", table, error)) << error;
    ASSERT_EQ(table.Rows().size(), 2u);
    OemTable::SetCurrent(table);
    // The destructor restores the built-in table even when an ASSERT below leaves the test early,
    // so later tests see the usual codes.
    struct Restore
    {
        ~Restore() { OemTable::SetCurrent(OemTable::BuiltIn()); }
    } restore;
    BaseStationProperty receiver;
    Reflexon2::DevAnnounceToBaseStationProperty(receiver, announce("Room", 3, 7));
    EXPECT_EQ(receiver.ProductID, 0x8880u);
    EXPECT_EQ(receiver.VendorID, 0x20000070u);
    // The replaced table no longer names OEM 5's products.
    Reflexon2::DevAnnounceToBaseStationProperty(receiver, announce("Room", 3, 5));
    // With no product list for OEM 5, product code 3 passes through as 3, while the vendor still
    // comes from the row.
    EXPECT_EQ(receiver.ProductID, 3u);
    EXPECT_EQ(receiver.VendorID, 0x20000050u);
    // An empty table leaves every announced code as it is.
    ASSERT_TRUE(OemTable::Parse("", table, error));
    OemTable::SetCurrent(table);
    Reflexon2::DevAnnounceToBaseStationProperty(receiver, announce("Room", 3, 5));
    // With no row for OEM 5, the vendor ID is the raw OEM code, 5.
    EXPECT_EQ(receiver.VendorID, 5u);
}

TEST(DiscoveryConversion, BonjourTextNumbersAndAddresses)
{
    using Reflexon2::KSSDKAdapter;
    // IntValue skips leading blanks, stops at the first non-digit, gives 0 when no digits start
    // the text and clamps overflow to INT_MAX.
    EXPECT_EQ(KSSDKAdapter::IntValue("34944"), 34944);
    EXPECT_EQ(KSSDKAdapter::IntValue(" 12abc"), 12);
    EXPECT_EQ(KSSDKAdapter::IntValue("-5"), -5);
    EXPECT_EQ(KSSDKAdapter::IntValue("abc"), 0);
    EXPECT_EQ(KSSDKAdapter::IntValue(""), 0);
    EXPECT_EQ(KSSDKAdapter::IntValue("99999999999999999999"), INT_MAX);

    Reflexon2::BonjourService service;
    // The candidates are an IPv6 address, an IPv4 address with port 0, and a usable IPv4 address
    // with port 1234.
    Reflexon2::BonjourService::Address v6;
    v6.family = AF_INET6;
    v6.bytes[15] = 1;
    v6.port = 1234;
    Reflexon2::BonjourService::Address v4zeroPort;
    v4zeroPort.family = AF_INET;
    v4zeroPort.bytes[0] = 10;
    Reflexon2::BonjourService::Address v4;
    v4.family = AF_INET;
    const unsigned char bytes[4] = {192, 168, 1, 20};
    std::memcpy(v4.bytes, bytes, 4);
    v4.port = 1234;
    service.addresses = {v6, v4zeroPort};
    sockaddr_in out{};
    // With only the IPv6 entry and the zero-port IPv4 entry, no address is chosen: the result is
    // empty and out stays zeroed.
    EXPECT_EQ(KSSDKAdapter::IpAddressFromBonjourService(service, false, out), "");
    EXPECT_EQ(out.sin_addr.s_addr, 0u);
    service.addresses.push_back(v4);
    // Once a usable IPv4 entry is present it is chosen even though it comes last, and its port
    // lands in sin_port in network byte order.
    EXPECT_EQ(KSSDKAdapter::IpAddressFromBonjourService(service, false, out), "192.168.1.20");
    EXPECT_EQ(std::memcmp(&out.sin_addr, bytes, 4), 0);
    EXPECT_EQ(ntohs(out.sin_port), 1234);
}
