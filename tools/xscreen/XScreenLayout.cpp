/*
 * Each function opens its own connection to the named display, does one query or change on the
 * root window and closes the connection as it returns, through DisplayPtr. Changes end with XSync,
 * so they reach the server before the connection closes. A false result means the display did not
 * open or, for the RandR change, that the CRTC change did not succeed.
 */
#include "xscreen/XScreenLayout.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>

namespace
{
// Deleter for the unique_ptr, so every early return also closes the connection.
struct DisplayCloser
{
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open(const std::string& name)
{
    // An empty name passes null, which makes Xlib use $DISPLAY.
    return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}
} // namespace

namespace xscreen
{
bool pointerPosition(const std::string& displayName, int& x, int& y)
{
    DisplayPtr dpy = open(displayName);
    if (!dpy)
        return false;
    Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // The root-relative position lands in x and y; the child window, the window-relative position
    // and the button mask are read and then dropped. XQueryPointer returns False when the pointer
    // is on another screen.
    return XQueryPointer(dpy.get(), DefaultRootWindow(dpy.get()), &root, &child, &x, &y, &windowX, &windowY, &mask) !=
        False;
}

bool warpPointer(const std::string& displayName, int x, int y)
{
    DisplayPtr dpy = open(displayName);
    if (!dpy)
        return false;
    // With no source window, the pointer jumps to x, y on the root from wherever it is now.
    XWarpPointer(dpy.get(), None, DefaultRootWindow(dpy.get()), 0, 0, 0, 0, x, y);
    XSync(dpy.get(), False);
    return true;
}

bool setMainOutput(const std::string& displayName, int width, int height)
{
    DisplayPtr dpy = open(displayName);
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy.get());
    XRRScreenResources* res = XRRGetScreenResources(dpy.get(), root);
    // At least one output and one CRTC are needed, because only the first of each is used.
    if (!res || res->noutput < 1 || res->ncrtc < 1) {
        if (res)
            XRRFreeScreenResources(res);
        return false;
    }
    // For example, 1280 by 720 gives the mode name "1280x720_main".
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_main";
    XRRModeInfo info{};
    info.width = unsigned(width);
    info.height = unsigned(height);
    // The totals equal the visible size, so the mode has no blanking, and its dot clock stays
    // zero.
    info.hTotal = unsigned(width);
    info.vTotal = unsigned(height);
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = unsigned(name.size());
    const RRMode mode = XRRCreateMode(dpy.get(), root, &info);
    XRRAddOutputMode(dpy.get(), res->outputs[0], mode);
    RROutput output = res->outputs[0];
    // Puts the first CRTC at 0,0, showing the new mode on the first output only.
    const Status set =
        XRRSetCrtcConfig(dpy.get(), res, res->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
    // Physical size in millimetres as at 96 pixels per inch (25.4 / 96 = 254 / 960 mm per pixel):
    // 1920 pixels gives 508 mm.
    XRRSetScreenSize(dpy.get(), root, width, height, width * 254 / 960, height * 254 / 960);
    XRRSetOutputPrimary(dpy.get(), root, output);
    XSync(dpy.get(), False);
    XRRFreeScreenResources(res);
    // Only the CRTC change decides the result; the screen-size and primary calls are not checked.
    return set == Success;
}

bool screenSize(const std::string& displayName, int& width, int& height)
{
    DisplayPtr dpy = open(displayName);
    if (!dpy)
        return false;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // The root window's geometry is the screen size. Its status is not checked, so a failed query
    // returns 0 by 0 with true.
    XGetGeometry(dpy.get(), DefaultRootWindow(dpy.get()), &root, &x, &y, &w, &h, &border, &depth);
    width = int(w);
    height = int(h);
    return true;
}

std::vector<std::string> monitorNames(const std::string& displayName)
{
    std::vector<std::string> names;
    DisplayPtr dpy = open(displayName);
    if (!dpy)
        return names;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy.get(), DefaultRootWindow(dpy.get()), False, &count);
    for (int i = 0; monitors && i < count; ++i) {
        char* name = XGetAtomName(dpy.get(), monitors[i].name);
        // A null atom name becomes an empty entry, so the list keeps one entry per monitor, in the
        // order they were returned.
        names.push_back(name ? name : "");
        XFree(name);
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return names;
}

bool setClientList(const std::string& displayName, const std::vector<unsigned long>& windows)
{
    DisplayPtr dpy = open(displayName);
    if (!dpy)
        return false;
    // Xlib takes format-32 property data as an array of long, so the ids are copied into one.
    std::vector<long> ids(windows.begin(), windows.end());
    // Replaces the whole property; an empty vector writes an empty list.
    XChangeProperty(dpy.get(), DefaultRootWindow(dpy.get()), XInternAtom(dpy.get(), "_NET_CLIENT_LIST", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()),
                    int(ids.size()));
    XSync(dpy.get(), False);
    return true;
}
} // namespace xscreen
