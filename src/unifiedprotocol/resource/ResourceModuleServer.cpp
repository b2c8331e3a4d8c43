#include "unifiedprotocol/resource/ResourceModuleServer.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

ResourceModuleServer::ResourceModuleServer(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void ResourceModuleServer::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ResourceModuleServer::handleResponse] dropped reply to %s", method.c_str());
}

void ResourceModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void ResourceModuleServer::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ResourceModuleServer::handleMessage] message dropped");
}

} // namespace unifiedprotocol
