#include "unifiedprotocol/compositor/CompositorModuleClient.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

CompositorModuleClient::CompositorModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void CompositorModuleClient::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleClient::handleResponse] dropped reply to %s", method.c_str());
}

void CompositorModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void CompositorModuleClient::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleClient::handleMessage] message dropped");
}

} // namespace unifiedprotocol
