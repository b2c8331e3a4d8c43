#include "platform/DisplayServer.h"

#include "common/ProcessShared.h"
#include "platform/PlatformBackend.h"
#include "platform/portal/PortalDisplayServer.h"
#include "platform/portal/PortalSession.h"
#include "platform/x11/X11DisplayServer.h"

#include <mutex>

namespace
{
// The server holds a display connection, which the application ends through
// endShared() while the display still exists.
ProcessShared<DisplayServer>& sharedServer()
{
    static ProcessShared<DisplayServer>& shared = ProcessShared<DisplayServer>::make();
    return shared;
}
} // namespace

std::shared_ptr<DisplayServer> DisplayServer::shared()
{
    ProcessShared<DisplayServer>& s = sharedServer();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<DisplayServer>& server = s.object;
    if (PlatformBackend::current().kind == PlatformBackend::Kind::Portal) {
        // Follows the process's session, which only a share starts.
        if (!std::dynamic_pointer_cast<PortalDisplayServer>(server))
            server = std::make_shared<PortalDisplayServer>(PortalSession::processSource());
        return server;
    }
    // A session without a display may gain one later; keep asking until then.
    if (!server)
        server = X11DisplayServer::open(std::string(), X11DisplayServer::Options());
    return server;
}

void DisplayServer::endShared()
{
    sharedServer().end();
}
