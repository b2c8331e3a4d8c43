#pragma once

#include "platform/PlatformWindows.h"
#include "platform/x11/X11Handles.h"

#include <set>

// Windows from the window manager's client list (_NET_CLIENT_LIST, with
// _NET_WM_NAME or WM_NAME and _NET_WM_PID), or the root window's mapped
// children where no window manager keeps one. Pictures through Composite
// where the server has it (whole windows, even when covered), XGetImage
// otherwise.
class X11Windows : public PlatformWindows
{
public:
    static std::unique_ptr<X11Windows> create(const std::string& displayName);
    ~X11Windows() override;

    std::vector<Window> windows() override;
    bool grab(uint32_t id, std::vector<uint8_t>& pixels, int& width, int& height) override;

private:
    explicit X11Windows(X11DisplayPtr display);

    X11DisplayPtr m_display;
    bool m_haveComposite = false;
    std::set<uint32_t> m_redirected;
};
