/*
 * Table-driven unit tests for helpers that need no server or renderer. They cover MediaMeta's
 * mapping from extension and requested kind to MIME type, UPnP class and DLNA protocolInfo field,
 * and DLNAUtils' time-text conversion, state names, string and address comparison, and
 * wide-to-UTF-8 conversion. SetHostIPCollector installs the host address list that
 * Compare2HostAllIP checks.
 */
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNAUtils.h"
#include "dlna/playback/MediaMeta.h"

#include <gtest/gtest.h>

namespace
{

TEST(DlnaMediaMeta, MimeTypeByExtensionAndKind)
{
    struct Row
    {
        const char* ext;
        int kindIn;
        const char* mime;
        int kindOut;
    };
    // Extensions match regardless of case; the requested kind picks the audio or video meaning of
    // mp4, and DLNA_MEDIA_OTHER is resolved from the extension. Unknown extensions, and an image
    // request for mp4, fall back to octet-stream with DLNA_MEDIA_OTHER.
    const Row rows[] = {
        {"MP4", DLNA_MEDIA_OTHER, "video/mp4", DLNA_MEDIA_VIDEO},
        {"mp4", DLNA_MEDIA_AUDIO, "audio/mp4", DLNA_MEDIA_AUDIO},
        {"mp4", DLNA_MEDIA_IMAGE, "application/octet-stream", DLNA_MEDIA_OTHER},
        {"pdf", DLNA_MEDIA_OTHER, "application/octet-stream", DLNA_MEDIA_OTHER},
        {"pdf", DLNA_MEDIA_VIDEO, "application/octet-stream", DLNA_MEDIA_OTHER},
        {"aif", DLNA_MEDIA_AUDIO, "audio/x-aiff", DLNA_MEDIA_AUDIO},
        {"wav", DLNA_MEDIA_OTHER, "audio/wav", DLNA_MEDIA_AUDIO},
        {"Jpeg", DLNA_MEDIA_OTHER, "image/jpeg", DLNA_MEDIA_IMAGE},
        {"dvr-ms", DLNA_MEDIA_VIDEO, "video/x-ms-dvr", DLNA_MEDIA_VIDEO},
        {"", DLNA_MEDIA_OTHER, "application/octet-stream", DLNA_MEDIA_OTHER},
    };
    for (const Row& row : rows) {
        // Copied because GetMimeType writes the resolved kind back through this argument.
        int kind = row.kindIn;
        EXPECT_EQ(MediaMeta::GetMimeType(row.ext, kind), row.mime) << row.ext << " " << row.kindIn;
        EXPECT_EQ(kind, row.kindOut) << row.ext << " " << row.kindIn;
    }
}

TEST(DlnaMediaMeta, ClassAndDlnaField)
{
    // The class follows the MIME major type: audio becomes musicTrack, image becomes photo, and an
    // unknown type gets plain "object.item".
    EXPECT_EQ(MediaMeta::GetUPnPClass("audio/mp4"), "object.item.audioItem.musicTrack");
    EXPECT_EQ(MediaMeta::GetUPnPClass("video/mp4"), "object.item.videoItem");
    EXPECT_EQ(MediaMeta::GetUPnPClass("image/png"), "object.item.imageItem.photo");
    EXPECT_EQ(MediaMeta::GetUPnPClass("text/plain"), "object.item");
    // The lookup ignores case, and a MIME type with no row gives "*".
    EXPECT_EQ(MediaMeta::GetDlnaExtension("Image/JPEG"), "DLNA.ORG_PN=JPEG_LRG");
    EXPECT_EQ(MediaMeta::GetDlnaExtension("image/bmp"), "*");
    // The extension table's "audio/iLBC" finds the DLNA row "audio/ilbc".
    int kind = DLNA_MEDIA_AUDIO;
    EXPECT_EQ(MediaMeta::GetDlnaExtension(MediaMeta::GetMimeType("ilbc", kind).c_str()),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    EXPECT_EQ(MediaMeta::GetDlnaExtension("video/3gpp"),
              "DLNA.ORG_PN=AMR_3GPP;AMR_3GPP;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000");
}

TEST(DlnaUtils, TimeTexts)
{
    // Hours are not capped at two digits: 3725 = 3600 + 120 + 5 gives "01:02:05", and 360000
    // seconds gives "100:00:00".
    EXPECT_EQ(TimeFormatConverterS2M(0), "00:00:00");
    EXPECT_EQ(TimeFormatConverterS2M(3725), "01:02:05");
    EXPECT_EQ(TimeFormatConverterS2M(360000), "100:00:00");
    char small[6];
    // A 6-byte buffer holds five characters plus the terminator, so the text is cut to "01:02" and
    // the return value is 5.
    EXPECT_EQ(TimeFormatConverterS2M(3725, small, sizeof small), 5);
    EXPECT_STREQ(small, "01:02");

    // "01:02:03" gives 3600 + 120 + 3 = 3723; a bare number counts as seconds, a one-digit hour is
    // accepted, and empty or null text gives 0.
    EXPECT_EQ(TimeFormatConverterM2S("01:02:03"), 3723u);
    EXPECT_EQ(TimeFormatConverterM2S("90"), 90u);
    EXPECT_EQ(TimeFormatConverterM2S("00:00:59"), 59u);
    EXPECT_EQ(TimeFormatConverterM2S("1:00:00"), 3600u);
    EXPECT_EQ(TimeFormatConverterM2S(""), 0u);
    EXPECT_EQ(TimeFormatConverterM2S(nullptr), 0u);
}

TEST(DlnaUtils, NamesAndComparison)
{
    // Out-of-range states such as 7 and -1 give an empty string rather than null.
    EXPECT_STREQ(strConverter4State(0), "PLAYING");
    EXPECT_STREQ(strConverter4State(6), "UNKNOW");
    EXPECT_STREQ(strConverter4State(7), "");
    EXPECT_STREQ(strConverter4State(-1), "");
    EXPECT_STREQ(strConverter4Status(1), "ERROR_OCCURRED");
    EXPECT_STREQ(strConverter4Status(0), "OK");

    // The third argument true ignores case; a prefix sorts before the longer string.
    EXPECT_EQ(Compare("abc", "ABC", true), 0);
    EXPECT_NE(Compare("abc", "ABC", false), 0);
    EXPECT_LT(Compare("ab", "abc", true), 0);

    SetHostIPCollector({"10.0.0.2", "192.168.1.5"});
    EXPECT_TRUE(Compare2HostAllIP("192.168.1.5"));
    EXPECT_FALSE(Compare2HostAllIP("192.168.1.50"));
    EXPECT_FALSE(Compare2HostAllIP(nullptr));
    SetHostIPCollector({});
    EXPECT_TRUE(IsSame2IP("http://10.0.0.2:1041/a", "http://10.0.0.2:49152/b"));
    EXPECT_FALSE(IsSame2IP("http://10.0.0.2:1041/a", "http://10.0.0.3:1041/a"));
    EXPECT_FALSE(Compare2HostAllIP("10.0.0.2"));
}

TEST(DlnaUtils, WideTextIsRefusedRatherThanCut)
{
    char buffer[8];
    // Text that fits returns 0; "abcdefgh" needs 9 bytes with the terminator, so it returns -1 and
    // leaves an empty string instead of a cut one.
    EXPECT_EQ(WideCharToChar(L"abc", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(WideCharToChar(L"abcdefgh", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(WideCharToChar(nullptr, buffer, sizeof buffer), -1);
}

TEST(DlnaUtils, WideFileNamesBecomeUtf8WhateverTheLocale)
{
    // The process runs in the "C" locale here; names are still UTF-8 bytes.
    char buffer[16];
    EXPECT_EQ(WideCharToChar(L"caf\u00e9", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "caf\xc3\xa9");
    EXPECT_EQ(WideCharToChar(L"\u6587\U0001F600", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "\xe6\x96\x87\xf0\x9f\x98\x80");
    // Four two-byte characters need nine bytes with the zero: eight do not hold them.
    char small[8];
    EXPECT_EQ(WideCharToChar(L"\u00e9\u00e9\u00e9\u00e9", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    // 0xD800 is a lone surrogate and no valid code point, so the conversion is refused.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(WideCharToChar(surrogate, buffer, sizeof buffer), -1);
}

} // namespace
