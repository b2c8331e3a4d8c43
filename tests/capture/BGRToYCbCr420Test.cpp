#include "capture/BGRToYCbCr420.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
using Converter = int (*)(const Ipp8u*, int, Ipp8u* [3], const int[3], IppiSize);

// One BGRA image and three planes, pre-filled with a marker so that bytes the
// conversion must not touch can be checked.
struct Picture
{
    Picture(int w, int h, int pad = 0)
        : width(w), height(h), srcStep(w * 4 + pad), src(size_t(srcStep) * h, 0), y(size_t(w + pad) * h, kMarker),
          cb(size_t((w + pad) / 2 + 1) * (h / 2 + 1), kMarker), cr(cb.size(), kMarker)
    {
        steps[0] = w + pad;
        steps[1] = steps[2] = (w + pad) / 2 + 1;
        planes[0] = y.data();
        planes[1] = cb.data();
        planes[2] = cr.data();
    }
    void set(int x, int yy, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 0)
    {
        uint8_t* p = &src[size_t(yy) * srcStep + x * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
    int convert(Converter f) { return f(src.data(), srcStep, planes, steps, {width, height}); }
    uint8_t Y(int x, int yy) const { return y[size_t(yy) * steps[0] + x]; }
    uint8_t Cb(int x, int yy) const { return cb[size_t(yy) * steps[1] + x]; }
    uint8_t Cr(int x, int yy) const { return cr[size_t(yy) * steps[2] + x]; }

    static constexpr uint8_t kMarker = 0xA5;
    int width, height, srcStep;
    std::vector<uint8_t> src, y, cb, cr;
    Ipp8u* planes[3];
    int steps[3];
};

struct Golden
{
    uint8_t b, g, r;
    uint8_t y, cb, cr;
};
} // namespace

TEST(BGRToYCbCr420Test, GoldenColoursOfOneBlock)
{
    const Golden table[] = {
        {0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 128, 128}, {0, 0, 255, 82, 90, 240},   {255, 0, 0, 41, 240, 110},
        {0, 255, 0, 145, 54, 34}, {128, 128, 128, 126, 128, 128}, {10, 200, 90, 141, 61, 93},
    };
    for (const Golden& c : table) {
        // The alpha byte must not matter: one pixel opaque, one clear, two odd.
        Picture pic(2, 2);
        pic.set(0, 0, c.b, c.g, c.r, 255);
        pic.set(1, 0, c.b, c.g, c.r, 0);
        pic.set(0, 1, c.b, c.g, c.r, 17);
        pic.set(1, 1, c.b, c.g, c.r, 200);
        ASSERT_EQ(pic.convert(ycbcr::convertExact), ippStsNoErr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pic.Y(i % 2, i / 2), c.y) << int(c.b) << "," << int(c.g) << "," << int(c.r);
        EXPECT_EQ(pic.Cb(0, 0), c.cb) << int(c.b) << "," << int(c.g) << "," << int(c.r);
        EXPECT_EQ(pic.Cr(0, 0), c.cr) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    }
}

TEST(BGRToYCbCr420Test, ChromaAveragesTheBlock)
{
    Picture pic(2, 2);
    pic.set(0, 0, 0, 0, 255); // red
    pic.set(1, 0, 255, 0, 0); // blue
    pic.set(0, 1, 0, 255, 0); // green
    pic.set(1, 1, 255, 255, 255); // white
    ASSERT_EQ(pic.convert(ycbcr::convertExact), ippStsNoErr);
    EXPECT_EQ(pic.Y(0, 0), 82);
    EXPECT_EQ(pic.Y(1, 0), 41);
    EXPECT_EQ(pic.Y(0, 1), 145);
    EXPECT_EQ(pic.Y(1, 1), 235);
    // Sums 510 each: the grey of the block's average.
    EXPECT_EQ(pic.Cb(0, 0), 128);
    EXPECT_EQ(pic.Cr(0, 0), 128);
}

TEST(BGRToYCbCr420Test, OddSizesLeaveTheLastColumnOrRow)
{
    struct Case
    {
        int w, h, status;
    };
    for (const Case c : {Case{3, 2, ippStsDoubleSize}, Case{2, 3, ippStsDoubleSize}, Case{5, 5, ippStsDoubleSize},
                         Case{4, 4, ippStsNoErr}}) {
        for (Converter f : {ycbcr::convertExact, &ippiBGRToYCbCr420_8u_AC4P3R}) {
            Picture pic(c.w, c.h);
            for (int yy = 0; yy < c.h; ++yy)
                for (int x = 0; x < c.w; ++x)
                    pic.set(x, yy, 255, 255, 255);
            ASSERT_EQ(pic.convert(f), c.status) << c.w << "x" << c.h;
            for (int yy = 0; yy < c.h; ++yy)
                for (int x = 0; x < c.w; ++x) {
                    const bool converted = x < c.w / 2 * 2 && yy < c.h / 2 * 2;
                    EXPECT_EQ(pic.Y(x, yy), converted ? 235 : Picture::kMarker) << x << "," << yy;
                }
            EXPECT_EQ(pic.Cb(c.w / 2, 0), Picture::kMarker) << "no chroma past the last block";
            EXPECT_EQ(pic.Cb(0, c.h / 2), Picture::kMarker);
        }
    }
}

TEST(BGRToYCbCr420Test, RejectsBadArgumentsWithoutWriting)
{
    for (Converter f : {ycbcr::convertExact, &ippiBGRToYCbCr420_8u_AC4P3R}) {
        Picture pic(4, 4);
        EXPECT_EQ(f(pic.src.data(), 16, pic.planes, pic.steps, {1, 4}), ippStsSizeErr);
        EXPECT_EQ(f(pic.src.data(), 16, pic.planes, pic.steps, {4, 1}), ippStsSizeErr);
        EXPECT_EQ(f(pic.src.data(), 16, pic.planes, pic.steps, {-4, 4}), ippStsSizeErr);
        EXPECT_EQ(f(nullptr, 16, pic.planes, pic.steps, {4, 4}), ippStsNullPtrErr);
        EXPECT_EQ(f(pic.src.data(), 16, nullptr, pic.steps, {4, 4}), ippStsNullPtrErr);
        Ipp8u* withNull[3] = {pic.planes[0], nullptr, pic.planes[2]};
        EXPECT_EQ(f(pic.src.data(), 16, withNull, pic.steps, {4, 4}), ippStsNullPtrErr);
        // A null pointer is reported before a bad size.
        EXPECT_EQ(f(nullptr, 16, pic.planes, pic.steps, {1, 1}), ippStsNullPtrErr);
        for (uint8_t v : pic.y)
            ASSERT_EQ(v, Picture::kMarker);
        for (uint8_t v : pic.cb)
            ASSERT_EQ(v, Picture::kMarker);
    }
}

// The vector path against the exact arithmetic: widths that leave every
// kind of tail, a padded row step, random content.
TEST(BGRToYCbCr420Test, VectorPathStaysWithinOneLevel)
{
    if (!ycbcr::haveAvx2())
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 rng(42);
    for (int w : {2, 31, 32, 33, 64, 66, 95, 1280}) {
        for (int pad : {0, 12}) {
            const int h = 6;
            Picture exact(w, h, pad), fast(w, h, pad);
            for (auto& v : exact.src)
                v = uint8_t(rng());
            fast.src = exact.src;
            ASSERT_EQ(exact.convert(ycbcr::convertExact), fast.convert(ycbcr::convertAvx2));
            for (size_t i = 0; i < exact.y.size(); ++i)
                ASSERT_LE(std::abs(exact.y[i] - fast.y[i]), 1) << "w=" << w << " i=" << i;
            for (size_t i = 0; i < exact.cb.size(); ++i) {
                ASSERT_LE(std::abs(exact.cb[i] - fast.cb[i]), 1) << "w=" << w << " i=" << i;
                ASSERT_LE(std::abs(exact.cr[i] - fast.cr[i]), 1) << "w=" << w << " i=" << i;
            }
        }
    }
}

// Every colour through the vector path's luma, and many block sums through
// its chroma: pixel (x, y) of a 4096 x 4096 image has colour x + 4096 y.
TEST(BGRToYCbCr420Test, VectorPathCoversEveryColour)
{
    if (!ycbcr::haveAvx2())
        GTEST_SKIP() << "this processor has no AVX2";
    const int side = 4096;
    Picture exact(side, side), fast(side, side);
    for (int yy = 0; yy < side; ++yy)
        for (int x = 0; x < side; ++x) {
            const uint32_t c = uint32_t(x) + uint32_t(yy) * side;
            exact.set(x, yy, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
        }
    fast.src = exact.src;
    exact.convert(ycbcr::convertExact);
    fast.convert(ycbcr::convertAvx2);
    int maxY = 0, maxC = 0;
    for (size_t i = 0; i < exact.y.size(); ++i)
        maxY = std::max(maxY, std::abs(exact.y[i] - fast.y[i]));
    for (size_t i = 0; i < exact.cb.size(); ++i)
        maxC = std::max({maxC, std::abs(exact.cb[i] - fast.cb[i]), std::abs(exact.cr[i] - fast.cr[i])});
    EXPECT_LE(maxY, 1);
    EXPECT_LE(maxC, 1);
}

// Against the real-valued BT.601 studio-range formulas: a table of colours
// (primaries, greys, mid-tones) and random 2 x 2 blocks, through the exact
// path and the dispatched one. Every value within one level, and the chroma
// rounded to nearest: its mean error over many blocks near zero, not the
// -3/8 of a rounding that adds only 1/8 before the shift.
TEST(BGRToYCbCr420Test, ErrorAgainstRealBt601IsSmallAndUnbiased)
{
    struct Colour
    {
        uint8_t b, g, r;
    };
    std::vector<Colour> colours = {{0, 0, 0},     {255, 255, 255}, {0, 0, 255},   {0, 255, 0},     {255, 0, 0},
                                   {0, 255, 255}, {255, 0, 255},   {255, 255, 0}, {128, 128, 128}, {1, 2, 3},
                                   {10, 200, 90}, {37, 99, 201},   {250, 128, 5}, {64, 64, 192}};
    std::mt19937 rng(2024);
    while (colours.size() < 4000)
        colours.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});

    for (Converter f : {ycbcr::convertExact, &ippiBGRToYCbCr420_8u_AC4P3R}) {
        // One 2 x 2 block per colour pair: the upper row one colour, the lower the next.
        const int blocks = int(colours.size()) / 2;
        Picture pic(2 * blocks, 2);
        for (int i = 0; i < blocks; ++i) {
            const Colour& a = colours[size_t(2 * i)];
            const Colour& c = colours[size_t(2 * i + 1)];
            pic.set(2 * i, 0, a.b, a.g, a.r);
            pic.set(2 * i + 1, 0, a.b, a.g, a.r);
            pic.set(2 * i, 1, c.b, c.g, c.r);
            pic.set(2 * i + 1, 1, c.b, c.g, c.r);
        }
        ASSERT_EQ(pic.convert(f), ippStsNoErr);
        double worst = 0, cbSum = 0, crSum = 0, ySum = 0;
        for (int i = 0; i < blocks; ++i) {
            double b = 0, g = 0, r = 0;
            for (int row = 0; row < 2; ++row) {
                const Colour& c = colours[size_t(2 * i + row)];
                const double y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
                const double error = pic.Y(2 * i, row) - y;
                worst = std::max(worst, std::fabs(error));
                ySum += error;
                b += c.b / 2.0, g += c.g / 2.0, r += c.r / 2.0;
            }
            const double cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
            const double cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
            worst = std::max({worst, std::fabs(pic.Cb(i, 0) - cb), std::fabs(pic.Cr(i, 0) - cr)});
            cbSum += pic.Cb(i, 0) - cb;
            crSum += pic.Cr(i, 0) - cr;
        }
        EXPECT_LE(worst, 1.0);
        EXPECT_LT(std::fabs(cbSum / blocks), 0.1) << "Cb bias";
        EXPECT_LT(std::fabs(crSum / blocks), 0.1) << "Cr bias";
        EXPECT_LT(std::fabs(ySum / (2 * blocks)), 0.1) << "Y bias";
    }
}
