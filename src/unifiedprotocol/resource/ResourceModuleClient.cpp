#include "unifiedprotocol/resource/ResourceModuleClient.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

ResourceModuleClient::ResourceModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void ResourceModuleClient::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ResourceModuleClient::handleResponse] dropped reply to %s", method.c_str());
}

void ResourceModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void ResourceModuleClient::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ResourceModuleClient::handleMessage] message dropped");
}

bool ResourceModuleClient::doesResourceIDExist(const std::string& resourceID)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG,
                       "[ResourceModuleClient::doesResourceIDExist]: resourceID <<%s>> does not exist",
                       resourceID.c_str());
    return false;
}

} // namespace unifiedprotocol
