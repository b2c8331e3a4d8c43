#pragma once

#include "platform/PlatformDisplayStream.h"
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class X11ImageGrabber;

// A display stream over its own X connection and thread: grabs the display's
// rectangle (shared memory or XGetImage), draws the cursor (XFixes), scales
// to the output size and hands the frame to the handler, at most once per
// minimum interval on average (FramePacer: never two within half of it) and
// only when the screen changed.
//
// The thread sleeps on the X connection: Damage events report screen
// changes, XInput raw motion and XFixes cursor events report the pointer
// (whose position is also asked for every 100 ms, for warps), so a still
// screen costs next to nothing and the first change after a pause is
// grabbed as soon as the screen has been quiet for a moment, so changes
// drawn together leave in one frame (a change of the whole display at once).
// Without Damage the screen is compared with the previous
// grab on a short poll. At the output size a frame is handed on in the shared-memory
// image it was grabbed into (one of a few, reused once no holder is left),
// with the rows that changed since the previous frame (damage, the pointer's
// old and new place, or the comparison).
class X11DisplayStream : public PlatformDisplayStream
{
public:
    // Null when the X connection cannot be opened.
    static std::unique_ptr<X11DisplayStream> create(const std::string& displayName, int x, int y, int width, int height,
                                                    int outWidth, int outHeight, const Properties& properties,
                                                    bool useShm, bool useDamage, FrameHandler handler);
    ~X11DisplayStream() override;

    int start() override;
    void stop() override;

private:
    X11DisplayStream(X11DisplayPtr display, int x, int y, int width, int height, int outWidth, int outHeight,
                     const Properties& properties, bool useShm, bool useDamage, FrameHandler handler);

    void run();
    bool setUp();
    void tearDown();
    // Waits on the X connection and the stop signal until `deadline`;
    // false once a stop was asked for.
    bool waitFor(std::chrono::steady_clock::time_point deadline);
    // Reads every queued event; sets the flags for what they report.
    void drainEvents(bool& damage);
    // Waits from `from` until no change inside the display has come for a
    // moment, gathering the rows of those that came; false once a stop was
    // asked for.
    bool settle(std::chrono::steady_clock::time_point from, std::chrono::microseconds interval);
    // Adds the damaged rows inside the display to m_changed; true when any.
    // whole: whether the damage covers all of the display.
    bool damagedInside(bool* whole = nullptr);
    // Asks for the cursor's image and place; true when either changed.
    bool refreshCursor();
    std::shared_ptr<X11ImageGrabber> freeGrabber();
    // After a delivery: makes sure the next grab finds an image ready.
    void prepareSpare();
    std::shared_ptr<PlatformSurface> freeSurface();
    bool capture(X11ImageGrabber& grabber, bool& changed);
    void drawCursor(uint8_t* pixels, int stride);
    bool sameSize() const;
    std::shared_ptr<PlatformSurface> deliverable(const std::shared_ptr<X11ImageGrabber>& grabber);

    X11DisplayPtr m_display;
    const int m_x, m_y, m_width, m_height;
    const int m_outWidth, m_outHeight;
    const Properties m_properties;
    const bool m_useShm;
    const bool m_useDamage;
    const FrameHandler m_handler;

    std::mutex m_mutex;
    bool m_stopRequested = false;
    int m_wakeFd = -1; // an eventfd: stop() makes it readable
    std::thread m_thread;

    // Stream-thread state.
    bool m_haveDamage = false;
    int m_damageEvent = 0;
    Damage m_damage = 0;
    unsigned long m_region = 0;
    bool m_haveFixes = false;
    int m_fixesEvent = 0;
    bool m_haveRawMotion = false;
    int m_inputOpcode = 0;
    std::unique_ptr<XFixesCursorImage, X11FreeDeleter> m_cursor; // as drawn into the frames
    bool m_cursorStale = true; // the pointer may have moved or changed shape since
    std::vector<uint8_t> m_previous; // last grab, for the comparison without Damage
    FrameChanges m_changed; // rows changed since the last delivered frame
    uint64_t m_lastDelivered = 0; // that frame's number
    std::pair<int, int> m_cursorRows{0, 0}, m_lastCursorRows{0, 0};
    std::vector<std::shared_ptr<X11ImageGrabber>> m_grabbers;
    std::vector<std::shared_ptr<PlatformSurface>> m_surfaces;
};
