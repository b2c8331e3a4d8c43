#pragma once

#include <cstdint>
#include <vector>

// One frame of a display stream as the platform delivers it: rows of
// width * 4 bytes in the order B, G, R, A, bytesPerRow apart. A surface is
// immutable once it reaches a frame handler; holders share it by pointer.
struct PlatformSurface
{
    int width = 0;
    int height = 0;
    int bytesPerElement = 4;
    int bytesPerRow = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* baseAddress() const { return pixels.empty() ? nullptr : pixels.data(); }
};
