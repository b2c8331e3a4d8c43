/*
 * Wraps one X connection and one top-level window filled with a single colour. The constructor
 * opens the display, creates and titles the window, maps it and paints it. move, resize, fill and
 * setSolidCursor then act on that window, each ending in XSync. They do nothing once close has
 * destroyed the window, or when the display never opened. The destructor closes the window before
 * the connection.
 */
#include "xscreen/XTitledWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

XTitledWindow::XTitledWindow(const std::string& displayName, const std::string& title, int x, int y, int width,
                             int height, uint32_t rgb)
    : m_width(width), m_height(height), m_rgb(rgb)
{
    // Must come before any other Xlib call in the process for Xlib to be usable from several
    // threads.
    XInitThreads();
    m_display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    // m_window stays 0, so ok() reports the failure and every method returns early.
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    XSetWindowAttributes attributes{};
    // The colour is used directly as the pixel value, with no colormap lookup.
    attributes.background_pixel = rgb;
    m_window = XCreateWindow(m_display, RootWindow(m_display, screen), x, y, unsigned(width), unsigned(height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XStoreName(m_display, m_window, title.c_str());
    // WM_NAME above is stored as plain text, while _NET_WM_NAME carries the same bytes typed as
    // UTF-8.
    XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False),
                    XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    // Format-32 property data is read from a long, so the pid is widened to one.
    const long pid = long(getpid());
    XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(m_display, m_window);
    paint();
}

XTitledWindow::~XTitledWindow()
{
    close();
    if (m_display)
        XCloseDisplay(m_display);
}

void XTitledWindow::paint()
{
    // Resets the background from m_rgb and clears the window, so the whole window shows the stored
    // colour at its current size.
    XSetWindowBackground(m_display, m_window, m_rgb);
    XClearWindow(m_display, m_window);
    XSync(m_display, False);
}

void XTitledWindow::move(int x, int y)
{
    if (!m_window)
        return;
    XMoveWindow(m_display, m_window, x, y);
    XSync(m_display, False);
}

void XTitledWindow::resize(int width, int height)
{
    if (!m_window)
        return;
    m_width = width;
    m_height = height;
    XResizeWindow(m_display, m_window, unsigned(width), unsigned(height));
    paint();
}

void XTitledWindow::fill(uint32_t rgb)
{
    if (!m_window)
        return;
    m_rgb = rgb;
    paint();
}

void XTitledWindow::setSolidCursor(uint32_t rgb)
{
    if (!m_window)
        return;
    // A one-bit 16 x 16 pixmap set to all ones serves as both shape and mask, so every cursor
    // pixel is drawn in the foreground colour.
    const Pixmap bits = XCreatePixmap(m_display, m_window, 16, 16, 1);
    GC gc = XCreateGC(m_display, bits, 0, nullptr);
    XSetForeground(m_display, gc, 1);
    XFillRectangle(m_display, bits, gc, 0, 0, 16, 16);
    XFreeGC(m_display, gc);
    XColor colour{};
    // Scales each 8-bit channel to 16 bits: 0xff * 257 = 0xffff and 0x80 * 257 = 0x8080.
    colour.red = uint16_t(((rgb >> 16) & 0xff) * 257);
    colour.green = uint16_t(((rgb >> 8) & 0xff) * 257);
    colour.blue = uint16_t((rgb & 0xff) * 257);
    XColor black{};
    // The old cursor is freed before it is replaced, so repeated calls do not pile up cursors.
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    m_cursor = XCreatePixmapCursor(m_display, bits, bits, &colour, &black, 0, 0);
    // Xlib allows the pixmap to be freed once the cursor has been created from it.
    XFreePixmap(m_display, bits);
    XDefineCursor(m_display, m_window, m_cursor);
    XSync(m_display, False);
}

void XTitledWindow::close()
{
    if (!m_window)
        return;
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    m_cursor = 0;
    // The cursor is freed first, then the window. Setting m_window back to 0 makes a second close,
    // including the one in the destructor, do nothing.
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
    m_window = 0;
}
