#pragma once

#include "platform/PlatformDisplayStream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The platform's display system: which displays exist, their sizes and pixel
// formats, and display streams of them. Display IDs are stable for the
// lifetime of the server connection. All operations are safe from any thread.
class DisplayServer
{
public:
    virtual ~DisplayServer() = default;

    // The server of the session's display, or null when there is none.
    // Created on first use and shared afterwards.
    static std::shared_ptr<DisplayServer> shared();
    // Lets the shared server go (its connection closes with the last user);
    // the application calls it at shutdown, before the display may go.
    static void endShared();

    enum class Access { Granted, Pending, Refused };
    // Whether the displays may be captured. Where the presenter must agree
    // first (the desktop portals), the first call asks them, and each call
    // waits at most `limit` for the answer: Pending while they decide, and a
    // later call after a refusal asks again. Elsewhere Granted at once. Not
    // from the window thread: it may wait.
    virtual Access awaitAccess(std::chrono::milliseconds limit)
    {
        (void)limit;
        return Access::Granted;
    }

    virtual uint32_t mainDisplayID() = 0;
    // Active displays in the system's order, at most maxCount of them.
    virtual std::vector<uint32_t> activeDisplayList(size_t maxCount) = 0;
    // 0 for an unknown display.
    virtual int displayPixelsWide(uint32_t display) = 0;
    virtual int displayPixelsHigh(uint32_t display) = 0;
    // One character per bit of a pixel, most significant first: 'R', 'G', 'B'
    // for colour bits, 'P' for palette indices, '-' for unused bits
    // (e.g. "--------RRRRRRRRGGGGGGGGBBBBBBBB"); empty for an unknown display.
    virtual std::string displayPixelEncoding(uint32_t display) = 0;

    // A stream of the display scaled to width x height, or null when the
    // display is unknown, a size is 0 or the platform refuses.
    virtual std::unique_ptr<PlatformDisplayStream>
    createDisplayStream(uint32_t display, int width, int height, const PlatformDisplayStream::Properties& properties,
                        PlatformDisplayStream::FrameHandler handler) = 0;
};
