#include "unifiedprotocol/compositor/CompositorModuleServer.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

CompositorModuleServer::CompositorModuleServer(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void CompositorModuleServer::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleServer::handleResponse] dropped reply to %s", method.c_str());
}

void CompositorModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void CompositorModuleServer::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleServer::handleMessage] message dropped");
}

} // namespace unifiedprotocol
