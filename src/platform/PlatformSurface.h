#pragma once

#include "common/FrameChanges.h"

#include <cstdint>
#include <memory>
#include <vector>

// One frame of a display stream as the platform delivers it: rows of
// width * 4 bytes in the order B, G, R, A, bytesPerRow apart. A surface is
// immutable once it reaches a frame handler; holders share it by pointer.
// The bytes are either the surface's own `pixels` or, to spare a copy, a
// buffer of the platform's (a shared-memory grab) that `storage` keeps from
// being reused while the surface lives.
struct PlatformSurface
{
    int width = 0;
    int height = 0;
    int bytesPerElement = 4;
    int bytesPerRow = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* external = nullptr;
    std::shared_ptr<const void> storage;
    // The rows that differ from the stream's previous surface, where the
    // platform knows them.
    FrameChanges changes;

    const uint8_t* baseAddress() const
    {
        if (external)
            return external;
        return pixels.empty() ? nullptr : pixels.data();
    }
};
