#pragma once

#include "platform/DisplayServer.h"
#include "platform/x11/X11Handles.h"

#include <mutex>
#include <string>

// The display list of an X server from RandR (one display per active
// output; the whole root window when RandR reports none) and X11 display
// streams of those displays.
class X11DisplayServer : public DisplayServer
{
public:
    // Seams for tests and benchmarks; the product uses the defaults.
    struct Options
    {
        bool useShm = true; // false forces XGetImage
        bool useDamage = true; // false forces the frame comparison
    };

    struct Geometry
    {
        uint32_t id = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::shared_ptr<X11DisplayServer> open(const std::string& displayName, Options options);

    uint32_t mainDisplayID() override;
    std::vector<uint32_t> activeDisplayList(size_t maxCount) override;
    int displayPixelsWide(uint32_t display) override;
    int displayPixelsHigh(uint32_t display) override;
    std::string displayPixelEncoding(uint32_t display) override;
    std::unique_ptr<PlatformDisplayStream> createDisplayStream(uint32_t display, int width, int height,
                                                               const PlatformDisplayStream::Properties& properties,
                                                               PlatformDisplayStream::FrameHandler handler) override;

    // Current geometry of every active display, main display first.
    std::vector<Geometry> displays();

private:
    X11DisplayServer(X11DisplayPtr display, std::string name, Options options);
    bool find(uint32_t id, Geometry& out);

    std::mutex m_mutex; // one Xlib connection, shared by the callers' threads
    X11DisplayPtr m_display;
    const std::string m_name;
    const Options m_options;
};
