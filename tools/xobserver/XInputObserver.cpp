/*
 * Opens an X display, covers its default screen with an override-redirect window, maps it on top
 * and gives it the keyboard focus, then starts a named thread that turns motion, button and key
 * events into Event records. Each record is passed to the optional printer on that thread, then
 * appended to m_events under m_mutex, and m_changed wakes any waiter. events, clear and waitFor
 * read or reset that list from other threads under the same mutex. If the display cannot be opened
 * the constructor returns with no window or thread, and the destructor does nothing.
 */
#include "xobserver/XInputObserver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <pthread.h>

XInputObserver::XInputObserver(const std::string& displayName, std::function<void(const Event&)> printer)
    : m_printer(std::move(printer))
{
    // Must be the first Xlib call so one connection can be used both from the constructing thread
    // and from the event thread.
    XInitThreads();
    m_display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from moving or decorating the window, so it stays
    // at 0,0 over the whole screen.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(m_display, screen);
    attributes.event_mask =
        PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | ExposureMask;
    m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(DisplayWidth(m_display, screen)),
                             unsigned(DisplayHeight(m_display, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(m_display, m_window);
    // The map must reach the server before the focus request, since focusing a window that is not
    // yet viewable fails.
    XSync(m_display, False);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    // Started last so run never sees a half-built window.
    m_thread = std::thread(&XInputObserver::run, this);
}

XInputObserver::~XInputObserver()
{
    if (!m_display)
        return;
    // run checks the flag at least every 20 ms, so the join waits about that long at most.
    m_stop = true;
    m_thread.join();
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

const char* XInputObserver::typeName(Type type)
{
    switch (type) {
    case PointerMotion:
        return "motion";
    case ButtonDown:
        return "button-press";
    case ButtonUp:
        return "button-release";
    case KeyDown:
        return "key-press";
    default:
        return "key-release";
    }
}

void XInputObserver::run()
{
    pthread_setname_np(pthread_self(), "XInputObserver");
    pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
    while (!m_stop) {
        // XNextEvent is called only when an event is queued, so the loop never blocks there and
        // always gets back to the stop flag.
        if (!XPending(m_display)) {
            // poll wakes early when bytes arrive on the connection's socket.
            poll(&fd, 1, 20); // looks at the stop flag at least every 20 ms
            continue;
        }
        XEvent ev;
        XNextEvent(m_display, &ev);
        Event e{};
        switch (ev.type) {
        case MotionNotify:
            e = {PointerMotion, ev.xmotion.x_root, ev.xmotion.y_root, 0, 0, ev.xmotion.state, ev.xmotion.time};
            break;
        case ButtonPress:
        case ButtonRelease:
            e = {ev.type == ButtonPress ? ButtonDown : ButtonUp,
                 ev.xbutton.x_root,
                 ev.xbutton.y_root,
                 ev.xbutton.button,
                 0,
                 ev.xbutton.state,
                 ev.xbutton.time};
            break;
        case KeyPress:
        case KeyRelease: {
            char text[16];
            KeySym keysym = 0;
            // XLookupString applies the modifiers, so Shift+a yields the symbol for A.
            XLookupString(&ev.xkey, text, sizeof text, &keysym, nullptr);
            if (keysym == NoSymbol) {
                // Our copy of the keyboard map may lag behind a remapping the
                // event already uses: ask the server for the key's symbols.
                int perCode = 0;
                KeySym* syms = XGetKeyboardMapping(m_display, KeyCode(ev.xkey.keycode), 1, &perCode);
                if (syms && perCode > 0)
                    keysym = syms[(ev.xkey.state & ShiftMask) && perCode > 1 && syms[1] != NoSymbol ? 1 : 0];
                if (syms)
                    XFree(syms);
            }
            e = {ev.type == KeyPress ? KeyDown : KeyUp,
                 ev.xkey.x_root,
                 ev.xkey.y_root,
                 0,
                 uint32_t(keysym),
                 ev.xkey.state,
                 ev.xkey.time};
            break;
        }
        // Xlib's cached keyboard map is refreshed and nothing is recorded.
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            continue;
        default:
            continue;
        }
        // The printer runs before the lock is taken, so a slow printer delays recording without
        // blocking events() or waitFor.
        if (m_printer)
            m_printer(e);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        m_changed.notify_all();
    }
}

std::vector<XInputObserver::Event> XInputObserver::events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void XInputObserver::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

bool XInputObserver::waitFor(const std::function<bool(const std::vector<Event>&)>& done,
                             std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before waiting, so an already-met condition returns true at once;
    // false means timeout. It runs with m_mutex held, so it must not call events() or clear().
    return m_changed.wait_for(lock, timeout, [&] { return done(m_events); });
}
