/*
 * Tests Trim, Split, the hex dump text and its logging path, and the clock and date-string
 * helpers. A local check accepts a date string that has a digit wherever the pattern has 9,
 * followed by the zone.
 */
#include "common/reflexon3/Reflexon3Utils.h"
#include "RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace Reflexon3;

namespace
{

// "YYYY-MM-DD HH:MM:SS <zone>"; '9' in the pattern stands for a digit.
bool looksLikeDateTime(const std::string& text, const std::string& zone)
{
    const std::string pattern = "9999-99-99 99:99:99 ";
    // The text must be longer than the pattern, so at least one character follows it for the zone.
    if (text.size() <= pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool ok =
            pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == pattern[i];
        if (!ok)
            return false;
    }
    return zone.empty() || text.substr(pattern.size()) == zone;
}

} // namespace

TEST(Reflexon3Utils, TrimAndSplit)
{
    EXPECT_EQ("", Trim("    "));
    EXPECT_EQ("a b", Trim("  a b "));
    // Only blanks are trimmed; the tab and the newline stay.
    EXPECT_EQ("\ta\n", Trim(" \ta\n "));
    // Parts are trimmed and empty ones dropped, so the doubled and the trailing commas add
    // nothing.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Split(" a,, b ,", ','));
    EXPECT_EQ((std::vector<std::string>{"x"}), Split("x", ';'));
    EXPECT_TRUE(Split("  ", ',').empty());
    EXPECT_TRUE(Split("", ',').empty());
}

TEST(Reflexon3Utils, HexDumpFormat)
{
    std::string bytes;
    for (char c = 'A'; c <= 'T'; ++c)
        bytes += c;
    // The bracket shows the offset as high and low 16 bits, so 65536 gives 0001:0000. Each line
    // holds sixteen bytes with a dash after the eighth, and the text column has a blank at the
    // same place.
    EXPECT_EQ("[0001:0000] 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50 |ABCDEFGH IJKLMNOP|\n"
              "[0001:0010] 51 52 53 54                                     |QRST|\n",
              HexDumpText(bytes.data(), 20, 65536));

    const char eight[] = {0, 1, 0x7E, 0x7F, 0x20, char(0x80), char(0xFF), 'z', 'q'};
    // Bytes 00, 01, 7F, 80 and FF show as dots, and 20 shows as a blank.
    EXPECT_EQ("[1234:FFF8] 00 01 7E 7F 20 80 FF 7A                         |..~. ..z|\n",
              HexDumpText(eight, 8, 0x1234FFF8));
    EXPECT_EQ("[0000:0000] 00 01 7E 7F 20 80 FF 7A-71                      |..~. ..z q|\n", HexDumpText(eight, 9, 0));
    EXPECT_EQ("", HexDumpText(eight, 0, 0));

    // HexDump writes that text to the application log, not to standard output.
    LogCapture log;
    testing::internal::CaptureStdout();
    HexDump(eight, 8, 0x1234FFF8);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos, log.text().find("[1234:FFF8] 00 01 7E 7F"));
}

TEST(Reflexon3Utils, Clocks)
{
    const std::uint32_t first = TickMillis();
    EXPECT_GE(TickMillis(), first);
    EXPECT_GT(TimeSinceEpochMillis(), 1600000000000LL);
    const std::string utc = CurrentUTCDateTimeString();
    EXPECT_TRUE(looksLikeDateTime(utc, "UTC") || looksLikeDateTime(utc, "GMT")) << utc;
    EXPECT_TRUE(looksLikeDateTime(CurrentLocalDateTimeString(), "")) << CurrentLocalDateTimeString();
}
