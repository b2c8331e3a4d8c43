// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11VirtualDisplay.h"

#include "platform/x11/X11Outputs.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace
{
ICLoggerStream warnLog()
{
    return ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn);
}

// Physical size for a pixel size at 96 dots per inch.
int millimetres(int pixels)
{
    // Rounds to the nearest millimetre: 1366 pixels give 1366 * 25.4 / 96 = 361.4, so 361 mm.
    return int(pixels * 25.4 / 96.0 + 0.5);
}

// The root window's size now; Xlib's cached screen size lags behind changes.
void screenSize(Display* dpy, int& width, int& height)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // The status is ignored; on failure width and height stay zero.
    XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &w, &h, &border, &depth);
    width = int(w);
    height = int(h);
}

bool hasMonitors(Display* dpy)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // The version is queried only when the extension exists; 1.5 is the first version with monitor
    // requests.
    return XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5));
}
} // namespace

std::shared_ptr<X11VirtualDisplay> X11VirtualDisplay::create(const std::string& displayName)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display)
        return nullptr;
    return std::shared_ptr<X11VirtualDisplay>(new X11VirtualDisplay(std::move(display)));
}

X11VirtualDisplay::~X11VirtualDisplay()
{
    // Removes the monitor and returns the screen to its saved size; when nothing is enabled
    // disable returns at once.
    disable();
}

bool X11VirtualDisplay::supported()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return hasMonitors(m_display.get());
}

std::vector<DisplayArea> X11VirtualDisplay::displays()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DisplayArea> result;
    for (const x11::OutputRect& r : x11::activeOutputs(m_display.get()))
        result.push_back({r.id, r.x, r.y, r.width, r.height});
    return result;
}

int X11VirtualDisplay::enable(int width, int height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Display* dpy = m_display.get();
    // A second enable while one is active reports success without changing size or position.
    if (m_enabled)
        return 0;
    if (!hasMonitors(dpy) || width <= 0 || height <= 0)
        return kErrorUnsupported;
    const Window root = DefaultRootWindow(dpy);
    const int screen = DefaultScreen(dpy);
    const std::vector<x11::OutputRect> outputs = x11::activeOutputs(dpy);
    // activeOutputs never returns an empty list, so front() is valid: the primary output if set,
    // otherwise the first output, monitor or the root fallback.
    const x11::OutputRect& main = outputs.front();

    // The size before enlarging is kept so that restoreScreen can return to it after failure or
    // disable.
    screenSize(dpy, m_savedWidth, m_savedHeight);
    m_savedMmWidth = DisplayWidthMM(dpy, screen);
    m_savedMmHeight = DisplayHeightMM(dpy, screen);
    // The virtual display begins at the main display's right edge and shares its top: a main
    // display at 0,0 of 1920x1080 and a 1280x720 request give left 1920 and a needed screen of
    // 3200x1080.
    const int left = main.x + main.width;
    const int needWidth = std::max(m_savedWidth, left + width);
    const int needHeight = std::max(m_savedHeight, main.y + height);
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    // Fails before anything changes when the server cannot report its limits or the needed size
    // exceeds them.
    if (!XRRGetScreenSizeRange(dpy, root, &minWidth, &minHeight, &maxWidth, &maxHeight) || needWidth > maxWidth ||
        needHeight > maxHeight) {
        warnLog() << "X11VirtualDisplay: the screen cannot grow to " << needWidth << "x" << needHeight;
        return kErrorTooLarge;
    }

    x11::clearError();
    // A screen already big enough keeps its size and physical dimensions.
    if (needWidth != m_savedWidth || needHeight != m_savedHeight)
        XRRSetScreenSize(dpy, root, needWidth, needHeight, millimetres(needWidth), millimetres(needHeight));
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitor(XRRAllocateMonitor(dpy, 0), XRRFreeMonitors);
    if (!monitor) {
        // The screen may already be enlarged here, so each failure path restores it before
        // returning.
        restoreScreen();
        return kErrorRefused;
    }
    monitor->name = XInternAtom(dpy, kMonitorName, False);
    monitor->primary = False;
    monitor->automatic = False;
    monitor->x = left;
    monitor->y = main.y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = millimetres(width);
    monitor->mheight = millimetres(height);
    XRRSetMonitor(dpy, root, monitor.get());
    // XSync makes errors from the resize and monitor requests arrive now, so lastError covers
    // them.
    XSync(dpy, False);
    if (x11::lastError() != 0) {
        warnLog() << "X11VirtualDisplay: the display system refused the virtual display";
        // The partly applied monitor is deleted by its name atom before the screen shrinks back.
        XRRDeleteMonitor(dpy, root, monitor->name);
        restoreScreen();
        return kErrorRefused;
    }
    m_enabled = true;
    return 0;
}

void X11VirtualDisplay::restoreScreen()
{
    Display* dpy = m_display.get();
    int width = 0, height = 0;
    screenSize(dpy, width, height);
    // Skips the resize when the screen already has the saved size, then syncs so the requests
    // reach the server before the lock is released.
    if (width != m_savedWidth || height != m_savedHeight)
        XRRSetScreenSize(dpy, DefaultRootWindow(dpy), m_savedWidth, m_savedHeight, m_savedMmWidth, m_savedMmHeight);
    XSync(dpy, False);
}

bool X11VirtualDisplay::disable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled)
        return false;
    Display* dpy = m_display.get();
    // The monitor is found only by its name atom, so any monitor carrying that name is removed.
    XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, kMonitorName, False));
    restoreScreen();
    m_enabled = false;
    return true;
}
