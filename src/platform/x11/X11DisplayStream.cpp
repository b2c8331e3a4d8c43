// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11DisplayStream.h"

#include "platform/x11/X11ImageGrabber.h"

#include <X11/extensions/Xfixes.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
// How often a still screen is looked at again for changes.
constexpr std::chrono::milliseconds kIdlePoll(10);
} // namespace

std::unique_ptr<X11DisplayStream> X11DisplayStream::create(const std::string& displayName, int x, int y,
                                                           int width, int height, int outWidth, int outHeight,
                                                           const Properties& properties, bool useShm,
                                                           bool useDamage, FrameHandler handler)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "X11DisplayStream: cannot open display '" << displayName.c_str() << "'";
        return nullptr;
    }
    return std::unique_ptr<X11DisplayStream>(new X11DisplayStream(std::move(display), x, y, width, height, outWidth,
                                                                  outHeight, properties, useShm, useDamage,
                                                                  std::move(handler)));
}

X11DisplayStream::X11DisplayStream(X11DisplayPtr display, int x, int y, int width, int height, int outWidth,
                                   int outHeight, const Properties& properties, bool useShm, bool useDamage,
                                   FrameHandler handler)
    : m_display(std::move(display)), m_x(x), m_y(y), m_width(width), m_height(height), m_outWidth(outWidth),
      m_outHeight(outHeight), m_properties(properties), m_useShm(useShm), m_useDamage(useDamage),
      m_handler(std::move(handler))
{
}

X11DisplayStream::~X11DisplayStream()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

int X11DisplayStream::start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.joinable() && !m_stopRequested)
        return 0;
    if (m_thread.joinable()) {
        // A stop is on its way out; its thread ends without waiting on us.
        lock.unlock();
        m_thread.join();
        lock.lock();
    }
    m_stopRequested = false;
    try {
        m_thread = std::thread(&X11DisplayStream::run, this);
    } catch (const std::system_error& e) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "X11DisplayStream: cannot start thread: " << e.what();
        return 2;
    }
    return 0;
}

void X11DisplayStream::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    m_wake.notify_all();
}

void X11DisplayStream::run()
{
    pthread_setname_np(pthread_self(), "X11DisplayStrm");
    try {
        if (setUp()) {
            bool first = true;
            auto next = std::chrono::steady_clock::now();
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (m_wake.wait_until(lock, next, [this] { return m_stopRequested; }))
                        break;
                }
                const auto tick = std::chrono::steady_clock::now();
                bool changed = first;
                if (m_haveDamage && damaged())
                    changed = true;
                if (m_properties.showCursor && cursorMoved())
                    changed = true;
                if (changed || !m_haveDamage) {
                    std::shared_ptr<PlatformSurface> surface = freeSurface();
                    bool contentChanged = false;
                    if (capture(contentChanged) && (changed || contentChanged)) {
                        // The cursor state is recorded only for frames that
                        // are delivered, so a move is never lost.
                        if (m_properties.showCursor)
                            drawCursor(m_grabber->pixels(), m_grabber->stride());
                        scaleInto(m_grabber->pixels(), m_grabber->stride(), *surface);
                        first = false;
                        m_handler(FrameStatus::Complete, surface);
                        next = tick + std::chrono::microseconds(std::max<int64_t>(m_properties.minimumIntervalUs, 0));
                        continue;
                    }
                }
                next = tick + std::min<std::chrono::steady_clock::duration>(
                                  kIdlePoll, std::chrono::microseconds(m_properties.minimumIntervalUs));
            }
        }
    } catch (const std::exception& e) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "X11DisplayStream: capture thread failed: " << e.what();
    }
    tearDown();
    m_handler(FrameStatus::Stopped, nullptr);
}

bool X11DisplayStream::setUp()
{
    Display* dpy = m_display.get();
    m_grabber = std::make_unique<X11ImageGrabber>(dpy, m_useShm, m_width, m_height);
    int eventBase = 0, errorBase = 0;
    m_haveFixes = XFixesQueryExtension(dpy, &eventBase, &errorBase);
    m_haveDamage = false;
    if (m_useDamage && m_haveFixes && XDamageQueryExtension(dpy, &m_damageEvent, &errorBase)) {
        x11::clearError();
        m_damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
        m_region = XFixesCreateRegion(dpy, nullptr, 0);
        XSync(dpy, False);
        m_haveDamage = m_damage != 0 && x11::lastError() == 0;
    }
    m_cursorX = m_cursorY = -1;
    m_cursorSerial = 0;
    m_previous.clear();
    return true;
}

void X11DisplayStream::tearDown()
{
    Display* dpy = m_display.get();
    if (m_damage)
        XDamageDestroy(dpy, m_damage);
    if (m_region)
        XFixesDestroyRegion(dpy, m_region);
    m_damage = 0;
    m_region = 0;
    m_haveDamage = false;
    m_grabber.reset();
    XSync(dpy, True);
}

bool X11DisplayStream::damaged()
{
    Display* dpy = m_display.get();
    bool notified = false;
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == m_damageEvent + XDamageNotify)
            notified = true;
    }
    if (!notified)
        return false;
    // Subtracting before the grab re-arms the report, so a change made while
    // we grab yields a new event.
    XDamageSubtract(dpy, m_damage, None, m_region);
    int count = 0;
    XRectangle bounds{};
    std::unique_ptr<XRectangle, X11FreeDeleter> rects(XFixesFetchRegionAndBounds(dpy, m_region, &count, &bounds));
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rects.get()[i];
        if (r.x < m_x + m_width && r.x + r.width > m_x && r.y < m_y + m_height && r.y + r.height > m_y)
            return true;
    }
    return false;
}

bool X11DisplayStream::cursorMoved()
{
    if (!m_haveFixes)
        return false;
    std::unique_ptr<XFixesCursorImage, X11FreeDeleter> cursor(XFixesGetCursorImage(m_display.get()));
    if (!cursor)
        return false;
    return cursor->x != m_cursorX || cursor->y != m_cursorY || cursor->cursor_serial != m_cursorSerial;
}

bool X11DisplayStream::capture(bool& changed)
{
    changed = false;
    if (!m_grabber->grab(m_x, m_y, m_width, m_height))
        return false;
    if (!m_haveDamage) {
        const size_t rowBytes = size_t(m_width) * 4;
        const size_t total = rowBytes * m_height;
        if (m_previous.size() != total) {
            m_previous.assign(total, 0);
            changed = true;
        }
        for (int row = 0; row < m_height; ++row) {
            const uint8_t* src = m_grabber->pixels() + size_t(row) * m_grabber->stride();
            uint8_t* prev = m_previous.data() + row * rowBytes;
            if (changed || std::memcmp(src, prev, rowBytes) != 0) {
                std::memcpy(prev, src, rowBytes);
                changed = true;
            }
        }
    }
    return true;
}

void X11DisplayStream::drawCursor(uint8_t* pixels, int stride)
{
    if (!m_haveFixes)
        return;
    std::unique_ptr<XFixesCursorImage, X11FreeDeleter> cursor(XFixesGetCursorImage(m_display.get()));
    if (!cursor)
        return;
    m_cursorX = cursor->x;
    m_cursorY = cursor->y;
    m_cursorSerial = cursor->cursor_serial;
    const int left = cursor->x - cursor->xhot - m_x;
    const int top = cursor->y - cursor->yhot - m_y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= m_height)
            continue;
        uint8_t* row = pixels + size_t(y) * stride;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= m_width)
                continue;
            // XFixes gives premultiplied ARGB in the low 32 bits of a long.
            const unsigned long argb = cursor->pixels[cy * cursor->width + cx];
            const unsigned alpha = (argb >> 24) & 0xff;
            if (alpha == 0)
                continue;
            uint8_t* px = row + x * 4;
            const unsigned inverse = 255 - alpha;
            px[0] = uint8_t((argb & 0xff) + (px[0] * inverse + 127) / 255);
            px[1] = uint8_t(((argb >> 8) & 0xff) + (px[1] * inverse + 127) / 255);
            px[2] = uint8_t(((argb >> 16) & 0xff) + (px[2] * inverse + 127) / 255);
        }
    }
}

std::shared_ptr<PlatformSurface> X11DisplayStream::freeSurface()
{
    // A surface still held by a consumer is never written again.
    for (const auto& surface : m_surfaces)
        if (surface.use_count() == 1)
            return surface;
    auto surface = std::make_shared<PlatformSurface>();
    surface->width = m_outWidth;
    surface->height = m_outHeight;
    surface->bytesPerRow = m_outWidth * 4;
    surface->pixels.assign(size_t(m_outWidth) * m_outHeight * 4, 0);
    if (m_surfaces.size() < 3)
        m_surfaces.push_back(surface);
    return surface;
}

void X11DisplayStream::scaleInto(const uint8_t* src, int srcStride, PlatformSurface& dst) const
{
    int dstX = 0, dstY = 0, dstW = m_outWidth, dstH = m_outHeight;
    if (m_properties.preserveAspectRatio) {
        if (int64_t(m_outWidth) * m_height > int64_t(m_outHeight) * m_width) {
            dstW = std::max(1, int(int64_t(m_outHeight) * m_width / m_height));
            dstX = (m_outWidth - dstW) / 2;
        } else {
            dstH = std::max(1, int(int64_t(m_outWidth) * m_height / m_width));
            dstY = (m_outHeight - dstH) / 2;
        }
        std::fill(dst.pixels.begin(), dst.pixels.end(), 0);
    }
    if (dstW == m_width && dstH == m_height) {
        for (int y = 0; y < dstH; ++y) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(src + size_t(y) * srcStride);
            uint32_t* out = reinterpret_cast<uint32_t*>(dst.pixels.data() + size_t(dstY + y) * dst.bytesPerRow) + dstX;
            for (int x = 0; x < dstW; ++x)
                out[x] = in[x] | 0xff000000u;
        }
        return;
    }
    // Bilinear, sampled at the centre of each output pixel, with 8-bit
    // weights applied to two channels at a time.
    struct Tap
    {
        int first, second;
        uint32_t weight; // of the second sample, 0 to 256
    };
    auto taps = [](int outSize, int inSize) {
        std::vector<Tap> result(static_cast<size_t>(outSize));
        for (int i = 0; i < outSize; ++i) {
            const int64_t pos = ((int64_t(i) * 2 + 1) * inSize * 256) / (int64_t(outSize) * 2) - 128;
            const int64_t clamped = std::max<int64_t>(pos, 0);
            const int first = int(std::min<int64_t>(clamped >> 8, inSize - 1));
            result[size_t(i)] = {first, std::min(first + 1, inSize - 1), uint32_t(clamped & 0xff)};
        }
        return result;
    };
    const std::vector<Tap> columns = taps(dstW, m_width);
    const std::vector<Tap> rows = taps(dstH, m_height);
    auto mix = [](uint32_t a, uint32_t b, uint32_t w) {
        const uint32_t v = 256 - w;
        const uint32_t rb = (((a & 0x00ff00ffu) * v + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
        const uint32_t ag = (((a >> 8) & 0x00ff00ffu) * v + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
        return rb | ag;
    };
    for (int y = 0; y < dstH; ++y) {
        const Tap& row = rows[size_t(y)];
        const uint32_t* top = reinterpret_cast<const uint32_t*>(src + size_t(row.first) * srcStride);
        const uint32_t* bottom = reinterpret_cast<const uint32_t*>(src + size_t(row.second) * srcStride);
        uint32_t* out = reinterpret_cast<uint32_t*>(dst.pixels.data() + size_t(dstY + y) * dst.bytesPerRow) + dstX;
        for (int x = 0; x < dstW; ++x) {
            const Tap& col = columns[size_t(x)];
            const uint32_t upper = mix(top[col.first], top[col.second], col.weight);
            const uint32_t lower = mix(bottom[col.first], bottom[col.second], col.weight);
            out[x] = mix(upper, lower, row.weight) | 0xff000000u;
        }
    }
}
