#include "platform/PlatformVirtualDisplay.h"

#include "platform/PlatformBackend.h"
#include "platform/portal/PortalVirtualDisplay.h"
#include "platform/x11/X11VirtualDisplay.h"

std::shared_ptr<PlatformVirtualDisplay> PlatformVirtualDisplay::open(const std::string& displayName)
{
    // The portals serve the session's own desktop; a named display is X11's.
    if (displayName.empty() && PlatformBackend::current().kind == PlatformBackend::Kind::Portal)
        return PortalVirtualDisplay::shared();
    return X11VirtualDisplay::create(displayName);
}
