/*
 * Tests CVideoInfo on media files made by MakeMedia: which kinds it reports, the resolution, the
 * codec check result, the file size and name, the audio figures, and how it refuses missing or
 * junk files. The fixture shares one TempDir across the suite; SetUpTestSuite creates it and
 * TearDownTestSuite deletes it, so each file name in the suite must be unique.
 */
#include "MediaFixtures.h"
#include "dlna/playback/CVideoInfo.h"
#include "dlna/playback/DLNAErrors.h"

#include <gtest/gtest.h>

namespace
{

class DlnaVideoInfo : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { dir = new TempDir(); }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
};
TempDir* DlnaVideoInfo::dir = nullptr;

TEST_F(DlnaVideoInfo, ProbesKindsAndFigures)
{
    struct Row
    {
        const char* name;
        const char* args;
        bool video, audio, image;
        const wchar_t* resolution;
        int codecCheck;
    };
    // ac3 audio, h263 video and mpeg4 video tagged DIVX each probe without trouble, but the codec
    // check reports them as unsupported.
    const Row rows[] = {
        {"a.wav", "-f lavfi -i sine=d=2", false, true, false, L"", DLNA_OK},
        {"v.mp4", "-f lavfi -i testsrc=d=2:s=320x240 -f lavfi -i sine=d=2 -c:v libx264 -c:a aac -shortest", true, true,
         false, L"320x240", DLNA_OK},
        {"p.png", "-f lavfi -i testsrc=d=1:s=64x48 -frames:v 1", false, false, true, L"64x48", DLNA_OK},
        {"a.ac3", "-f lavfi -i sine=d=1 -c:a ac3", false, true, false, L"", DLNA_ERR_AUDIO_CODEC},
        {"h.3gp", "-f lavfi -i testsrc=d=1:s=352x288 -c:v h263", true, false, false, L"352x288", DLNA_ERR_VIDEO_CODEC},
        {"d.avi", "-f lavfi -i testsrc=d=1:s=320x240 -c:v mpeg4 -vtag DIVX", true, false, false, L"320x240",
         DLNA_ERR_VIDEO_CODEC},
    };
    for (const Row& row : rows) {
        std::string path = MakeMedia(*dir, row.name, row.args);
        ASSERT_FALSE(path.empty()) << row.name;
        CVideoInfo info;
        // Open returns nonzero on success. The figures are read after Close, so they must stay
        // available once the file is closed.
        ASSERT_NE(info.Open(Wide(path).c_str()), 0) << row.name;
        info.Close();
        EXPECT_EQ(info.isSupportVideo(), row.video) << row.name;
        EXPECT_EQ(info.isSupportAudio(), row.audio) << row.name;
        EXPECT_EQ(info.isSupportImage(), row.image) << row.name;
        EXPECT_EQ(info.GetResolution(), row.resolution) << row.name;
        EXPECT_EQ(info.isCodecSupport(), row.codecCheck) << row.name;
        EXPECT_GT(info.GetFileSize(), 0) << row.name;
        // Paths here carry no backslash, so the name is the whole path.
        EXPECT_EQ(info.GetFileName(), Wide(path)) << row.name;
    }
}

TEST_F(DlnaVideoInfo, AudioFiguresComeFromTheAudioStream)
{
    std::string path = MakeMedia(*dir, "tone.wav", "-f lavfi -i sine=d=3 -ar 8000 -ac 1");
    ASSERT_FALSE(path.empty());
    CVideoInfo info;
    ASSERT_NE(info.Open(Wide(path).c_str()), 0);
    // 3 seconds is 3000 ms. The bit rate is 8000 samples/s × 1 channel × 16 bits = 128000 for
    // ffmpeg's default WAV PCM.
    EXPECT_EQ(info.GetVideoDuration(), 3000);
    EXPECT_EQ(info.GetBitRate(), 128000);
    EXPECT_EQ(info.GetFileExtension(), L"wav");
}

TEST_F(DlnaVideoInfo, MissingOrEmptyFileIsRefused)
{
    CVideoInfo missing;
    // A missing file makes Open return 0, and the codec check then reports the video codec error.
    EXPECT_EQ(missing.Open(Wide(dir->file("none.mp4")).c_str()), 0);
    EXPECT_EQ(missing.isCodecSupport(), DLNA_ERR_VIDEO_CODEC);

    std::string junk = dir->file("junk.mp4");
    {
        // The temporary ofstream is closed at the end of the statement, so the file is complete
        // before Open reads it.
        std::ofstream(junk) << "not a media file";
    }
    CVideoInfo info;
    info.Open(Wide(junk).c_str());
    EXPECT_EQ(info.isCodecSupport(), DLNA_ERR_VIDEO_CODEC);
    EXPECT_EQ(info.GetResolution(), L"");
}

} // namespace
