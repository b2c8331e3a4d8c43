/*
 * Draws numbered full-screen patterns on an override-redirect window: eight colour bands, two rows
 * of 24-pixel cells alternating with n, and a 96-pixel white block that moves with n. colourAt
 * computes the same colour from n and the coordinates without X, so a test can check a capture
 * against it. draw, paint, movePointer and setSolidCursor each make their requests under
 * m_drawMutex and end with XSync. startAnimation runs draw on its own thread, paced through
 * m_mutex and m_wake, until stopAnimation clears m_animate and joins.
 */
#include "XPatternClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <pthread.h>

#include <chrono>

namespace
{
constexpr int kBands = 8;
constexpr int kCell = 24;
constexpr int kBlock = 96;

uint32_t bandColour(int n, int band)
{
    // Each channel stays in 40..239, so a band never equals the white block; for n 0 and band 1
    // this gives 0x476133.
    const uint32_t r = uint32_t((band * 31 + n * 7) % 200 + 40);
    const uint32_t g = uint32_t((band * 57 + n * 3) % 200 + 40);
    const uint32_t b = uint32_t((band * 11 + n * 13) % 200 + 40);
    return r << 16 | g << 8 | b;
}

// The moving block: left edge, wrapping across the screen.
int blockLeft(int n, int width)
{
    // For width 1920 the left edge runs over 0..1823, so n 50 gives 1850 % 1824 = 26; a screen no
    // wider than the block keeps it at 0.
    return (n * 37) % (width > kBlock ? width - kBlock : 1);
}
} // namespace

XPatternClient::XPatternClient(const std::string& displayName)
{
    XInitThreads();
    Display* dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!dpy)
        return;
    m_display = dpy;
    const int screen = DefaultScreen(dpy);
    m_width = DisplayWidth(dpy, screen);
    m_height = DisplayHeight(dpy, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(dpy, screen);
    m_window =
        XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(m_width), unsigned(m_height), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    m_gc = XCreateGC(dpy, m_window, 0, nullptr);
    XMapRaised(dpy, m_window);
    XSync(dpy, False);
}

// Joins any animation thread before the window and connection it draws on are released.
XPatternClient::~XPatternClient()
{
    stopAnimation();
    if (!m_display)
        return;
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    XFreeGC(m_display, static_cast<GC>(m_gc));
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

uint32_t XPatternClient::colourAt(int n, int x, int y, int width, int height)
{
    const int left = blockLeft(n, width);
    const int top = height / 2 - kBlock / 2;
    if (x >= left && x < left + kBlock && y >= top && y < top + kBlock)
        return 0xffffff;
    // Cells in the top strip alternate with n, like text being typed.
    if (y < kCell * 2) {
        // The row stride width/kCell+1 matches draw's cell numbering; at width 1920 it is 81, so
        // row 1, column 0 is cell 81.
        const int cell = x / kCell + (y / kCell) * (width / kCell + 1);
        return ((cell + n) % 3 == 0) ? 0x202020 : 0xe0e0e0;
    }
    // draw's rounded-up band edges put row y in band y*8/height, as here; for height 1080 band 1
    // covers rows 135..269.
    return bandColour(n, y * kBands / height);
}

void XPatternClient::fill(uint32_t rgb, int x, int y, int w, int h)
{
    GC gc = static_cast<GC>(m_gc);
    XSetForeground(m_display, gc, rgb); // 24-bit TrueColor: the pixel is the colour
    XFillRectangle(m_display, m_window, gc, x, y, unsigned(w), unsigned(h));
}

void XPatternClient::draw(int n)
{
    if (!m_display)
        return;
    std::lock_guard<std::mutex> lock(m_drawMutex);
    for (int band = 0; band < kBands; ++band) {
        const int top = (band * m_height + kBands - 1) / kBands;
        const int bottom = ((band + 1) * m_height + kBands - 1) / kBands;
        fill(bandColour(n, band), 0, top, m_width, bottom - top);
    }
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col * kCell < m_width; ++col) {
            const int cell = col + row * (m_width / kCell + 1);
            fill(((cell + n) % 3 == 0) ? 0x202020 : 0xe0e0e0, col * kCell, row * kCell, kCell, kCell);
        }
    // The block is drawn last so it covers the bands, matching colourAt, which tests the block
    // first.
    fill(0xffffff, blockLeft(n, m_width), m_height / 2 - kBlock / 2, kBlock, kBlock);
    XSync(m_display, False);
}

void XPatternClient::paint(uint32_t rgb, int x, int y, int w, int h)
{
    if (!m_display)
        return;
    std::lock_guard<std::mutex> lock(m_drawMutex);
    fill(rgb, x, y, w, h);
    XSync(m_display, False);
}

void XPatternClient::startAnimation(int fps)
{
    // Stopping first keeps at most one animation thread, so a second call restarts at the new
    // rate.
    stopAnimation();
    if (!m_display || fps <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_animate = true;
    }
    m_thread = std::thread([this, fps] {
        pthread_setname_np(pthread_self(), "XPattern");
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_animate) {
            lock.unlock();
            // The lock is released while drawing so stopAnimation is not held up by a whole frame;
            // the first frame drawn is pattern 1.
            draw(m_frames.fetch_add(1) + 1);
            lock.lock();
            // Deadlines advance from the previous one, not from now, so delays do not accumulate;
            // 30 fps gives 33333 µs steps, and a slow draw makes frames run back to back.
            next += std::chrono::microseconds(1000000 / fps);
            m_wake.wait_until(lock, next, [this] { return !m_animate; });
        }
    });
}

void XPatternClient::stopAnimation()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_animate = false;
        // Notifying under the lock means the thread cannot miss the wakeup between testing
        // m_animate and waiting.
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void XPatternClient::movePointer(int x, int y)
{
    if (!m_display)
        return;
    std::lock_guard<std::mutex> lock(m_drawMutex);
    // With no source window and the root as destination, x and y are absolute root coordinates.
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
    XSync(m_display, False);
}

void XPatternClient::setSolidCursor(uint32_t rgb)
{
    if (!m_display)
        return;
    std::lock_guard<std::mutex> lock(m_drawMutex);
    // A 1-bit pixmap of all ones serves as both shape and mask, so every cursor pixel is opaque
    // foreground.
    const Pixmap bits = XCreatePixmap(m_display, m_window, 16, 16, 1);
    GC gc = XCreateGC(m_display, bits, 0, nullptr);
    XSetForeground(m_display, gc, 1);
    XFillRectangle(m_display, bits, gc, 0, 0, 16, 16);
    XFreeGC(m_display, gc);
    XColor colour{};
    // Multiplying by 257 widens 8 bits to 16: 0xff becomes 0xffff and 0x80 becomes 0x8080.
    colour.red = uint16_t(((rgb >> 16) & 0xff) * 257);
    colour.green = uint16_t(((rgb >> 8) & 0xff) * 257);
    colour.blue = uint16_t((rgb & 0xff) * 257);
    XColor black{};
    // Only the latest cursor is kept; the destructor frees it.
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    m_cursor = XCreatePixmapCursor(m_display, bits, bits, &colour, &black, 0, 0);
    XFreePixmap(m_display, bits);
    XDefineCursor(m_display, m_window, m_cursor);
    XSync(m_display, False);
}
