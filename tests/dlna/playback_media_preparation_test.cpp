/*
 * Tests DLNAProbeAndCheck, which probes a generated file, fills a MediaPreparation with kind,
 * duration and bit rate, and refuses media beyond resolution limits. It also tests
 * DLNABuildMetadata, which turns a MediaPreparation and a URL into DIDL-Lite text. The probe tests
 * share one TempDir for the whole suite, created in SetUpTestSuite and deleted in
 * TearDownTestSuite. The metadata test fills MediaPreparation by hand and checks the exact text,
 * the placeholder texts, XML escaping and the attributes that depend on kind.
 */
#include "MediaFixtures.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/MediaPreparation.h"

#include <gtest/gtest.h>

namespace
{

class DlnaMediaPreparation : public ::testing::Test
{
protected:
    // A static pointer, because the suite-level hooks are static and one directory serves every
    // test of the suite.
    static void SetUpTestSuite() { dir = new TempDir(); }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
};
TempDir* DlnaMediaPreparation::dir = nullptr;

TEST_F(DlnaMediaPreparation, ResolutionLimits)
{
    struct Row
    {
        const char* name;
        const char* args;
        int result;
        int kind;
    };
    // The ffmpeg color source of 0.2 seconds; each row appends the frame size and encoder options.
    const char* video = "-f lavfi -i color=c=blue:d=0.2:s=";
    // Video at 1920x1080 passes, but a width or height just above it is refused. A 3000x2000 PNG
    // passes while a BMP of that size is refused, though a 640x480 BMP passes. The kind is set
    // even when the file is refused.
    const Row rows[] = {
        {"fhd.mp4", "1920x1080 -c:v libx264 -preset ultrafast", DLNA_OK, DLNA_MEDIA_VIDEO},
        {"wide.mp4", "1922x1080 -c:v libx264 -preset ultrafast", DLNA_ERR_RESOLUTION, DLNA_MEDIA_VIDEO},
        {"tall.mp4", "1920x1082 -c:v libx264 -preset ultrafast", DLNA_ERR_RESOLUTION, DLNA_MEDIA_VIDEO},
        {"big.png", "3000x2000 -frames:v 1", DLNA_OK, DLNA_MEDIA_IMAGE},
        {"big.bmp", "3000x2000 -frames:v 1", DLNA_ERR_RESOLUTION, DLNA_MEDIA_IMAGE},
        {"small.bmp", "640x480 -frames:v 1", DLNA_OK, DLNA_MEDIA_IMAGE},
    };
    for (const Row& row : rows) {
        std::string path = MakeMedia(*dir, row.name, std::string(video) + row.args);
        ASSERT_FALSE(path.empty()) << row.name;
        MediaPreparation media;
        EXPECT_EQ(DLNAProbeAndCheck(Wide(path).c_str(), media, 1), row.result) << row.name;
        EXPECT_EQ(media.mediaKind, row.kind) << row.name;
    }
}

TEST_F(DlnaMediaPreparation, AudioInMp4IsAnnouncedAsAudio)
{
    // An mp4 holding only an AAC audio stream is probed as audio, so its DIDL uses the musicTrack
    // class and audio/mp4 with the AAC_ISO profile.
    std::string path = MakeMedia(*dir, "song.mp4", "-f lavfi -i sine=d=3 -c:a aac");
    ASSERT_FALSE(path.empty());
    MediaPreparation media;
    ASSERT_EQ(DLNAProbeAndCheck(Wide(path).c_str(), media, 1), DLNA_OK);
    EXPECT_EQ(media.mediaKind, DLNA_MEDIA_AUDIO);
    EXPECT_EQ(media.duration, 3);
    EXPECT_GT(media.bitRate, 0);
    std::string didl = DLNABuildMetadata("http://10.0.0.1:1041/t/song.mp4", media);
    EXPECT_NE(didl.find("<upnp:class>object.item.audioItem.musicTrack</upnp:class>"), std::string::npos);
    EXPECT_NE(didl.find("protocolInfo=\"http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO;"), std::string::npos);
    EXPECT_NE(didl.find(" duration=\"00:00:03\""), std::string::npos);
    // Missing tags become placeholder texts, yet no albumArtURI element appears here, unlike the
    // video metadata below.
    EXPECT_NE(didl.find("<upnp:album>Unknown Album</upnp:album>"), std::string::npos);
    EXPECT_EQ(didl.find("albumArtURI"), std::string::npos);
}

TEST(DlnaMetadata, ItemTextsAndEscaping)
{
    MediaPreparation video;
    video.mediaKind = DLNA_MEDIA_VIDEO;
    video.extension = "mp4";
    video.duration = 3725;
    video.fileSize = 3000000000LL;
    video.resolution = "1280x720";
    // The URL contains &, < and > to check that the res text is XML-escaped.
    std::string didl = DLNABuildMetadata("http://10.0.0.1:1041/a&b/<x>.mp4", video);
    // 3725 seconds gives "01:02:05", the size is written as a full 64-bit number beyond 32-bit
    // range, and no bitrate attribute appears for this item.
    EXPECT_EQ(didl,
              "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
              "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">"
              "<item id=\"/external/media/3343\" parentID=\"/external/media/\" restricted=\"1\">"
              "<upnp:class>object.item.videoItem</upnp:class><dc:title>Unknown Title</dc:title>"
              "<dc:creator>Unknown Artist</dc:creator><upnp:artist>Unknown Artist</upnp:artist>"
              "<upnp:albumArtURI>Unknown Album URI</upnp:albumArtURI><upnp:album>Unknown Album</upnp:album>"
              "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0\""
              " duration=\"01:02:05\" size=\"3000000000\" resolution=\"1280x720\">"
              "http://10.0.0.1:1041/a&amp;b/&lt;x&gt;.mp4</res></item></DIDL-Lite>");
    // DLNACompareFileSize reads the size attribute: 0 when it matches, 1 when it differs, and 0
    // when the text has no size.
    EXPECT_EQ(DLNACompareFileSize(didl, 3000000000LL), 0);
    EXPECT_EQ(DLNACompareFileSize(didl, 3000000001LL), 1);
    EXPECT_EQ(DLNACompareFileSize("", 5), 0);
    EXPECT_EQ(DLNACompareFileSize("<res>", 0), 0);

    MediaPreparation unknown;
    unknown.mediaKind = DLNA_MEDIA_AUDIO;
    unknown.extension = "wav";
    unknown.duration = DLNA_NO_DURATION;
    // An unknown duration is written as "59:59:59".
    EXPECT_NE(DLNABuildMetadata("u", unknown).find(" duration=\"59:59:59\""), std::string::npos);

    MediaPreparation image;
    image.mediaKind = DLNA_MEDIA_IMAGE;
    image.extension = "png";
    image.bitRate = 1000;
    // Images get neither a duration nor a bitrate attribute, even with bitRate set.
    std::string picture = DLNABuildMetadata("u", image);
    EXPECT_EQ(picture.find("duration="), std::string::npos);
    EXPECT_EQ(picture.find("bitrate="), std::string::npos);
    EXPECT_NE(picture.find("object.item.imageItem.photo"), std::string::npos);

    EXPECT_EQ(DLNADurationText(360000), "100:00:00");
}

} // namespace
