/*
 * Tests the DLNA protocolInfo parser through its C entry points. Each case parses a four-field,
 * colon-separated string into a DLNAProtocolInfo and checks the fields it derives: protocol,
 * content format, profile, the name/value pairs and their lookup, seek support, flag fields,
 * serialization order and matching. Each result is held by a unique_ptr whose deleter calls the
 * library's own destructor, so every early-returning assertion still frees it. The
 * number-conversion helpers are tested last, apart from any parsed object.
 */
#include "dlna/cds/DLNAProtocolInfo.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace
{

struct InfoDeleter
{
    // Makes unique_ptr release parser results through DLNAProtocolInfo_Destruct rather than
    // delete.
    void operator()(DLNAProtocolInfo* info) const { DLNAProtocolInfo_Destruct(info); }
};
using InfoPtr = std::unique_ptr<DLNAProtocolInfo, InfoDeleter>;

InfoPtr Parse(const std::string& text)
{
    // Passes the byte count along with the pointer; the cast narrows size_t to int, which these
    // short literals fit.
    return InfoPtr(DLNAProtocolInfo_Parse(text.c_str(), static_cast<int>(text.size())));
}

TEST(DlnaProtocolInfo, ParsesFieldsAndKeepsEveryPair)
{
    InfoPtr info = Parse("http-get:*:video/mp4:*");
    EXPECT_EQ(info->Protocol, DLNAProtocolInfo::PROTOCOL_HTTP_GET);
    EXPECT_EQ(info->ContentFormat, "video/mp4");
    ASSERT_EQ(info->NameValuePairs.size(), 1u);
    EXPECT_EQ(info->NameValuePairs[0].first, "*");
    // A bare "*" fourth field is stored as one pair whose name is "*", and a lookup by that name
    // gives "*" back.
    EXPECT_STREQ(DLNAProtocolInfo_GetNameValuePair_Value(info.get(), "*"), "*");

    // The playsingle- prefix sets IsPlaySingleUri, while the protocol still reads as plain RTSP;
    // the DLNA.ORG_PN value fills Profile.
    InfoPtr single = Parse("playsingle-rtsp-rtp-udp:*:audio/L16:DLNA.ORG_PN=LPCM;dlna.org_x=1;;ignored=2");
    EXPECT_EQ(single->Protocol, DLNAProtocolInfo::PROTOCOL_RTSP_RTP_UDP);
    EXPECT_EQ(single->IsPlaySingleUri, 1);
    EXPECT_EQ(single->Profile, "LPCM");
    // Pieces stop at the first empty one; lookups ignore case.
    EXPECT_EQ(single->NameValuePairs.size(), 2u);
    // The pair was written as dlna.org_x but is found by its upper-case name.
    EXPECT_STREQ(DLNAProtocolInfo_GetNameValuePair_Value(single.get(), "DLNA.ORG_X"), "1");
    // A name that was never stored gives nullptr, not an empty string.
    EXPECT_EQ(DLNAProtocolInfo_GetNameValuePair_Value(single.get(), "ignored"), nullptr);
}

TEST(DlnaProtocolInfo, WrongFieldCountLeavesDefaults)
{
    // Three fields, two fields, five fields and empty text all leave Protocol at 0, with no
    // content format and no pairs.
    for (const char* text : {"http-get:*:video/mp4", "http-get:*", "a:b:c:d:e", ""}) {
        InfoPtr info = Parse(text);
        EXPECT_EQ(info->Protocol, 0) << text;
        EXPECT_FALSE(info->HasContentFormat) << text;
        EXPECT_TRUE(info->NameValuePairs.empty()) << text;
    }
    // No colon: the whole text is read as the fourth field.
    InfoPtr bare = Parse("DLNA.ORG_PN=MP3");
    EXPECT_EQ(bare->Profile, "MP3");
    // The profile is still read from the bare text, yet HasAdditionalInfo stays false.
    EXPECT_FALSE(bare->HasAdditionalInfo);
}

TEST(DlnaProtocolInfo, OperationsDependOnProtocol)
{
    struct Row
    {
        const char* text;
        int timeSeek;
        int byteSeek;
    };
    // Over http-get, the first OP digit gives time seek and the second gives byte seek. Over
    // rtsp-rtp-udp, only the second digit counts, and it means time seek. With protocol "*",
    // neither kind of seek is set, even for OP=11.
    const Row rows[] = {
        {"http-get:*:video/mp4:DLNA.ORG_OP=10", 1, 0},     {"http-get:*:video/mp4:DLNA.ORG_OP=01", 0, 1},
        {"http-get:*:video/mp4:DLNA.ORG_OP=11", 1, 1},     {"rtsp-rtp-udp:*:video/mp4:DLNA.ORG_OP=10", 0, 0},
        {"rtsp-rtp-udp:*:video/mp4:DLNA.ORG_OP=01", 1, 0}, {"*:*:video/mp4:DLNA.ORG_OP=11", 0, 0},
    };
    for (const Row& row : rows) {
        InfoPtr info = Parse(row.text);
        EXPECT_EQ(info->SupportsTimeBasedSeek, row.timeSeek) << row.text;
        EXPECT_EQ(info->SupportsByteBasedSeek, row.byteSeek) << row.text;
    }
}

TEST(DlnaProtocolInfo, FlagsFollowVersion)
{
    // The test checks only the fields the parser fills from each flags value, not the value's bit
    // layout.
    InfoPtr a = Parse("http-get:*:video/mp4:DLNA.ORG_FLAGS=01700000000000000000000000000000");
    EXPECT_EQ(a->DlnaMinorVersion, 5);
    EXPECT_EQ(a->StreamingTransfer, 1);
    EXPECT_EQ(a->InteractiveTransfer, 0);
    EXPECT_EQ(a->BackgroundTransfer, 1);
    EXPECT_EQ(a->ConnectionStalling, 1);
    EXPECT_EQ(a->SenderPaced, 0);

    InfoPtr b = Parse("http-get:*:video/mp4:DLNA.ORG_FLAGS=8D100000000000000000000000000000");
    EXPECT_EQ(b->DlnaMinorVersion, 5);
    EXPECT_EQ(b->SenderPaced, 1);
    EXPECT_EQ(b->LimitedTimeSeek, 0);
    EXPECT_EQ(b->LimitedByteSeek, 0);
    EXPECT_EQ(b->PlayContainer, 0);
    EXPECT_EQ(b->S0Increasing, 1);
    EXPECT_EQ(b->SNIncreasing, 1);
    EXPECT_EQ(b->RtspPause, 0);
    EXPECT_EQ(b->StreamingTransfer, 1);

    // Version 1.0: only the stalling bit is taken.
    InfoPtr c = Parse("http-get:*:video/mp4:DLNA.ORG_FLAGS=81200000000000000000000000000000");
    EXPECT_EQ(c->DlnaMinorVersion, 0);
    EXPECT_EQ(c->ConnectionStalling, 1);
    EXPECT_EQ(c->SenderPaced, 0);
    EXPECT_EQ(c->StreamingTransfer, 0);
}

TEST(DlnaProtocolInfo, SerializesInFixedOrder)
{
    InfoPtr info = Parse("http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01");
    // Without DLNA.ORG_FLAGS in the input, the output still ends with a flags pair of 32 '0'
    // digits, and PN comes before OP.
    EXPECT_EQ(DLNAProtocolInfo_Serialize(info.get()),
              "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=" +
                  std::string(32, '0'));

    InfoPtr full = Parse("rtsp-rtp-udp:*:audio/mpeg:foo=bar;DLNA.ORG_PS=-2,2;DLNA.ORG_CI=1;DLNA.ORG_MAXSP=1.5;"
                         "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000");
    // MAXSP=1.5 splits at the dot into major 1 and minor 5.
    EXPECT_EQ(full->MaxSpeedMajor, 1);
    EXPECT_EQ(full->MaxSpeedMinor, 5);
    // Known pairs are written in the order OP, PS, CI, MAXSP, FLAGS, whatever the input order. The
    // unknown foo=bar is appended last, and no PN is written because none was given.
    EXPECT_EQ(DLNAProtocolInfo_Serialize(full.get()),
              "rtsp-rtp-udp:*:audio/mpeg:DLNA.ORG_OP=01;DLNA.ORG_PS=-2,2;DLNA.ORG_CI=1;DLNA.ORG_MAXSP=1.5;"
              "DLNA.ORG_FLAGS=01700000" +
                  std::string(24, '0') + ";foo=bar");

    // "*" as protocol matches anything but is written as an empty field.
    InfoPtr any = Parse("*:*:audio/mpeg:*");
    EXPECT_EQ(any->Protocol, DLNAProtocolInfo::PROTOCOL_ANY);
    // rfind with start position 0 checks that the output begins with ":*:audio/mpeg:", which means
    // the protocol field is empty.
    EXPECT_EQ(DLNAProtocolInfo_Serialize(any.get()).rfind(":*:audio/mpeg:", 0), 0u);
}

TEST(DlnaProtocolInfo, Match)
{
    struct Row
    {
        const char* a;
        const char* b;
        int match;
    };
    // Row 1: a "*" protocol matches RTSP, and formats match regardless of case. Row 2: different
    // protocols fail. Row 3: a "*" content format does not match a concrete one. Rows 4 to 6:
    // profiles compare without case, a "*" fourth field matches any profile, and differing
    // profiles fail.
    const Row rows[] = {
        {"*:*:audio/mpeg:*", "rtsp-rtp-udp:*:AUDIO/MPEG:*", 1},
        {"http-get:*:audio/mpeg:*", "rtsp-rtp-udp:*:audio/mpeg:*", 0},
        {"http-get:*:audio/mpeg:*", "http-get:*:*:*", 0},
        {"http-get:*:video/mp4:DLNA.ORG_PN=AVC_A", "http-get:*:video/mp4:DLNA.ORG_PN=avc_a", 1},
        {"http-get:*:video/mp4:DLNA.ORG_PN=AVC_A", "http-get:*:video/mp4:*", 1},
        {"http-get:*:video/mp4:DLNA.ORG_PN=AVC_A", "http-get:*:video/mp4:DLNA.ORG_PN=AVC_B", 0},
    };
    for (const Row& row : rows) {
        InfoPtr a = Parse(row.a);
        InfoPtr b = Parse(row.b);
        EXPECT_EQ(DLNAProtocolInfo_IsMatch(a.get(), b.get()), row.match) << row.a << " / " << row.b;
    }
}

TEST(DlnaProtocolInfo, NumberHelpers)
{
    // Output is upper-case hex, zero-padded to the width: 31 at width 4 gives 001F. A smaller
    // width keeps only the low digits (0x12345 at 2 gives 45), and a width of 200 yields 63
    // characters.
    EXPECT_EQ(DLNA_LongToString(31, 4), "001F");
    EXPECT_EQ(DLNA_LongToString(0x12345, 2), "45");
    EXPECT_EQ(DLNA_LongToString(0x12345, 200).size(), 63u);
    // Of the 13 digits given, only the first eight, 01700000, appear in the result.
    EXPECT_EQ(DLNA_StringToLong(16, "0170000000000", 13), 0x01700000ul);
    // In base 2, "101" reads as 4 + 0 + 1 = 5.
    EXPECT_EQ(DLNA_StringToLong(2, "101", 3), 5ul);
}

} // namespace
