#include "platform/DisplayServer.h"

#include "platform/PlatformBackend.h"
#include "platform/portal/PortalDisplayServer.h"
#include "platform/portal/PortalSession.h"
#include "platform/x11/X11DisplayServer.h"

#include <mutex>

std::shared_ptr<DisplayServer> DisplayServer::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<DisplayServer> server;
    std::lock_guard<std::mutex> lock(mutex);
    if (PlatformBackend::current().kind == PlatformBackend::Kind::Portal) {
        // A refused or ended session is asked for again on the next use.
        auto portal = std::dynamic_pointer_cast<PortalDisplayServer>(server);
        if (!portal || portal->session() != PortalSession::shared())
            server = std::make_shared<PortalDisplayServer>(PortalSession::shared());
        return server;
    }
    // A session without a display may gain one later; keep asking until then.
    if (!server)
        server = X11DisplayServer::open(std::string(), X11DisplayServer::Options());
    return server;
}
