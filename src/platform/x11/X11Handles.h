#pragma once


#include <memory>

// RAII for the Xlib handles the X11 backend keeps, and the process-wide
// error trap. Xlib's default error handler ends the process; ours records the
// error code for the thread that made the failing request instead.
// Kept free of Xlib's headers, whose macros clash with other code.
typedef struct _XDisplay Display;

struct X11DisplayCloser
{
    void operator()(Display* display) const;
};
using X11DisplayPtr = std::unique_ptr<Display, X11DisplayCloser>;

struct X11FreeDeleter
{
    void operator()(void* p) const;
};

namespace x11
{
// Opens a connection to the named display (the environment's when empty),
// after installing the error trap; null when there is no display.
X11DisplayPtr openDisplay(const char* name);

// Clears the calling thread's recorded error.
void clearError();
// The X error code recorded for the calling thread since clearError (0 none).
int lastError();
} // namespace x11
