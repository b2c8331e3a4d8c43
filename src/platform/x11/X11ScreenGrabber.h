#pragma once

#include "platform/PlatformScreenGrabber.h"
#include "platform/x11/X11Handles.h"

class X11ImageGrabber;

// Grabs through X11ImageGrabber (shared memory or XGetImage) and reads the
// cursor through XFixes, on a connection of its own.
class X11ScreenGrabber : public PlatformScreenGrabber
{
public:
    static std::unique_ptr<X11ScreenGrabber> create(const std::string& displayName);
    ~X11ScreenGrabber() override;

    std::vector<DisplayArea> displays() override;
    bool grab(int x, int y, int width, int height, uint8_t* target, size_t stride) override;
    bool cursor(Cursor& out) override;
    bool pointerPosition(int& x, int& y) override;

private:
    explicit X11ScreenGrabber(X11DisplayPtr display);

    X11DisplayPtr m_display;
    bool m_haveFixes = false;
    std::unique_ptr<X11ImageGrabber> m_grabber; // for grabs of one size
    int m_grabWidth = 0, m_grabHeight = 0;
};
