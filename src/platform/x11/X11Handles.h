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

// Called once, on the thread whose Xlib request found the server gone, when
// any connection of the process (ours or the toolkit's) is lost. It should
// end the process: Xlib ends it when the handler returns. Installing it
// replaces the toolkit's own handler, so call it after the toolkit opened its
// display. Without one, the toolkit's (or Xlib's) handler runs as before.
void setConnectionLostHandler(void (*handler)());
// After this, no connection is closed any more (a close on a dead connection
// raises the loss again); the process is ending without its display.
void markConnectionsLost();
bool connectionsLost();
} // namespace x11
