#pragma once

#include "platform/PlatformDisplayStream.h"
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class X11ImageGrabber;

// A display stream over its own X connection and thread: grabs the display's
// rectangle (shared memory or XGetImage), draws the cursor (XFixes), scales
// to the output size and hands the frame to the handler, at most once per
// minimum interval and only when the screen changed (Damage events, or a
// comparison with the previous grab where the server has no Damage).
class X11DisplayStream : public PlatformDisplayStream
{
public:
    // Null when the X connection cannot be opened.
    static std::unique_ptr<X11DisplayStream> create(const std::string& displayName, int x, int y, int width,
                                                    int height, int outWidth, int outHeight,
                                                    const Properties& properties, bool useShm, bool useDamage,
                                                    FrameHandler handler);
    ~X11DisplayStream() override;

    int start() override;
    void stop() override;

private:
    X11DisplayStream(X11DisplayPtr display, int x, int y, int width, int height, int outWidth, int outHeight,
                     const Properties& properties, bool useShm, bool useDamage, FrameHandler handler);

    void run();
    bool setUp();
    void tearDown();
    bool damaged();
    bool cursorMoved();
    bool capture(bool& changed);
    void drawCursor(uint8_t* pixels, int stride);
    std::shared_ptr<PlatformSurface> freeSurface();
    void scaleInto(const uint8_t* src, int srcStride, PlatformSurface& dst) const;

    X11DisplayPtr m_display;
    const int m_x, m_y, m_width, m_height;
    const int m_outWidth, m_outHeight;
    const Properties m_properties;
    const bool m_useShm;
    const bool m_useDamage;
    const FrameHandler m_handler;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::thread m_thread;

    // Stream-thread state.
    std::unique_ptr<X11ImageGrabber> m_grabber;
    bool m_haveDamage = false;
    int m_damageEvent = 0;
    Damage m_damage = 0;
    unsigned long m_region = 0;
    bool m_haveFixes = false;
    int m_cursorX = -1, m_cursorY = -1;
    unsigned long m_cursorSerial = 0;
    std::vector<uint8_t> m_previous; // last grab, for the comparison without Damage
    std::vector<std::shared_ptr<PlatformSurface>> m_surfaces;
};
