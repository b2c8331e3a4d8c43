#include "platform/DisplayServer.h"

#include "platform/x11/X11DisplayServer.h"

#include <mutex>

std::shared_ptr<DisplayServer> DisplayServer::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<DisplayServer> server;
    std::lock_guard<std::mutex> lock(mutex);
    // A session without a display may gain one later; keep asking until then.
    if (!server)
        server = X11DisplayServer::open(std::string(), X11DisplayServer::Options());
    return server;
}
