// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace
{
std::atomic<bool> g_connectionsLost{false};
std::atomic<void (*)()> g_lostHandler{nullptr};
XIOErrorHandler g_toolkitIoHandler = nullptr;

int connectionLost(Display* display)
{
    x11::markConnectionsLost();
    if (void (*handler)() = g_lostHandler.load())
        handler();
    return g_toolkitIoHandler ? g_toolkitIoHandler(display) : 0;
}
} // namespace

void X11DisplayCloser::operator()(Display* display) const
{
    if (!x11::connectionsLost())
        XCloseDisplay(display);
}

void X11FreeDeleter::operator()(void* p) const
{
    XFree(p);
}

namespace
{
thread_local int t_lastError = 0;

int trapError(Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn)
        << "X11: request " << int(event->request_code) << "." << int(event->minor_code) << " failed: " << text;
    t_lastError = event->error_code;
    return 0;
}
} // namespace

namespace x11
{
X11DisplayPtr openDisplay(const char* name)
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(trapError);
    });
    return X11DisplayPtr(XOpenDisplay(name && *name ? name : nullptr));
}

void clearError()
{
    t_lastError = 0;
}

void setConnectionLostHandler(void (*handler)())
{
    g_lostHandler = handler;
    XIOErrorHandler previous = XSetIOErrorHandler(connectionLost);
    if (previous != connectionLost)
        g_toolkitIoHandler = previous;
}

void markConnectionsLost()
{
    g_connectionsLost = true;
}

bool connectionsLost()
{
    return g_connectionsLost.load();
}

int lastError()
{
    return t_lastError;
}
} // namespace x11
