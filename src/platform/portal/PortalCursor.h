#pragma once

#include "platform/PlatformSurface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The pointer as a screen-cast stream describes it beside the picture
// (cursor mode "metadata"): its position every frame and its picture when
// the shape changes. We draw it into the frames ourselves, at the stream's
// scale. Fed and drawn on the stream's thread only.
class PortalCursor
{
public:
    // Pictures larger than this are no pointer; they are ignored.
    static constexpr int kMaxSide = 256;
    // Meta block size to ask the stream for: a cursor of up to side x side.
    static constexpr size_t metaSize(int side);

    // Reads one cursor meta block of `size` bytes (a spa_meta_cursor with an
    // optional bitmap after it). Malformed or oversized parts are ignored,
    // keeping what was known; true when something changed.
    bool update(const void* meta, size_t size);

    bool visible() const { return m_visible && m_width > 0 && m_height > 0; }
    int x() const { return m_x; }
    int y() const { return m_y; }

    // Blends the pointer over `surface`, which shows the source picture
    // (sourceWidth x sourceHeight) scaled into the given rectangle.
    void composite(PlatformSurface& surface, int sourceWidth, int sourceHeight, int dstX, int dstY, int dstWidth,
                   int dstHeight) const;

private:
    bool m_visible = false;
    int m_x = 0, m_y = 0, m_hotX = 0, m_hotY = 0;
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_bgra; // straight alpha, rows top first
};

constexpr size_t PortalCursor::metaSize(int side)
{
    // spa_meta_cursor (28 bytes) + spa_meta_bitmap (20 bytes) + BGRA pixels
    return 28 + 20 + size_t(side) * size_t(side) * 4;
}
