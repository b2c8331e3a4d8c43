#include "unifiedprotocol/moderation/ModerationModuleClient.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

ModerationModuleClient::ModerationModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void ModerationModuleClient::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ModerationModuleClient::handleResponse] dropped reply to %s", method.c_str());
}

void ModerationModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void ModerationModuleClient::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ModerationModuleClient::handleMessage] message dropped");
}

} // namespace unifiedprotocol
