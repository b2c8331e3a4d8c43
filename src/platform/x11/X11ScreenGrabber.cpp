// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11ScreenGrabber.h"

#include "platform/x11/X11ImageGrabber.h"
#include "platform/x11/X11Outputs.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstring>

// Returns null only when the connection cannot be opened; a server without XFixes still gives a
// grabber, but cursor() then always fails.
std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::create(const std::string& displayName)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display)
        return nullptr;
    return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(display)));
}

X11ScreenGrabber::X11ScreenGrabber(X11DisplayPtr display) : m_display(std::move(display))
{
    int eventBase = 0, errorBase = 0;
    // Probed once for the object's lifetime; cursor() checks this flag before every XFixes
    // request.
    m_haveFixes = XFixesQueryExtension(m_display.get(), &eventBase, &errorBase);
}

X11ScreenGrabber::~X11ScreenGrabber() = default;

std::vector<DisplayArea> X11ScreenGrabber::displays()
{
    std::vector<DisplayArea> result;
    for (const x11::OutputRect& r : x11::activeOutputs(m_display.get()))
        result.push_back({r.id, r.x, r.y, r.width, r.height});
    return result;
}

bool X11ScreenGrabber::grab(int x, int y, int width, int height, uint8_t* target, size_t stride)
{
    // Each target row needs four bytes per pixel: a width of 100 needs a stride of at least 400.
    if (width <= 0 || height <= 0 || !target || stride < size_t(width) * 4)
        return false;
    // The image grabber is sized when built, so a change in either dimension rebuilds it, and
    // same-size grabs reuse the existing one.
    if (!m_grabber || width != m_grabWidth || height != m_grabHeight) {
        // The old grabber is released before the new one is built, so the two never exist at the
        // same time.
        m_grabber.reset();
        m_grabber = std::make_unique<X11ImageGrabber>(m_display.get(), true, width, height);
        m_grabWidth = width;
        m_grabHeight = height;
    }
    x11::clearError();
    if (!m_grabber->grab(x, y, width, height))
        return false;
    // Rows are copied one at a time because the grabber's stride and the caller's can differ; only
    // width * 4 bytes of each target row are written.
    for (int row = 0; row < height; ++row)
        std::memcpy(target + size_t(row) * stride, m_grabber->pixels() + size_t(row) * m_grabber->stride(),
                    size_t(width) * 4);
    return true;
}

bool X11ScreenGrabber::cursor(Cursor& out)
{
    if (!m_haveFixes)
        return false;
    std::unique_ptr<XFixesCursorImage, X11FreeDeleter> image(XFixesGetCursorImage(m_display.get()));
    if (!image || image->width == 0 || image->height == 0)
        return false;
    out.x = image->x;
    out.y = image->y;
    out.hotX = image->xhot;
    out.hotY = image->yhot;
    out.width = image->width;
    out.height = image->height;
    out.serial = image->cursor_serial;
    out.argb.resize(size_t(image->width) * image->height);
    // An all-transparent cursor returns false even though out has been filled, so callers treat it
    // as no visible cursor.
    bool anyVisible = false;
    for (size_t i = 0; i < out.argb.size(); ++i) {
        // XFixes gives the ARGB value in the low 32 bits of a long.
        out.argb[i] = uint32_t(image->pixels[i] & 0xffffffffu);
        anyVisible = anyVisible || (out.argb[i] >> 24) != 0;
    }
    return anyVisible;
}

bool X11ScreenGrabber::pointerPosition(int& x, int& y)
{
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned int mask = 0;
    // Xlib's return is the result: false when the pointer is on another screen. x and y are root
    // coordinates; the window-relative pair is discarded.
    return XQueryPointer(m_display.get(), DefaultRootWindow(m_display.get()), &root, &child, &x, &y, &winX, &winY,
                         &mask);
}
