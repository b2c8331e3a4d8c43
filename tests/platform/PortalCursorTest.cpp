// The pointer of a screen-cast stream's cursor meta block, drawn into frames.
#include "platform/portal/PortalCursor.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{

// A cursor meta block as a compositor writes it: the cursor, then a bitmap
// header, then the pixels (R, G, B, A each) right after it.
struct MetaBlock
{
    // The whole block in one buffer: cursor header, then bitmap header, then width*height*4 pixel
    // bytes, all zeroed before the headers and pixels are written in.
    std::vector<uint8_t> bytes;

    // With width 0 only the cursor header is built, so the block carries a position but no
    // picture. With width above 0, every pixel gets a copy of the four rgba bytes.
    MetaBlock(int x, int y, int hotX, int hotY, int width = 0, int height = 0, uint32_t format = SPA_VIDEO_FORMAT_RGBA,
              const uint8_t rgba[4] = nullptr)
    {
        const size_t pixels = size_t(width) * height * 4;
        bytes.assign(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + pixels, 0);
        spa_meta_cursor cursor{};
        cursor.id = 1;
        cursor.position = {x, y};
        cursor.hotspot = {hotX, hotY};
        // An offset of 0 marks a block without a bitmap. The second part of the first test uses
        // this to move the pointer without sending a new picture.
        cursor.bitmap_offset = width > 0 ? sizeof(spa_meta_cursor) : 0;
        std::memcpy(bytes.data(), &cursor, sizeof(cursor));
        if (width == 0)
            return;
        spa_meta_bitmap bitmap{};
        bitmap.format = format;
        bitmap.size = {uint32_t(width), uint32_t(height)};
        bitmap.stride = width * 4;
        // The pixel offset counts from the start of the bitmap header, so the pixels sit directly
        // after it.
        bitmap.offset = sizeof(spa_meta_bitmap);
        std::memcpy(bytes.data() + sizeof(cursor), &bitmap, sizeof(bitmap));
        for (size_t i = 0; i < pixels; i += 4)
            std::memcpy(bytes.data() + sizeof(cursor) + sizeof(bitmap) + i, rgba, 4);
    }
    spa_meta_cursor* cursor() { return reinterpret_cast<spa_meta_cursor*>(bytes.data()); }
    spa_meta_bitmap* bitmap() { return reinterpret_cast<spa_meta_bitmap*>(bytes.data() + sizeof(spa_meta_cursor)); }
    // Indices run row by row. In a 4x4 picture, index 5 is row 1, column 1.
    uint8_t* pixel(int index) { return bytes.data() + sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + index * 4; }
};

// The surface's bytes are in B, G, R, A order, and every pixel is opaque blue.
PlatformSurface blueSurface(int width, int height)
{
    PlatformSurface surface;
    surface.width = width;
    surface.height = height;
    surface.bytesPerRow = width * 4;
    surface.pixels.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < surface.pixels.size(); i += 4) {
        surface.pixels[i] = 255; // B
        surface.pixels[i + 3] = 255;
    }
    return surface;
}

// B, G, R of one pixel.
std::vector<int> at(const PlatformSurface& s, int x, int y)
{
    // Rows are stepped by bytesPerRow, so a surface with padded rows is still read correctly.
    const uint8_t* p = s.pixels.data() + size_t(y) * s.bytesPerRow + size_t(x) * 4;
    return {p[0], p[1], p[2]};
}

const std::vector<int> kBlue{255, 0, 0}, kRed{0, 0, 255};
const uint8_t kOpaqueRed[4] = {255, 0, 0, 255};

TEST(PortalCursorTest, ThePointerIsDrawnAtItsHotSpotAndFollowsPositionUpdates)
{
    // The position is (10, 10) and the hot spot is (1, 1), so the 4x4 picture's corner lands at
    // (9, 9) and it covers (9..12, 9..12). That is why (8, 8) and (13, 13) stay blue.
    MetaBlock block(10, 10, 1, 1, 4, 4, SPA_VIDEO_FORMAT_RGBA, kOpaqueRed);
    block.pixel(5)[3] = 0; // (1, 1) of the picture is transparent
    PortalCursor cursor;
    ASSERT_TRUE(cursor.update(block.bytes.data(), block.bytes.size()));
    ASSERT_TRUE(cursor.visible());
    PlatformSurface frame = blueSurface(40, 40);
    cursor.composite(frame, 40, 40, 0, 0, 40, 40);
    EXPECT_EQ(kRed, at(frame, 9, 9)); // the picture's corner, one left and up of the hot spot
    EXPECT_EQ(kBlue, at(frame, 10, 10)); // its transparent pixel
    EXPECT_EQ(kRed, at(frame, 12, 12));
    EXPECT_EQ(kBlue, at(frame, 13, 13)); // beyond it
    EXPECT_EQ(kBlue, at(frame, 8, 8));

    // Only the position: the picture is kept.
    MetaBlock moved(30, 5, 0, 0);
    ASSERT_TRUE(cursor.update(moved.bytes.data(), moved.bytes.size()));
    frame = blueSurface(40, 40);
    cursor.composite(frame, 40, 40, 0, 0, 40, 40);
    // The kept picture keeps its hot spot (1, 1) even though this block's hot spot is (0, 0). The
    // corner therefore moves to (30-1, 5-1) = (29, 4).
    EXPECT_EQ(kRed, at(frame, 29, 4));
    EXPECT_EQ(kBlue, at(frame, 9, 9));

    // No new data says nothing.
    moved.cursor()->id = 0;
    EXPECT_FALSE(cursor.update(moved.bytes.data(), moved.bytes.size()));
    EXPECT_TRUE(cursor.visible());

    // A bitmap without an image hides the pointer.
    MetaBlock hidden(30, 5, 0, 0, 1, 1, SPA_VIDEO_FORMAT_RGBA, kOpaqueRed);
    // A bitmap offset of 0 means the bitmap header exists but has no image.
    hidden.bitmap()->offset = 0;
    ASSERT_TRUE(cursor.update(hidden.bytes.data(), hidden.bytes.size()));
    EXPECT_FALSE(cursor.visible());
}

TEST(PortalCursorTest, ThePointerScalesWithTheFrameAndBlendsByItsAlpha)
{
    const uint8_t halfRed[4] = {255, 0, 0, 128};
    // Alpha 128 over opaque blue gives B = 255*(255-128)/255 = 127 and R = 255*128/255 = 128,
    // matching the expected {127, 0, 128}.
    MetaBlock block(4, 4, 0, 0, 2, 2, SPA_VIDEO_FORMAT_RGBA, halfRed);
    PortalCursor cursor;
    ASSERT_TRUE(cursor.update(block.bytes.data(), block.bytes.size()));
    // The source 20x20 fills a 40x40 frame from (0, 0): everything doubles.
    PlatformSurface frame = blueSurface(40, 40);
    // The source is 20x20 and the frame rectangle is 40x40 from (0, 0), so the scale is 2.
    // Position (4, 4) maps to (8, 8), and the 2x2 picture covers (8..11, 8..11).
    cursor.composite(frame, 20, 20, 0, 0, 40, 40);
    EXPECT_EQ((std::vector<int>{127, 0, 128}), at(frame, 8, 8));
    EXPECT_EQ((std::vector<int>{127, 0, 128}), at(frame, 11, 11));
    EXPECT_EQ(kBlue, at(frame, 12, 12));
    EXPECT_EQ(kBlue, at(frame, 7, 7));

    // BGRA pictures keep their colours too.
    const uint8_t blueFirst[4] = {0, 255, 0, 255}; // B, G, R, A: green
    MetaBlock green(0, 0, 0, 0, 1, 1, SPA_VIDEO_FORMAT_BGRA, blueFirst);
    ASSERT_TRUE(cursor.update(green.bytes.data(), green.bytes.size()));
    frame = blueSurface(40, 40);
    cursor.composite(frame, 40, 40, 0, 0, 40, 40);
    EXPECT_EQ((std::vector<int>{0, 255, 0}), at(frame, 0, 0));
}

TEST(PortalCursorTest, MalformedBlocksNeverReadPastTheirEnd)
{
    struct Case
    {
        const char* what;
        std::function<void(MetaBlock&)> spoil;
        size_t cut; // bytes taken off the end
    };
    // Each case spoils a 16x16 block, which holds 1024 pixel bytes. A cut of 1024+10 removes every
    // pixel plus 10 header bytes, and a cut of 4 removes the last pixel. A height of 200 would
    // need 200 rows of 64 bytes, but the block holds only 16.
    const std::vector<Case> cases = {
        {"shorter than a cursor", [](MetaBlock&) {}, 1052},
        {"bitmap header past the end", [](MetaBlock& b) { b.cursor()->bitmap_offset = 100000; }, 0},
        {"bitmap header cut short", [](MetaBlock&) {}, 16 * 16 * 4 + 10},
        {"pixels cut short", [](MetaBlock&) {}, 4},
        {"pixels past the end", [](MetaBlock& b) { b.bitmap()->offset = 100000; }, 0},
        {"stride below a row", [](MetaBlock& b) { b.bitmap()->stride = 4; }, 0},
        {"negative stride", [](MetaBlock& b) { b.bitmap()->stride = -64; }, 0},
        {"too wide", [](MetaBlock& b) { b.bitmap()->size.width = PortalCursor::kMaxSide + 1; }, 0},
        {"too tall for its block", [](MetaBlock& b) { b.bitmap()->size.height = 200; }, 0},
        {"unknown format", [](MetaBlock& b) { b.bitmap()->format = SPA_VIDEO_FORMAT_NV12; }, 0},
    };
    for (const Case& c : cases) {
        MetaBlock block(5, 5, 0, 0, 16, 16, SPA_VIDEO_FORMAT_RGBA, kOpaqueRed);
        c.spoil(block);
        // A cut larger than the block clamps the size to zero instead of wrapping around.
        const size_t size = block.bytes.size() > c.cut ? block.bytes.size() - c.cut : 0;
        // The copy ends exactly at the block's size, so any read past it leaves the allocation and
        // AddressSanitizer reports it.
        std::vector<uint8_t> exact(block.bytes.begin(), block.bytes.begin() + long(size)); // ASan sees the end
        PortalCursor cursor;
        // The return value is ignored here; each case only requires that the pointer ends up
        // hidden.
        cursor.update(exact.data(), exact.size());
        EXPECT_FALSE(cursor.visible()) << c.what;
    }
}

} // namespace
