#include "unifiedprotocol/moderation/ModerationModuleServer.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

ModerationModuleServer::ModerationModuleServer(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void ModerationModuleServer::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ModerationModuleServer::handleResponse] dropped reply to %s", method.c_str());
}

void ModerationModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void ModerationModuleServer::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[ModerationModuleServer::handleMessage] message dropped");
}

} // namespace unifiedprotocol
