/*
 * Lists an X server's active outputs and builds capture streams for them. Every query re-reads the
 * output list through displays(), which holds the mutex guarding the one shared Xlib connection,
 * so sizes and ids reflect the current RandR state rather than a cached copy. createDisplayStream
 * checks the request, looks up the output's rectangle, and passes it with the options to a stream
 * that opens its own connection by the stored name.
 */
#include "platform/x11/X11DisplayServer.h"

#include "platform/x11/X11DisplayStream.h"
#include "platform/x11/X11Outputs.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace
{
// Larger than any display we drive; bounds the per-frame allocation when a
// receiver asks for an absurd size.
constexpr int kMaxOutputSide = 16384;
} // namespace

std::shared_ptr<X11DisplayServer> X11DisplayServer::open(const std::string& displayName, Options options)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display)
        return nullptr;
    return std::shared_ptr<X11DisplayServer>(new X11DisplayServer(std::move(display), displayName, options));
}

X11DisplayServer::X11DisplayServer(X11DisplayPtr display, std::string name, Options options)
    : m_display(std::move(display)), m_name(std::move(name)), m_options(options)
{
}

std::vector<X11DisplayServer::Geometry> X11DisplayServer::displays()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Geometry> result;
    for (const x11::OutputRect& r : x11::activeOutputs(m_display.get()))
        result.push_back({r.id, r.x, r.y, r.width, r.height});
    return result;
}

// Matches by id against a fresh list; displays() takes m_mutex itself, so this must not be called
// while the lock is held.
bool X11DisplayServer::find(uint32_t id, Geometry& out)
{
    for (const Geometry& g : displays()) {
        if (g.id == id) {
            out = g;
            return true;
        }
    }
    return false;
}

uint32_t X11DisplayServer::mainDisplayID()
{
    return displays().front().id;
}

std::vector<uint32_t> X11DisplayServer::activeDisplayList(size_t maxCount)
{
    std::vector<uint32_t> ids;
    for (const Geometry& g : displays()) {
        // A maxCount of zero yields an empty list; otherwise the first maxCount ids are kept in
        // displays() order.
        if (ids.size() >= maxCount)
            break;
        ids.push_back(g.id);
    }
    return ids;
}

int X11DisplayServer::displayPixelsWide(uint32_t display)
{
    Geometry g;
    return find(display, g) ? g.width : 0;
}

int X11DisplayServer::displayPixelsHigh(uint32_t display)
{
    Geometry g;
    return find(display, g) ? g.height : 0;
}

std::string X11DisplayServer::displayPixelEncoding(uint32_t display)
{
    Geometry g;
    // The lookup runs before the lock is taken, because displays() locks the same non-recursive
    // mutex.
    if (!find(display, g))
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    Display* dpy = m_display.get();
    const int screen = DefaultScreen(dpy);
    const int depth = DefaultDepth(dpy, screen);
    int bitsPerPixel = depth;
    int count = 0;
    // Bits per pixel start at the depth and take the pixmap format's value for that depth, so
    // depth 24 stored in 32 bits gives 32 characters.
    if (XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == depth)
                bitsPerPixel = formats[i].bits_per_pixel;
        XFree(formats);
    }
    const Visual* visual = DefaultVisual(dpy, screen);
    std::string encoding;
    // One character per bit, most significant first: a 32-bit TrueColor visual with masks
    // 0xff0000, 0xff00 and 0xff gives eight '-', then eight each of R, G and B. Other visual
    // classes give 'P' below the depth and '-' above it.
    for (int bit = bitsPerPixel - 1; bit >= 0; --bit) {
        const unsigned long mask = 1ul << bit;
        if (visual->c_class != TrueColor && visual->c_class != DirectColor)
            encoding += bit < depth ? 'P' : '-';
        else if (visual->red_mask & mask)
            encoding += 'R';
        else if (visual->green_mask & mask)
            encoding += 'G';
        else if (visual->blue_mask & mask)
            encoding += 'B';
        else
            encoding += '-';
    }
    return encoding;
}

std::unique_ptr<PlatformDisplayStream>
X11DisplayServer::createDisplayStream(uint32_t display, int width, int height,
                                      const PlatformDisplayStream::Properties& properties,
                                      PlatformDisplayStream::FrameHandler handler)
{
    Geometry g;
    // Returns null for a non-positive or oversized output, an empty handler, or an id not among
    // the current displays.
    if (width <= 0 || height <= 0 || width > kMaxOutputSide || height > kMaxOutputSide || !handler || !find(display, g))
        return nullptr;
    return X11DisplayStream::create(m_name, g.x, g.y, g.width, g.height, width, height, properties, m_options.useShm,
                                    m_options.useDamage, std::move(handler));
}
