#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

WhiteBoardModuleClient::WhiteBoardModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void WhiteBoardModuleClient::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[WhiteBoardModuleClient::handleResponse] dropped reply to %s", method.c_str());
}

void WhiteBoardModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void WhiteBoardModuleClient::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[WhiteBoardModuleClient::handleMessage] message dropped");
}

} // namespace unifiedprotocol
