#include "platform/PlatformScreenGrabber.h"

#include "platform/PlatformBackend.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "platform/portal/PortalVirtualDisplay.h"
#include "platform/x11/X11ScreenGrabber.h"

std::unique_ptr<PlatformScreenGrabber> PlatformScreenGrabber::open(const std::string& displayName)
{
    // The portals serve the session's own desktop; a named display is X11's.
    if (displayName.empty() && PlatformBackend::current().kind == PlatformBackend::Kind::Portal)
        return std::make_unique<PortalScreenGrabber>(PortalVirtualDisplay::shared());
    return X11ScreenGrabber::create(displayName);
}
