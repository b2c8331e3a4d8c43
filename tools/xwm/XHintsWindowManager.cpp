/*
 * Runs a small window manager on its own thread. The constructor claims substructure redirection
 * on the root, lists _NET_WM_MOVERESIZE in _NET_SUPPORTED and starts run. From then on only run
 * uses the connection, until the destructor stops and joins it. run dispatches events: map and
 * configure requests go through manage, which records each window with its WM_NORMAL_HINTS limits,
 * and configure clamps sizes to those limits. A _NET_WM_MOVERESIZE message starts a pointer grab
 * that moves the window on motion, until a button event, a cancel or the window's destruction. The
 * counters read from other threads are atomics.
 */
#include "xwm/XHintsWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>

#include <poll.h>
#include <pthread.h>

namespace
{
// _NET_WM_MOVERESIZE directions this manager knows.
constexpr long kMoveResizeMove = 8;
constexpr long kMoveResizeCancel = 11;

// Written by the error handler during the constructor's XSync and read right after it.
bool g_refused = false;
int noteRefusal(Display*, XErrorEvent* error)
{
    // BadAccess is the error a second client gets when it selects SubstructureRedirect on the same
    // window. Any other error resets the flag to false.
    g_refused = error->error_code == BadAccess;
    return 0;
}
} // namespace

XHintsWindowManager::XHintsWindowManager(const std::string& displayName)
{
    XInitThreads();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return;
    m_root = DefaultRootWindow(display);
    // Only one client may redirect the root's children: the X error says
    // another manager runs. The handler is Xlib's process-wide one, so it is
    // put back at once.
    g_refused = false;
    XErrorHandler previous = XSetErrorHandler(noteRefusal);
    XSelectInput(display, m_root, SubstructureRedirectMask | SubstructureNotifyMask);
    // Pushes the selection to the server, so a refusal arrives while noteRefusal is still
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_refused) {
        XCloseDisplay(display);
        return;
    }
    // Clients offer a move to the manager only when it says it supports one.
    Atom supported[] = {XInternAtom(display, "_NET_WM_MOVERESIZE", False)};
    XChangeProperty(display, m_root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 1);
    XSync(display, False);
    // Set only after the claim succeeded, so ok() is false and the destructor does nothing when
    // the claim failed.
    m_display = display;
    // The thread starts last, after m_display and m_root hold their final values.
    m_thread = std::thread(&XHintsWindowManager::run, this);
}

XHintsWindowManager::~XHintsWindowManager()
{
    if (!m_display)
        return;
    // Stopping and joining first means the event thread no longer uses the connection when the
    // grab is released and _NET_SUPPORTED is removed.
    m_stop = true;
    m_thread.join();
    endMove();
    XDeleteProperty(m_display, m_root, XInternAtom(m_display, "_NET_SUPPORTED", False));
    XSync(m_display, False);
    XCloseDisplay(m_display);
}

// Returns the existing record or adds one, so a window is recorded once however many requests it
// sends.
XHintsWindowManager::Managed& XHintsWindowManager::manage(unsigned long window)
{
    for (Managed& managed : m_managed)
        if (managed.window == window)
            return managed;
    // Watching property changes is what later brings new WM_NORMAL_HINTS to run.
    XSelectInput(m_display, window, PropertyChangeMask);
    m_managed.push_back({window, 1, 1, INT_MAX, INT_MAX});
    readHints(m_managed.back());
    // The reference points into the vector and stays valid only until the next push_back or erase.
    return m_managed.back();
}

void XHintsWindowManager::readHints(Managed& managed)
{
    // Limits start over at 1 and INT_MAX, so hints without a size flag, or no hints at all, lift
    // any earlier limits.
    managed.minWidth = managed.minHeight = 1;
    managed.maxWidth = managed.maxHeight = INT_MAX;
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(m_display, managed.window, &hints, &supplied))
        return;
    if (hints.flags & PMinSize) {
        // Hinted sizes below 1 are raised to 1.
        managed.minWidth = std::max(1, hints.min_width);
        managed.minHeight = std::max(1, hints.min_height);
    }
    if (hints.flags & PMaxSize) {
        managed.maxWidth = std::max(1, hints.max_width);
        managed.maxHeight = std::max(1, hints.max_height);
    }
}

void XHintsWindowManager::configure(const void* event)
{
    const XConfigureRequestEvent& request = *static_cast<const XConfigureRequestEvent*>(event);
    const Managed& limits = manage(request.window);
    XWindowChanges changes{};
    changes.x = request.x;
    changes.y = request.y;
    changes.width = request.width;
    changes.height = request.height;
    changes.border_width = request.border_width;
    changes.sibling = request.above;
    changes.stack_mode = request.detail;
    if (request.value_mask & CWWidth)
        changes.width = std::clamp(request.width, limits.minWidth, std::max(limits.minWidth, limits.maxWidth));
    if (request.value_mask & CWHeight)
        changes.height = std::clamp(request.height, limits.minHeight, std::max(limits.minHeight, limits.maxHeight));
    // Fields outside value_mask are passed along but ignored by the server, so only what the
    // client asked for changes.
    XConfigureWindow(m_display, request.window, unsigned(request.value_mask), &changes);
    // Also true when width and height were not requested, because they were then copied unchanged.
    if (changes.width == request.width && changes.height == request.height)
        return;
    // Refused in part: the client hears the geometry it has, as it would
    // from a manager that keeps the window as it was.
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(m_display, request.window, &root, &x, &y, &width, &height, &border, &depth))
        return;
    XEvent notify{};
    notify.xconfigure.type = ConfigureNotify;
    notify.xconfigure.display = m_display;
    notify.xconfigure.event = request.window;
    notify.xconfigure.window = request.window;
    notify.xconfigure.x = x;
    notify.xconfigure.y = y;
    notify.xconfigure.width = int(width);
    notify.xconfigure.height = int(height);
    notify.xconfigure.border_width = int(border);
    // A synthetic ConfigureNotify carrying the geometry read back after the change. It reaches
    // clients that select StructureNotify on the window.
    XSendEvent(m_display, request.window, False, StructureNotifyMask, &notify);
}

void XHintsWindowManager::startMove(unsigned long window, int rootX, int rootY)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(m_display, window, &root, &x, &y, &width, &height, &border, &depth))
        return;
    // Counted once the window is known to exist, even if the grab below then fails.
    ++m_movesAsked;
    // The request is taken on trust: no look at whether a button is still down.
    if (XGrabPointer(m_display, m_root, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime) != GrabSuccess)
        return;
    // The pointer and window positions at the start of the move; later motion shifts the window by
    // the pointer's offset from them.
    m_moveWindow = window;
    m_moveFromX = rootX;
    m_moveFromY = rootY;
    m_windowFromX = x;
    m_windowFromY = y;
    m_moving = true;
}

void XHintsWindowManager::endMove()
{
    // With no move window there is nothing to end, so cancels and button events outside a move
    // touch no grab.
    if (!m_moveWindow)
        return;
    XUngrabPointer(m_display, CurrentTime);
    XFlush(m_display);
    m_moveWindow = 0;
    m_moving = false;
}

void XHintsWindowManager::run()
{
    pthread_setname_np(pthread_self(), "XHintsWM");
    const Atom moveResize = XInternAtom(m_display, "_NET_WM_MOVERESIZE", False);
    pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
    while (!m_stop) {
        // XPending also takes in whatever has reached the socket, so poll only waits when nothing
        // is queued.
        if (!XPending(m_display)) {
            poll(&fd, 1, 20); // looks at the stop flag at least every 20 ms
            continue;
        }
        XEvent ev;
        XNextEvent(m_display, &ev);
        switch (ev.type) {
        case MapRequest:
            manage(ev.xmaprequest.window);
            // The window is mapped as asked, after manage has read its hints.
            XMapWindow(m_display, ev.xmaprequest.window);
            break;
        case ConfigureRequest:
            configure(&ev.xconfigurerequest);
            break;
        case PropertyNotify:
            // Hints are re-read only for the recorded window the change came from.
            if (ev.xproperty.atom == XA_WM_NORMAL_HINTS)
                for (Managed& managed : m_managed)
                    if (managed.window == ev.xproperty.window)
                        readHints(managed);
            break;
        case DestroyNotify:
            // Arrives through SubstructureNotify on the root, for the root's direct children.
            m_managed.erase(std::remove_if(m_managed.begin(), m_managed.end(),
                                           [&](const Managed& m) { return m.window == ev.xdestroywindow.window; }),
                            m_managed.end());
            // A move whose window went away ends and releases the grab.
            if (m_moveWindow == ev.xdestroywindow.window)
                endMove();
            break;
        case ClientMessage:
            if (ev.xclient.message_type != moveResize)
                break;
            // data.l holds the pointer's root x and y in [0] and [1] and the direction in [2]; any
            // direction other than move or cancel is ignored.
            if (ev.xclient.data.l[2] == kMoveResizeMove)
                startMove(ev.xclient.window, int(ev.xclient.data.l[0]), int(ev.xclient.data.l[1]));
            else if (ev.xclient.data.l[2] == kMoveResizeCancel)
                endMove();
            break;
        case MotionNotify:
            if (m_moveWindow)
                XMoveWindow(m_display, m_moveWindow, m_windowFromX + ev.xmotion.x_root - m_moveFromX,
                            m_windowFromY + ev.xmotion.y_root - m_moveFromY);
            break;
        case ButtonPress:
        case ButtonRelease:
            // Any press or release ends the move, whatever the button.
            endMove();
            break;
        default:
            break;
        }
        // Sends the requests made while handling this event, because the loop may next wait in
        // poll.
        XFlush(m_display);
    }
}
