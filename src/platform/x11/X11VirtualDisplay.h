#pragma once

#include "platform/PlatformVirtualDisplay.h"
#include "platform/x11/X11Handles.h"

#include <mutex>

// The virtual display as a RandR monitor without an output, placed right of
// the main display on a screen enlarged to hold both. Needs RandR 1.5.
class X11VirtualDisplay : public PlatformVirtualDisplay
{
public:
    // The name the monitor carries.
    static constexpr const char* kMonitorName = "VEYLIS-EXTEND";

    static std::shared_ptr<X11VirtualDisplay> create(const std::string& displayName);
    ~X11VirtualDisplay() override;

    bool supported() override;
    int enable(int width, int height) override;
    bool disable() override;
    std::vector<DisplayArea> displays() override;

private:
    explicit X11VirtualDisplay(X11DisplayPtr display) : m_display(std::move(display)) { }
    void restoreScreen();

    std::mutex m_mutex; // one Xlib connection
    X11DisplayPtr m_display;
    bool m_enabled = false;
    int m_savedWidth = 0, m_savedHeight = 0, m_savedMmWidth = 0, m_savedMmHeight = 0;
};
