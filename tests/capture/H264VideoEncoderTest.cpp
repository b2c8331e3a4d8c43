#include "H264TestSupport.h"
#include "capture/H264VideoEncoder.h"

#include <gtest/gtest.h>

using namespace h264test;

namespace
{
struct Result
{
    bool ok;
    unsigned int size;
    VideoEncoder::FrameType type;
    std::vector<int> nals;
};

class H264VideoEncoderTest : public ::testing::Test
{
protected:
    Result encode(int n, int w, int h, VideoEncoder::FrameType ask = VideoEncoder::FRAME_ORDINARY,
                  unsigned int capacity = 0)
    {
        const auto frame = patternFrame(n, w, h);
        std::vector<unsigned char> out(size_t(w) * h * 4);
        Result r{};
        r.size = 12345;
        r.type = ask;
        int width = w, height = h;
        r.ok = encoder.mpEncodeFrame(const_cast<unsigned char*>(frame.data()), out.data(),
                                     capacity ? capacity : unsigned(out.size()), &r.size, width, height, r.type);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        if (r.ok)
            r.nals = nalTypes(out.data(), r.size);
        return r;
    }

    H264VideoEncoder encoder;
};
} // namespace

TEST_F(H264VideoEncoderTest, FirstRequestedAndResizedPicturesAreIdr)
{
    const Result first = encode(0, 320, 240);
    ASSERT_TRUE(first.ok);
    ASSERT_GT(first.size, 0u);
    EXPECT_EQ(first.type, VideoEncoder::FRAME_KEY);
    ASSERT_GE(first.nals.size(), 3u);
    EXPECT_EQ(first.nals[0] == kNalSps || first.nals[1] == kNalSps, true) << "parameter sets lead";
    EXPECT_TRUE(contains(first.nals, kNalPps));
    EXPECT_TRUE(contains(first.nals, kNalIdr));

    for (int n = 1; n < 8; ++n) {
        const Result r = encode(n, 320, 240);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.type, VideoEncoder::FRAME_PREDICTED) << n;
        EXPECT_FALSE(contains(r.nals, kNalIdr)) << n;
    }
    const Result asked = encode(8, 320, 240, VideoEncoder::FRAME_KEY);
    ASSERT_TRUE(asked.ok);
    EXPECT_EQ(asked.type, VideoEncoder::FRAME_KEY);
    EXPECT_TRUE(contains(asked.nals, kNalIdr));
    EXPECT_TRUE(contains(asked.nals, kNalSps));
    EXPECT_EQ(encode(9, 320, 240).type, VideoEncoder::FRAME_PREDICTED);

    const Result resized = encode(10, 160, 120);
    ASSERT_TRUE(resized.ok);
    EXPECT_EQ(resized.type, VideoEncoder::FRAME_KEY);
    EXPECT_TRUE(contains(resized.nals, kNalSps));
    EXPECT_TRUE(contains(resized.nals, kNalIdr));
}

TEST_F(H264VideoEncoderTest, FadeInForcesFiveIntraPicturesInTheObjectsLife)
{
    encoder.mpSetFadeIn(true);
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(encode(n, 160, 120).type, VideoEncoder::FRAME_KEY) << n;
    EXPECT_EQ(encode(5, 160, 120).type, VideoEncoder::FRAME_PREDICTED);
    // Neither a re-initialisation nor switching fade-in off and on restarts it.
    encoder.mpRestartEncoder();
    encoder.mpSetFadeIn(false);
    encoder.mpSetFadeIn(true);
    EXPECT_EQ(encode(6, 160, 120).type, VideoEncoder::FRAME_KEY) << "a new encoder starts with IDR";
    EXPECT_EQ(encode(7, 160, 120).type, VideoEncoder::FRAME_PREDICTED);
}

TEST_F(H264VideoEncoderTest, FailuresReportNothingToSend)
{
    // 4:2:0 pictures of odd size are refused.
    Result odd = encode(0, 101, 75);
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.size, 0u);
    EXPECT_FALSE(encoder.isInitialized());

    // A picture larger than the buffer is dropped, not written past it.
    Result tight = encode(1, 320, 240, VideoEncoder::FRAME_ORDINARY, 64);
    EXPECT_FALSE(tight.ok);
    EXPECT_EQ(tight.size, 0u);
    // The next frame with room encodes again, standing alone since the
    // receiver never got the dropped one.
    Result next = encode(2, 320, 240);
    EXPECT_TRUE(next.ok);
    EXPECT_GT(next.size, 0u);
    EXPECT_EQ(next.type, VideoEncoder::FRAME_KEY);
    EXPECT_TRUE(contains(next.nals, kNalIdr));
    EXPECT_EQ(encode(3, 320, 240).type, VideoEncoder::FRAME_PREDICTED);

    unsigned int size = 7;
    int w = 320, h = 240;
    VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
    unsigned char out[16];
    EXPECT_FALSE(encoder.mpEncodeFrame(nullptr, out, sizeof out, &size, w, h, type));
    EXPECT_EQ(size, 0u);
}

TEST_F(H264VideoEncoderTest, SettingsThatReinitialiseAndThoseThatDoNot)
{
    encoder.mpCloseEncoder(); // never initialised: harmless
    ASSERT_EQ(encode(0, 160, 120).type, VideoEncoder::FRAME_KEY);
    encoder.mpSetTargetBitrate(H264VideoEncoder::kDefaultBitrate); // same value: nothing
    EXPECT_EQ(encode(1, 160, 120).type, VideoEncoder::FRAME_PREDICTED);
    encoder.mpSetTargetBitrate(2000); // reconfigures the running encoder
    EXPECT_TRUE(encoder.isInitialized());
    EXPECT_EQ(encode(2, 160, 120).type, VideoEncoder::FRAME_PREDICTED);

    encoder.mpEnableEncodingStatistics(true);
    EXPECT_FALSE(encoder.isInitialized());
    EXPECT_EQ(encode(3, 160, 120).type, VideoEncoder::FRAME_KEY);
    EXPECT_EQ(encode(4, 160, 120).type, VideoEncoder::FRAME_PREDICTED);

    encoder.mpCloseEncoder();
    encoder.mpCloseEncoder();
    EXPECT_FALSE(encoder.isInitialized());
}
