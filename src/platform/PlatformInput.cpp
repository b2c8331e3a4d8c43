#include "platform/PlatformInput.h"

#include "platform/PlatformBackend.h"
#include "platform/portal/PortalInput.h"
#include "platform/portal/PortalSession.h"
#include "platform/x11/X11Input.h"

std::shared_ptr<PlatformInput> PlatformInput::open(const std::string& displayName)
{
    // The portals serve the session's own desktop; a named display is X11's.
    // Input goes through the session sharing started, never one of its own.
    if (displayName.empty() && PlatformBackend::current().kind == PlatformBackend::Kind::Portal)
        return std::make_shared<PortalInput>(PortalInput::SessionSource(&PortalSession::current));
    return X11Input::create(displayName);
}
