#include "unifiedprotocol/pointer/PointerModuleServer.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

PointerModuleServer::PointerModuleServer(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void PointerModuleServer::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[PointerModuleServer::handleResponse] dropped reply to %s", method.c_str());
}

void PointerModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void PointerModuleServer::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[PointerModuleServer::handleMessage] message dropped");
}

} // namespace unifiedprotocol
