/*
 * Keeps the pointer's position, hotspot and picture from PipeWire cursor metadata and draws it
 * into frames. update() reads one meta block, converts a new bitmap to BGRA and reports whether
 * anything changed; composite() scales the stored picture by the frame's scale and alpha-blends it
 * into the placed picture region only.
 */
#include "platform/portal/PortalCursor.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Ties metaSize to the SPA layout: with no pixels it is exactly the cursor header plus the bitmap
// header.
static_assert(PortalCursor::metaSize(0) == sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap),
              "the meta block starts with the cursor and its bitmap header");

namespace
{
// Where B, G, R and A sit in one pixel of each accepted format.
bool channels(uint32_t format, int& b, int& g, int& r, int& a)
{
    // Any other format returns false, and update() then keeps the old picture.
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRA:
        b = 0, g = 1, r = 2, a = 3;
        return true;
    case SPA_VIDEO_FORMAT_RGBA:
        r = 0, g = 1, b = 2, a = 3;
        return true;
    case SPA_VIDEO_FORMAT_ARGB:
        a = 0, r = 1, g = 2, b = 3;
        return true;
    case SPA_VIDEO_FORMAT_ABGR:
        a = 0, b = 1, g = 2, r = 3;
        return true;
    default:
        return false;
    }
}
} // namespace

bool PortalCursor::update(const void* meta, size_t size)
{
    if (!meta || size < sizeof(spa_meta_cursor))
        return false;
    spa_meta_cursor cursor;
    std::memcpy(&cursor, meta, sizeof(cursor));
    // An id of 0 means the block carries no update, so the state stays as it was.
    if (cursor.id == 0)
        return false; // nothing new
    bool changed = !m_visible || cursor.position.x != m_x || cursor.position.y != m_y;
    m_visible = true;
    m_x = cursor.position.x;
    m_y = cursor.position.y;
    // A bitmap offset that is missing or leaves no room for its header keeps the old picture; only
    // a position change is reported.
    if (cursor.bitmap_offset < sizeof(spa_meta_cursor) || cursor.bitmap_offset > size ||
        size - cursor.bitmap_offset < sizeof(spa_meta_bitmap))
        return changed;
    const uint8_t* bitmapAt = static_cast<const uint8_t*>(meta) + cursor.bitmap_offset;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, bitmapAt, sizeof(bitmap));
    if (bitmap.format == 0)
        return changed; // the same picture as before
    if (bitmap.offset == 0 || bitmap.size.width == 0 || bitmap.size.height == 0) {
        // No picture: the pointer is hidden.
        m_width = m_height = 0;
        m_bgra.clear();
        return true;
    }
    int b = 0, g = 0, r = 0, a = 0;
    const size_t width = bitmap.size.width, height = bitmap.size.height;
    const size_t available = size - cursor.bitmap_offset;
    // The bitmap must fit the block: for 64x64 with stride 256, the bytes after bitmap.offset must
    // number at least 256 × 63 + 256 = 16384.
    if (!channels(bitmap.format, b, g, r, a) || width > kMaxSide || height > kMaxSide || bitmap.stride < 0 ||
        size_t(bitmap.stride) < width * 4 || bitmap.offset > available ||
        (available - bitmap.offset) < size_t(bitmap.stride) * (height - 1) + width * 4)
        return changed;
    const uint8_t* pixels = bitmapAt + bitmap.offset;
    m_width = int(width);
    m_height = int(height);
    m_hotX = cursor.hotspot.x;
    m_hotY = cursor.hotspot.y;
    m_bgra.resize(width * height * 4);
    // Each pixel is reordered into B, G, R, A using the offsets from channels().
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* in = pixels + row * size_t(bitmap.stride);
        uint8_t* out = m_bgra.data() + row * width * 4;
        for (size_t col = 0; col < width; ++col, in += 4, out += 4) {
            out[0] = in[b];
            out[1] = in[g];
            out[2] = in[r];
            out[3] = in[a];
        }
    }
    return true;
}

// Scales by the ratio of the placed size to the source size: with 1920x1080 placed as 960x540 at
// 0,0, a pointer at 100,50 with hotspot 4,4 starts at 48,23, and a 32x32 picture is drawn at
// 16x16.
void PortalCursor::composite(PlatformSurface& surface, int sourceWidth, int sourceHeight, int dstX, int dstY,
                             int dstWidth, int dstHeight) const
{
    if (!visible() || sourceWidth <= 0 || sourceHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    const double sx = double(dstWidth) / sourceWidth, sy = double(dstHeight) / sourceHeight;
    const int left = dstX + int(std::floor((m_x - m_hotX) * sx));
    const int top = dstY + int(std::floor((m_y - m_hotY) * sy));
    const int width = std::max(1, int(std::lround(m_width * sx)));
    const int height = std::max(1, int(std::lround(m_height * sy)));
    // Only inside the picture: the bars beside a kept aspect ratio stay black.
    const int x0 = std::max(left, dstX), x1 = std::min(left + width, std::min(dstX + dstWidth, surface.width));
    const int y0 = std::max(top, dstY), y1 = std::min(top + height, std::min(dstY + dstHeight, surface.height));
    for (int y = y0; y < y1; ++y) {
        // Nearest-neighbour lookup back into the stored bitmap, clamped to its last row and
        // column.
        const int v = std::min(m_height - 1, (y - top) * m_height / height);
        uint8_t* row = surface.pixels.data() + size_t(y) * size_t(surface.bytesPerRow);
        for (int x = x0; x < x1; ++x) {
            const int u = std::min(m_width - 1, (x - left) * m_width / width);
            const uint8_t* in = m_bgra.data() + (size_t(v) * size_t(m_width) + size_t(u)) * 4;
            uint8_t* out = row + size_t(x) * 4;
            // Blends with rounding: alpha 128 of a 255 channel over black gives (255 × 128 + 127)
            // / 255 = 128.
            const unsigned alpha = in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t((in[c] * alpha + out[c] * (255 - alpha) + 127) / 255);
            out[3] = 0xff;
        }
    }
}
