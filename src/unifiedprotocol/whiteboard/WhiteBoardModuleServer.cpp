#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

WhiteBoardModuleServer::WhiteBoardModuleServer(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void WhiteBoardModuleServer::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[WhiteBoardModuleServer::handleResponse] dropped reply to %s", method.c_str());
}

void WhiteBoardModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void WhiteBoardModuleServer::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[WhiteBoardModuleServer::handleMessage] message dropped");
}

} // namespace unifiedprotocol
