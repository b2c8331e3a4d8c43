/*
 * Tests JpegEncoder on BGRA gradient frames, checking the output size, the frame type, the decoded
 * picture and the handling of an output buffer that is too small. The encode helper fills the
 * output with 0xEE so untouched bytes can be detected. It passes the source byte count in through
 * size and the wanted box through width and height, which the encoder overwrites with the bytes
 * written and the size produced. Results are checked by decoding with Qt and against a reference
 * JPEG that Qt makes.
 */
#include "capture/JpegEncoder.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Blue rises with x, green with y, red is fixed at 128 and alpha at 255; for w = 320, pixel x =
// 160 has blue 127.
std::vector<unsigned char> gradient(int w, int h)
{
    std::vector<unsigned char> bgra(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &bgra[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = 128, p[3] = 255;
        }
    return bgra;
}

struct Encoded
{
    bool ok;
    unsigned int size;
    int width, height;
    VideoEncoder::FrameType type;
    std::vector<unsigned char> bytes;
};

// The type goes in as FRAME_KEY, so the tests can see the encoder replace it with FRAME_ORDINARY.
Encoded encode(JpegEncoder& encoder, std::vector<unsigned char> source, unsigned int sourceBytes, int wantW, int wantH,
               unsigned int capacity = 1 << 22)
{
    Encoded e{};
    e.bytes.assign(capacity, 0xEE);
    e.size = sourceBytes;
    e.width = wantW;
    e.height = wantH;
    e.type = VideoEncoder::FRAME_KEY;
    e.ok = encoder.mpEncodeFrame(source.data(), e.bytes.data(), capacity, &e.size, e.width, e.height, e.type);
    return e;
}
} // namespace

TEST(JpegEncoderTest, FitsTheWantedBoxKeepingTheAspectRatio)
{
    struct Case
    {
        int srcW, srcH, wantW, wantH, outW, outH;
    };
    // The aspect ratio is kept inside the box. 1920 x 1080 into 400 x 300 is bound by width,
    // giving 400 x 225; a 1 x 1 box, or a non-positive one, is raised to a 16-wide minimum, giving
    // 16 x 9.
    const Case cases[] = {
        {1920, 1080, 400, 300, 400, 225}, // the thumbnail box
        {1920, 1080, 1920, 1080, 1920, 1080}, // unchanged
        {640, 480, 100, 400, 100, 75},        {1920, 1080, 1, 1, 16, 9}, // clamped up to 16 x 16
        {1920, 1080, 8000, 8000, 1920, 1080}, // clamped down to the source
        {1920, 1080, -5, 0, 16, 9},
    };
    for (const Case& c : cases) {
        JpegEncoder encoder;
        encoder.mpInitEncoder(c.srcW, c.srcH);
        const auto source = gradient(c.srcW, c.srcH);
        const Encoded e = encode(encoder, source, unsigned(source.size()), c.wantW, c.wantH);
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.width, c.outW) << c.wantW << "x" << c.wantH;
        EXPECT_EQ(e.height, c.outH) << c.wantW << "x" << c.wantH;
        EXPECT_EQ(e.type, VideoEncoder::FRAME_ORDINARY);
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(e.bytes.data(), int(e.size), "JPEG"));
        EXPECT_EQ(decoded.size(), QSize(c.outW, c.outH));
    }
}

TEST(JpegEncoderTest, UsesQuality80AndNearestPixelScaling)
{
    JpegEncoder encoder;
    encoder.mpInitEncoder(1920, 1080);
    const auto source = gradient(1920, 1080);
    const Encoded e = encode(encoder, source, unsigned(source.size()), 400, 300);
    ASSERT_TRUE(e.ok);

    // The same bytes viewed as Format_RGB32 are scaled with nearest-pixel sampling and saved at
    // quality 80, and the encoder's output must match this byte for byte.
    QImage image(source.data(), 1920, 1080, QImage::Format_RGB32);
    QByteArray expected;
    QBuffer buffer(&expected);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(400, 300, Qt::KeepAspectRatio, Qt::FastTransformation).save(&buffer, "JPEG", 80);
    ASSERT_EQ(e.size, unsigned(expected.size()));
    EXPECT_EQ(std::memcmp(e.bytes.data(), expected.constData(), e.size), 0);
}

TEST(JpegEncoderTest, ReadsNoMoreThanTheSourceSize)
{
    JpegEncoder encoder;
    encoder.mpInitEncoder(64, 48);
    // The source buffer is exactly one frame; a larger count must not read past it.
    const auto source = gradient(64, 48);
    // The count claims four frames while the buffer holds one; encoding must still succeed.
    const Encoded big = encode(encoder, source, unsigned(source.size()) * 4, 64, 48);
    ASSERT_TRUE(big.ok);

    // A short count leaves the rest of the picture black.
    const Encoded half = encode(encoder, source, unsigned(source.size()) / 2, 64, 48);
    ASSERT_TRUE(half.ok);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(half.bytes.data(), int(half.size), "JPEG"));
    EXPECT_LT(qGray(decoded.pixel(32, 44)), 16);
    EXPECT_GT(qGray(decoded.pixel(32, 4)), 40);
}

TEST(JpegEncoderTest, DropsAPictureThatDoesNotFit)
{
    JpegEncoder encoder;
    encoder.mpInitEncoder(320, 240);
    const auto source = gradient(320, 240);
    // 100 bytes cannot hold the JPEG, so the call fails, reports size 0 and leaves every byte at
    // 0xEE.
    const Encoded e = encode(encoder, source, unsigned(source.size()), 320, 240, 100);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.size, 0u);
    for (unsigned char b : e.bytes)
        ASSERT_EQ(b, 0xEE) << "nothing written";

    // An encoder never given mpInitEncoder refuses to encode.
    JpegEncoder uninitialised;
    const Encoded none = encode(uninitialised, source, unsigned(source.size()), 320, 240);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.size, 0u);
}
