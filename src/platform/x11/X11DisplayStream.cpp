// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11DisplayStream.h"

#include "platform/FramePacer.h"
#include "platform/x11/X11ImageGrabber.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <libyuv/scale_argb.h>

#include <immintrin.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// How often the screen is compared with the last grab where the server has
// no Damage, and how soon a grab is tried again after it failed or found
// every image still held.
constexpr std::chrono::milliseconds kIdlePoll(10);
// The longest sleep of a still screen; only bounds the wait, nothing is done.
constexpr std::chrono::milliseconds kQuietWake(1000);
// A program that changes the screen in several places draws one region
// after the other, a fraction of a millisecond apart (longer on a loaded
// machine). A frame due when the first change is reported waits until the
// screen has been quiet this long, so that changes made together leave in
// one frame: grabbed at once, the next region would follow alone and take
// the next turn, and the program's next picture would then wait for the
// turn after it, nearly an interval, for as long as its rate drifts back.
constexpr std::chrono::milliseconds kSettle(2);
// The longest a frame waits for a screen that keeps changing.
constexpr std::chrono::milliseconds kSettleMax(6);
// Raw motion reports every move a device or our own input makes, but not a
// pointer warped by a program: the position is also asked for this often.
constexpr std::chrono::milliseconds kPointerPoll(100);
// Images handed on with frames (shared-memory grabs at the output size, or
// scaled surfaces): the newest frame, the two a consumer may queue, the one
// it encodes, and the next grab.
constexpr size_t kMaxImages = 5;
constexpr size_t kMaxSurfaces = 5;

// The X pad byte becomes an opaque alpha, in place: a pass over memory the
// grab has just filled, 32 bytes a step where the processor allows.
__attribute__((target("avx2"))) void makeOpaqueAvx2(uint8_t* pixels, int stride, int width, int height)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    for (int row = 0; row < height; ++row) {
        uint32_t* p = reinterpret_cast<uint32_t*>(pixels + size_t(row) * size_t(stride));
        int col = 0;
        for (; col + 8 <= width; col += 8) {
            __m256i* v = reinterpret_cast<__m256i*>(p + col);
            _mm256_storeu_si256(v, _mm256_or_si256(_mm256_loadu_si256(v), alpha));
        }
        for (; col < width; ++col)
            p[col] |= 0xff000000u;
    }
}

// Maps the pages of a new image into our side in one call: touching them
// one by one costs a fault each, which on a virtual machine makes a 4K
// image take a third of a second instead of a few milliseconds. Falls back
// to writing them where the kernel cannot (before 5.14).
void mapIn(uint8_t* pixels, size_t bytes)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(pixels) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(pixels) + bytes) & ~(page - 1);
    if (end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0)
        return;
    std::fill_n(pixels, bytes, uint8_t(0));
}

void makeOpaque(uint8_t* pixels, int stride, int width, int height)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        makeOpaqueAvx2(pixels, stride, width, height);
        return;
    }
    for (int row = 0; row < height; ++row) {
        uint32_t* p = reinterpret_cast<uint32_t*>(pixels + size_t(row) * size_t(stride));
        for (int col = 0; col < width; ++col)
            p[col] |= 0xff000000u;
    }
}
} // namespace

std::unique_ptr<X11DisplayStream> X11DisplayStream::create(const std::string& displayName, int x, int y, int width,
                                                           int height, int outWidth, int outHeight,
                                                           const Properties& properties, bool useShm, bool useDamage,
                                                           FrameHandler handler)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "X11DisplayStream: cannot open display '" << displayName.c_str() << "'";
        return nullptr;
    }
    std::unique_ptr<X11DisplayStream> stream(new X11DisplayStream(std::move(display), x, y, width, height, outWidth,
                                                                  outHeight, properties, useShm, useDamage,
                                                                  std::move(handler)));
    if (stream->m_wakeFd < 0) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "X11DisplayStream: eventfd failed: " << std::strerror(errno);
        return nullptr;
    }
    return stream;
}

X11DisplayStream::X11DisplayStream(X11DisplayPtr display, int x, int y, int width, int height, int outWidth,
                                   int outHeight, const Properties& properties, bool useShm, bool useDamage,
                                   FrameHandler handler)
    : m_display(std::move(display)), m_x(x), m_y(y), m_width(width), m_height(height), m_outWidth(outWidth),
      m_outHeight(outHeight), m_properties(properties), m_useShm(useShm), m_useDamage(useDamage),
      m_handler(std::move(handler)), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

X11DisplayStream::~X11DisplayStream()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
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
    uint64_t drained = 0;
    while (read(m_wakeFd, &drained, sizeof drained) > 0) { }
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
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof one) < 0) {
        // Already signalled to its limit: the thread wakes either way.
    }
}

bool X11DisplayStream::sameSize() const
{
    return m_outWidth == m_width && m_outHeight == m_height;
}

void X11DisplayStream::run()
{
    pthread_setname_np(pthread_self(), "X11DisplayStrm");
    try {
        if (setUp()) {
            // Without Damage the screen is looked at on every poll.
            const bool polling = !m_haveDamage;
            const auto minimum = std::chrono::microseconds(std::max<int64_t>(m_properties.minimumIntervalUs, 0));
            // Turns step from the first frame, not from the grab before: a
            // grab that came late (a busy server, a loaded machine) would
            // otherwise hold every later change of a source near the frame
            // rate back by as much, shrinking only by the difference of the
            // two rates per frame.
            FramePacer pacer(minimum);
            bool pending = true; // the first frame goes out whatever the screen does
            // Damage and pointer news are only looked into once a frame is
            // due: until then the report stays unarmed, so a screen changing
            // faster than the frame rate wakes the thread once per frame, and
            // the region and the cursor cost one round trip each per frame.
            bool damaged = false;
            auto damagedSince = std::chrono::steady_clock::time_point();
            auto retry = std::chrono::steady_clock::now(); // after a grab that found nothing to send
            auto pointerDue = retry + kPointerPoll;
            for (;;) {
                const auto due = std::max(pacer.dueAt(), retry);
                auto deadline = std::chrono::steady_clock::now() + kQuietWake;
                if (m_properties.showCursor)
                    deadline = std::min(deadline, pointerDue);
                if (pending || polling || damaged || m_cursorStale)
                    deadline = std::min(deadline, due);
                if (!waitFor(deadline))
                    break;
                bool damage = false;
                drainEvents(damage);
                if (damage && !damaged)
                    damagedSince = std::chrono::steady_clock::now();
                damaged = damaged || damage;
                if (m_properties.showCursor && std::chrono::steady_clock::now() >= pointerDue) {
                    m_cursorStale = true;
                    pointerDue = std::chrono::steady_clock::now() + kPointerPoll;
                }
                const auto tick = std::chrono::steady_clock::now();
                if (tick < due)
                    continue;
                bool whole = false;
                if (damaged && damagedInside(&whole)) {
                    pending = true;
                    // A change that waited for its turn was drawn whole long
                    // ago; one reported just now may have more to come,
                    // unless it already covers the display: whatever comes
                    // next is the program's next picture.
                    if (!whole && tick - damagedSince < kSettle && !settle(tick, minimum))
                        break;
                }
                damaged = false;
                if (m_cursorStale && refreshCursor())
                    pending = true;
                if (!pending && !polling)
                    continue;
                std::shared_ptr<X11ImageGrabber> grabber = freeGrabber();
                bool contentChanged = false;
                if (grabber && capture(*grabber, contentChanged) && (pending || contentChanged)) {
                    if (m_properties.showCursor)
                        drawCursor(grabber->pixels(), grabber->stride());
                    std::shared_ptr<PlatformSurface> surface = deliverable(grabber);
                    grabber.reset();
                    pending = false;
                    pacer.offer(tick);
                    pacer.take(tick);
                    m_handler(FrameStatus::Complete, std::move(surface));
                    prepareSpare();
                    continue;
                }
                retry = tick + std::min<std::chrono::steady_clock::duration>(kIdlePoll, minimum);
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
    const Window root = DefaultRootWindow(dpy);
    m_grabbers.clear();
    int errorBase = 0;
    m_haveFixes = XFixesQueryExtension(dpy, &m_fixesEvent, &errorBase);
    m_haveDamage = false;
    if (m_useDamage && m_haveFixes && XDamageQueryExtension(dpy, &m_damageEvent, &errorBase)) {
        x11::clearError();
        m_damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
        m_region = XFixesCreateRegion(dpy, nullptr, 0);
        XSync(dpy, False);
        m_haveDamage = m_damage != 0 && x11::lastError() == 0;
    }
    m_haveRawMotion = false;
    if (m_properties.showCursor && m_haveFixes) {
        // Shape changes come as cursor events, moves as raw motion.
        XFixesSelectCursorInput(dpy, root, XFixesDisplayCursorNotifyMask);
        int event = 0, error = 0, major = 2, minor = 0;
        if (XQueryExtension(dpy, "XInputExtension", &m_inputOpcode, &event, &error) &&
            XIQueryVersion(dpy, &major, &minor) == Success) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
            x11::clearError();
            XISelectEvents(dpy, root, &mask, 1);
            XSync(dpy, False);
            m_haveRawMotion = x11::lastError() == 0;
        }
        if (!m_haveRawMotion)
            ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn)
                << "X11DisplayStream: no raw motion events; the pointer is polled";
    }
    m_cursor.reset();
    m_cursorStale = true;
    m_previous.clear();
    m_changed = FrameChanges();
    m_lastDelivered = 0;
    m_cursorRows = m_lastCursorRows = {0, 0};
    return true;
}

void X11DisplayStream::tearDown()
{
    Display* dpy = m_display.get();
    if (m_damage)
        XDamageDestroy(dpy, m_damage);
    if (m_region)
        XFixesDestroyRegion(dpy, m_region);
    if (m_haveFixes && m_properties.showCursor)
        XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), 0);
    if (m_haveRawMotion) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    }
    m_damage = 0;
    m_region = 0;
    m_haveDamage = false;
    m_haveRawMotion = false;
    // Frames still held keep their pixels: only the X side goes here.
    m_grabbers.clear();
    XSync(dpy, True);
}

bool X11DisplayStream::waitFor(std::chrono::steady_clock::time_point deadline)
{
    Display* dpy = m_display.get();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested)
                return false;
        }
        // Flushes our requests and reads what the server already sent.
        if (XEventsQueued(dpy, QueuedAfterFlush) > 0)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, int(left)) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        if (fds[0].revents & (POLLERR | POLLHUP))
            throw std::runtime_error("the X connection was lost");
    }
}

void X11DisplayStream::drainEvents(bool& damage)
{
    Display* dpy = m_display.get();
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (m_haveDamage && event.type == m_damageEvent + XDamageNotify) {
            damage = true;
        } else if (m_haveFixes && event.type == m_fixesEvent + XFixesCursorNotify) {
            m_cursorStale = true;
        } else if (event.type == GenericEvent && event.xcookie.extension == m_inputOpcode) {
            m_cursorStale = true;
        }
    }
    // Without raw motion the pointer is looked at on every wake.
    if (m_properties.showCursor && !m_haveRawMotion)
        m_cursorStale = true;
}

bool X11DisplayStream::settle(std::chrono::steady_clock::time_point from, std::chrono::microseconds interval)
{
    // The report was re-armed by the subtraction: the next change inside
    // the display wakes us.
    const auto end = from + std::min<std::chrono::steady_clock::duration>(kSettleMax, interval / 4);
    auto quiet = from + kSettle;
    for (;;) {
        const auto until = std::min(quiet, end);
        if (std::chrono::steady_clock::now() >= until)
            return true;
        if (!waitFor(until))
            return false;
        bool damage = false;
        drainEvents(damage);
        if (damage && damagedInside())
            quiet = std::chrono::steady_clock::now() + kSettle;
    }
}

bool X11DisplayStream::damagedInside(bool* whole)
{
    Display* dpy = m_display.get();
    // Subtracting before the grab re-arms the report, so a change made while
    // we grab yields a new event.
    XDamageSubtract(dpy, m_damage, None, m_region);
    int count = 0;
    XRectangle bounds{};
    std::unique_ptr<XRectangle, X11FreeDeleter> rects(XFixesFetchRegionAndBounds(dpy, m_region, &count, &bounds));
    bool inside = false;
    // A region's rectangles never overlap: their areas inside add up.
    int64_t covered = 0;
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rects.get()[i];
        if (r.x < m_x + m_width && r.x + r.width > m_x && r.y < m_y + m_height && r.y + r.height > m_y) {
            const int top = std::max(0, r.y - m_y), bottom = std::min(m_height, r.y + r.height - m_y);
            const int left = std::max(0, r.x - m_x), right = std::min(m_width, r.x + r.width - m_x);
            m_changed.addRows(top, bottom);
            covered += int64_t(right - left) * (bottom - top);
            inside = true;
        }
    }
    if (whole)
        *whole = covered >= int64_t(m_width) * m_height;
    return inside;
}

bool X11DisplayStream::refreshCursor()
{
    m_cursorStale = false;
    if (!m_properties.showCursor || !m_haveFixes)
        return false;
    // One round trip gives the position and the shape.
    std::unique_ptr<XFixesCursorImage, X11FreeDeleter> cursor(XFixesGetCursorImage(m_display.get()));
    if (!cursor)
        return false;
    const bool changed = !m_cursor || cursor->x != m_cursor->x || cursor->y != m_cursor->y ||
        cursor->cursor_serial != m_cursor->cursor_serial;
    m_cursor = std::move(cursor);
    return changed;
}

std::shared_ptr<X11ImageGrabber> X11DisplayStream::freeGrabber()
{
    // A scaled frame is drawn into a surface of its own, so one image serves.
    const size_t limit = sameSize() ? kMaxImages : 1;
    for (const auto& grabber : m_grabbers)
        if (!grabber->busy())
            return grabber;
    if (m_grabbers.size() >= limit)
        return nullptr;
    m_grabbers.push_back(std::make_shared<X11ImageGrabber>(m_display.get(), m_useShm, m_width, m_height));
    return m_grabbers.back();
}

void X11DisplayStream::prepareSpare()
{
    // A scaled frame leaves its image free at once.
    if (!sameSize() || m_grabbers.size() >= kMaxImages)
        return;
    for (const auto& grabber : m_grabbers)
        if (!grabber->busy())
            return;
    // Made and grabbed into once now, while nothing waits: a new shared-memory
    // image costs a segment and a fault per page on both sides, which would
    // otherwise delay the first change after a pause by tens of milliseconds.
    auto spare = std::make_shared<X11ImageGrabber>(m_display.get(), m_useShm, m_width, m_height);
    if (spare->grab(m_x, m_y, m_width, m_height))
        mapIn(spare->pixels(), size_t(spare->stride()) * size_t(m_height));
    m_grabbers.push_back(std::move(spare));
}

bool X11DisplayStream::capture(X11ImageGrabber& grabber, bool& changed)
{
    changed = false;
    if (!grabber.grab(m_x, m_y, m_width, m_height))
        return false;
    if (!m_haveDamage) {
        const size_t rowBytes = size_t(m_width) * 4;
        const size_t total = rowBytes * m_height;
        if (m_previous.size() != total) {
            m_previous.assign(total, 0);
            changed = true;
        }
        const bool all = changed;
        for (int row = 0; row < m_height; ++row) {
            const uint8_t* src = grabber.pixels() + size_t(row) * grabber.stride();
            uint8_t* prev = m_previous.data() + row * rowBytes;
            if (all || std::memcmp(src, prev, rowBytes) != 0) {
                std::memcpy(prev, src, rowBytes);
                m_changed.addRows(row, row + 1);
                changed = true;
            }
        }
    }
    return true;
}

void X11DisplayStream::drawCursor(uint8_t* pixels, int stride)
{
    // Drawn as last asked for: anything since then marked it stale and the
    // next due frame asks again.
    const XFixesCursorImage* cursor = m_cursor.get();
    if (!cursor)
        return;
    const int left = cursor->x - cursor->xhot - m_x;
    const int top = cursor->y - cursor->yhot - m_y;
    m_cursorRows = {std::max(0, top), std::min(m_height, top + int(cursor->height))};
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
    if (m_surfaces.size() < kMaxSurfaces)
        m_surfaces.push_back(surface);
    return surface;
}

std::shared_ptr<PlatformSurface> X11DisplayStream::deliverable(const std::shared_ptr<X11ImageGrabber>& grabber)
{
    uint8_t* src = grabber->pixels();
    const int srcStride = grabber->stride();
    if (sameSize()) {
        // Handed on in the grab's own memory; the X pad byte becomes alpha
        // where a consumer reads it.
        if (m_properties.opaque)
            makeOpaque(src, srcStride, m_width, m_height);
        auto surface = std::make_shared<PlatformSurface>();
        surface->width = m_width;
        surface->height = m_height;
        surface->bytesPerRow = srcStride;
        surface->external = src;
        surface->storage = grabber->holder();
        // The pointer's old and new rows changed as well.
        m_changed.addRows(m_lastCursorRows.first, m_lastCursorRows.second);
        m_changed.addRows(m_cursorRows.first, m_cursorRows.second);
        m_changed.id = FrameChanges::nextId();
        m_changed.basedOn = m_lastDelivered;
        m_lastDelivered = m_changed.id;
        m_lastCursorRows = m_cursorRows;
        m_cursorRows = {0, 0};
        surface->changes = std::move(m_changed);
        m_changed = FrameChanges();
        return surface;
    }
    // Scaled frames say nothing of their rows.
    m_changed = FrameChanges();
    m_lastDelivered = 0;
    std::shared_ptr<PlatformSurface> surface = freeSurface();
    int dstX = 0, dstY = 0, dstW = m_outWidth, dstH = m_outHeight;
    if (m_properties.preserveAspectRatio) {
        if (int64_t(m_outWidth) * m_height > int64_t(m_outHeight) * m_width) {
            dstW = std::max(1, int(int64_t(m_outHeight) * m_width / m_height));
            dstX = (m_outWidth - dstW) / 2;
        } else {
            dstH = std::max(1, int(int64_t(m_outWidth) * m_height / m_width));
            dstY = (m_outHeight - dstH) / 2;
        }
        std::fill(surface->pixels.begin(), surface->pixels.end(), 0);
    }
    uint8_t* dst = surface->pixels.data() + size_t(dstY) * surface->bytesPerRow + size_t(dstX) * 4;
    libyuv::ARGBScale(src, srcStride, m_width, m_height, dst, surface->bytesPerRow, dstW, dstH,
                      libyuv::kFilterBilinear);
    if (m_properties.opaque)
        makeOpaque(surface->pixels.data(), surface->bytesPerRow, m_outWidth, m_outHeight);
    return surface;
}
