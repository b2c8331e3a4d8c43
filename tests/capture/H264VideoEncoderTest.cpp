#include "../support/DecodedVideo.h"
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

// The picture is kept between frames: a frame that says which rows changed
// since the one before has only those converted again, a larger source is
// converted at its size and scaled on the planes, and a frame whose base is
// not the kept picture is converted whole.
TEST_F(H264VideoEncoderTest, ConvertsOnlyTheChangedRowsOfTheKeptPicture)
{
    struct Step
    {
        const char* what;
        int source; // source side multiplier: 1 unscaled, 2 scaled down by half
        int shown; // the pattern the source shows (rows 96-143 of pattern 2 on 1 when 12)
        uint64_t id, basedOn; // the changes' numbers
        std::vector<std::pair<int, int>> rows;
        int expected; // the picture the receiver should see
    };
    constexpr int w = 320, h = 240;
    auto picture = [](int shown, int sw, int sh) {
        if (shown != 12)
            return patternFrame(shown, sw, sh);
        std::vector<unsigned char> mixed = patternFrame(1, sw, sh);
        const std::vector<unsigned char> two = patternFrame(2, sw, sh);
        const size_t row = size_t(sw) * 4;
        std::copy(two.begin() + long(row * sh * 2 / 5), two.begin() + long(row * sh * 3 / 5),
                  mixed.begin() + long(row * sh * 2 / 5));
        return mixed;
    };
    const Step steps[] = {
        {"first picture, whole", 1, 1, 1, 0, {}, 1},
        {"a band changed", 1, 12, 2, 1, {{h * 2 / 5 + 1, h * 3 / 5}}, 12},
        {"rows said unchanged are kept", 1, 2, 3, 2, {}, 12},
        {"an unknown base converts all", 1, 2, 4, 99, {}, 2},
        {"a larger source is scaled", 2, 1, 5, 0, {}, 1},
        {"a band of a scaled source", 2, 12, 6, 5, {{2 * h * 2 / 5, 2 * h * 3 / 5}}, 12},
    };
    std::string stream;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int sw = w * s.source, sh = h * s.source;
        std::vector<unsigned char> frame = picture(s.shown, sw, sh);
        FrameChanges changes;
        changes.id = s.id;
        changes.basedOn = s.basedOn;
        for (const auto& r : s.rows)
            changes.addRows(r.first, r.second);
        encoder.mpSetSource(sw, sh, &changes);
        std::vector<unsigned char> out(size_t(w) * h * 4);
        unsigned int size = unsigned(frame.size());
        int width = w, height = h;
        VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
        ASSERT_TRUE(encoder.mpEncodeFrame(frame.data(), out.data(), unsigned(out.size()), &size, width, height, type));
        stream.append(reinterpret_cast<const char*>(out.data()), size);
        const std::vector<unsigned char> decoded = lastDecodedPicture(stream, w, h, QStringLiteral("bgra"));
        ASSERT_FALSE(decoded.empty());
        // A source twice the size shows what its 2 x 2 blocks average to.
        const std::vector<unsigned char> full = picture(s.expected, sw, sh);
        std::vector<unsigned char> expected(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < s.source; ++dy)
                        for (int dx = 0; dx < s.source; ++dx)
                            sum += full[(size_t(y * s.source + dy) * sw + size_t(x * s.source + dx)) * 4 + c];
                    expected[(size_t(y) * w + x) * 4 + c] = uint8_t(sum / (s.source * s.source));
                }
        EXPECT_GE(psnr(decoded.data(), expected.data(), size_t(w) * h), 30.0);
    }
}

TEST_F(H264VideoEncoderTest, ASourceTooSmallForItsSizeIsRefused)
{
    std::vector<unsigned char> frame = patternFrame(1, 64, 48);
    std::vector<unsigned char> out(64 * 48 * 4);
    encoder.mpSetSource(128, 96, nullptr);
    unsigned int size = unsigned(frame.size());
    int width = 64, height = 48;
    VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
    EXPECT_FALSE(encoder.mpEncodeFrame(frame.data(), out.data(), unsigned(out.size()), &size, width, height, type));
    EXPECT_EQ(size, 0u);
}

// x264 is told which macroblock rows a frame leaves unchanged: a changed band
// off the macroblock grid, scaled down or up, must show in full, and the
// following frame with no changed rows must keep it.
TEST_F(H264VideoEncoderTest, ChangedRowsShowWhereTheUnchangedOnesAreSkipped)
{
    struct Case
    {
        const char* what;
        int sw, sh; // source size; the picture is 320 x 240
        int first, end; // source rows that change
    };
    constexpr int w = 320, h = 240;
    const Case cases[] = {
        {"unscaled, off the grid", 320, 240, 107, 123},
        {"unscaled, the last rows", 320, 240, 229, 240},
        {"scaled down by two thirds", 480, 360, 161, 184},
        {"scaled up", 240, 180, 81, 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> before = patternFrame(1, c.sw, c.sh);
        std::vector<unsigned char> after = before;
        // Inverted colours: far from the old rows, and nothing x264 could
        // mistake for motion.
        const size_t row = size_t(c.sw) * 4;
        for (size_t i = row * size_t(c.first); i < row * size_t(c.end); ++i)
            if (i % 4 != 3)
                after[i] = uint8_t(255 - after[i]);
        // The same frames converted and analysed whole, for reference.
        H264VideoEncoder partial, whole;
        std::string partialStream, wholeStream;
        auto feed = [&](H264VideoEncoder& encoder, std::string& stream, std::vector<unsigned char>& frame,
                        const FrameChanges* changes) {
            encoder.mpSetSource(c.sw, c.sh, changes);
            std::vector<unsigned char> out(size_t(w) * h * 4);
            unsigned int size = unsigned(frame.size());
            int width = w, height = h;
            VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
            ASSERT_TRUE(
                encoder.mpEncodeFrame(frame.data(), out.data(), unsigned(out.size()), &size, width, height, type));
            stream.append(reinterpret_cast<const char*>(out.data()), size);
        };
        // A few still frames first: x264 skips a row only where its
        // reference was coded no coarser than the picture at hand.
        const int still = 6;
        uint64_t id = 2000;
        for (int i = 0; i < still + 2; ++i) {
            FrameChanges changes;
            changes.id = ++id;
            changes.basedOn = i == 0 ? 0 : id - 1;
            if (i == still)
                changes.addRows(c.first, c.end);
            std::vector<unsigned char>& frame = i < still ? before : after;
            feed(partial, partialStream, frame, &changes);
            feed(whole, wholeStream, frame, nullptr);
            if (i < still)
                continue;
            SCOPED_TRACE(i == still ? "the changed frame" : "the one after");
            const auto got = lastDecodedPicture(partialStream, w, h, QStringLiteral("bgra"));
            const auto expected = lastDecodedPicture(wholeStream, w, h, QStringLiteral("bgra"));
            ASSERT_FALSE(got.empty());
            ASSERT_FALSE(expected.empty());
            EXPECT_GE(psnr(got.data(), expected.data(), size_t(w) * h), 30.0);
            // The band alone, where a skipped row would show the old rows.
            const int top = c.first * h / c.sh, bottom = c.end * h / c.sh;
            const size_t offset = size_t(top) * w * 4;
            EXPECT_GE(psnr(got.data() + offset, expected.data() + offset, size_t(bottom - top) * w), 30.0);
        }
    }
}
