#include "unifiedprotocol/pointer/PointerModuleClient.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

PointerModuleClient::PointerModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void PointerModuleClient::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[PointerModuleClient::handleResponse] dropped reply to %s", method.c_str());
}

void PointerModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void PointerModuleClient::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[PointerModuleClient::handleMessage] message dropped");
}

} // namespace unifiedprotocol
