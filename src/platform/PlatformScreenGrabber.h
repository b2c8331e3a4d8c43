#pragma once

#include "platform/DisplayArea.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reads pixels and the mouse cursor of the desktop on the caller's thread,
// one grab at a time. Coordinates are desktop pixels.
class PlatformScreenGrabber
{
public:
    struct Cursor
    {
        int x = 0, y = 0; // the pointer's position in the desktop
        int hotX = 0, hotY = 0; // the hot spot inside the picture
        int width = 0, height = 0;
        std::vector<uint32_t> argb; // premultiplied 0xAARRGGBB, rows top first
        unsigned long serial = 0; // changes whenever the shape changes
    };

    virtual ~PlatformScreenGrabber() = default;

    // A grabber of the named display (the session's when empty), or null.
    static std::unique_ptr<PlatformScreenGrabber> open(const std::string& displayName = std::string());

    // Active displays, the main display first.
    virtual std::vector<DisplayArea> displays() = 0;
    // Copies width x height pixels at (x, y) as B, G, R, X into rows of
    // `stride` bytes; false when the area leaves the desktop or the grab fails.
    virtual bool grab(int x, int y, int width, int height, uint8_t* target, size_t stride) = 0;
    // The current cursor picture; false when none is shown or it cannot be read.
    virtual bool cursor(Cursor& out) = 0;
    virtual bool pointerPosition(int& x, int& y) = 0;
};
