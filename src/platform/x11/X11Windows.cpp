// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>

namespace
{
// Largest window picture we take (bounds the per-frame allocation).
constexpr int kMaxSide = 16384;

// Reads up to 1 << 20 items of the requested type; a failed request or missing data gives an empty
// vector with count 0. Xlib hands format 32 items back as longs, so three window ids take 3 *
// sizeof(long) bytes, 24 on 64-bit Linux.
std::vector<unsigned char> property(Display* dpy, ::Window window, Atom name, Atom type, int& format,
                                    unsigned long& count)
{
    Atom actualType = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    count = 0;
    format = 0;
    x11::clearError();
    if (XGetWindowProperty(dpy, window, name, 0, 1 << 20, False, type, &actualType, &format, &count, &after, &data) !=
            Success ||
        !data) {
        count = 0;
        return {};
    }
    // Formats 8 and 16 map to one and two bytes per item.
    const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
    std::vector<unsigned char> bytes(data, data + unit * count);
    XFree(data);
    return bytes;
}

std::string title(Display* dpy, ::Window window)
{
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> name = property(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False),
                                               XInternAtom(dpy, "UTF8_STRING", False), format, count);
    // The UTF-8 name wins when present and non-empty; otherwise WM_NAME of any type is read, and a
    // name that is not 8-bit gives an empty title.
    if (format == 8 && count)
        return std::string(name.begin(), name.end());
    name = property(dpy, window, XA_WM_NAME, AnyPropertyType, format, count);
    return format == 8 ? std::string(name.begin(), name.end()) : std::string();
}

int pidOf(Display* dpy, ::Window window)
{
    int format = 0;
    unsigned long count = 0;
    const std::vector<unsigned char> pid =
        property(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, format, count);
    // Zero stands for no known process: the property is missing, has the wrong format or is empty.
    if (format != 32 || count < 1)
        return 0;
    long value = 0;
    // The long is copied out rather than read through a cast, since the byte vector carries no
    // alignment for long.
    std::memcpy(&value, pid.data(), sizeof value);
    return int(value);
}

bool viewable(Display* dpy, ::Window window, XWindowAttributes& attributes)
{
    x11::clearError();
    // The error record is checked as well as the return, so a window destroyed since it was listed
    // counts as not viewable.
    return XGetWindowAttributes(dpy, window, &attributes) && x11::lastError() == 0 &&
        attributes.map_state == IsViewable;
}
} // namespace

// The X11 factory for the platform's window list; null when the display cannot be opened.
std::unique_ptr<PlatformWindows> PlatformWindows::open(const std::string& displayName)
{
    return X11Windows::create(displayName);
}

std::unique_ptr<X11Windows> X11Windows::create(const std::string& displayName)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display)
        return nullptr;
    return std::unique_ptr<X11Windows>(new X11Windows(std::move(display)));
}

X11Windows::X11Windows(X11DisplayPtr display) : m_display(std::move(display))
{
    // minor starts at 2 as the version this client asks for; naming window pixmaps needs Composite
    // 0.2 or later.
    int eventBase = 0, errorBase = 0, major = 0, minor = 2;
    m_haveComposite = XCompositeQueryExtension(m_display.get(), &eventBase, &errorBase) &&
        XCompositeQueryVersion(m_display.get(), &major, &minor) && (major > 0 || minor >= 2);
}

X11Windows::~X11Windows()
{
    // Each window redirected by grab is handed back before the connection closes; XSync sends
    // those requests out.
    for (uint32_t id : m_redirected)
        XCompositeUnredirectWindow(m_display.get(), id, CompositeRedirectAutomatic);
    XSync(m_display.get(), False);
}

std::vector<PlatformWindows::Window> X11Windows::windows()
{
    Display* dpy = m_display.get();
    const ::Window root = DefaultRootWindow(dpy);
    std::vector<::Window> ids;
    int format = 0;
    unsigned long count = 0;
    // The stacking list runs bottom to top; the plain list in mapping order.
    std::vector<unsigned char> list =
        property(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, format, count);
    // Falls back to the plain client list when the stacking list is missing or empty.
    if (format != 32 || count == 0)
        list = property(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW, format, count);
    // Items are read sizeof(long) apart, matching the format 32 layout that property returns.
    if (format == 32 && count > 0) {
        for (unsigned long i = 0; i < count; ++i) {
            long id = 0;
            std::memcpy(&id, list.data() + i * sizeof(long), sizeof id);
            ids.push_back(::Window(id));
        }
    } else {
        ::Window rootReturn = 0, parent = 0;
        ::Window* children = nullptr;
        // Without a window manager list, the root's direct children stand in for client windows.
        unsigned int n = 0;
        if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &n) && children) {
            ids.assign(children, children + n); // bottom to top
            XFree(children);
        }
    }
    // Reversed so the result runs top first: a stacking list A, B, C with C on top gives C, B, A.
    // The plain client list is reversed the same way.
    std::reverse(ids.begin(), ids.end());
    std::vector<Window> result;
    for (::Window id : ids) {
        XWindowAttributes attributes;
        // Unmapped windows and override-redirect ones such as menus and tooltips are left out.
        if (!viewable(dpy, id, attributes) || attributes.override_redirect)
            continue;
        result.push_back({uint32_t(id), title(dpy, id), pidOf(dpy, id)});
    }
    return result;
}

bool X11Windows::grab(uint32_t id, std::vector<uint8_t>& pixels, int& width, int& height)
{
    Display* dpy = m_display.get();
    XWindowAttributes attributes;
    // The size limit bounds one picture at 16384 * 16384 * 4 bytes.
    if (id == 0 || !viewable(dpy, id, attributes) || attributes.width <= 0 || attributes.height <= 0 ||
        attributes.width > kMaxSide || attributes.height > kMaxSide)
        return false;
    XImage* image = nullptr;
    x11::clearError();
    if (m_haveComposite) {
        // Each window is redirected once per object; the set remembers it so the destructor can
        // undo it.
        if (m_redirected.insert(id).second)
            XCompositeRedirectWindow(dpy, id, CompositeRedirectAutomatic);
        const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, id);
        // XSync brings any error from naming the pixmap to light before XGetImage reads it.
        XSync(dpy, False);
        if (x11::lastError() == 0) {
            image = XGetImage(dpy, pixmap, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap);
            XFreePixmap(dpy, pixmap);
        }
    }
    // Reads the window itself when Composite is absent, naming failed or the pixmap read gave no
    // image; where the window is covered, X leaves those contents undefined.
    if (!image) {
        x11::clearError();
        image = XGetImage(dpy, id, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    }
    if (!image || x11::lastError() != 0) {
        if (image)
            XDestroyImage(image);
        return false;
    }
    width = attributes.width;
    height = attributes.height;
    pixels.resize(size_t(width) * height * 4);
    // Images already 32-bit little-endian with these masks hold blue, green, red and a pad byte in
    // memory, so each row is copied straight out.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = pixels.data() + size_t(y) * width * 4;
        if (direct)
            std::memcpy(out, image->data + size_t(y) * image->bytes_per_line, size_t(width) * 4);
        for (int x = 0; x < width; ++x, out += 4) {
            if (!direct) {
                // XGetPixel applies the image's byte order; the pixel's low three bytes are stored
                // low first, as on the direct path.
                const unsigned long p = XGetPixel(image, x, y);
                out[0] = uint8_t(p & 0xff);
                out[1] = uint8_t((p >> 8) & 0xff);
                out[2] = uint8_t((p >> 16) & 0xff);
            }
            // Alpha is set opaque on both paths, overwriting the fourth byte copied on the direct
            // path.
            out[3] = 0xff;
        }
    }
    XDestroyImage(image);
    return true;
}
