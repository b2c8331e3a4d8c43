#include "unifiedprotocol/auth/AuthenticationModule.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

const std::string AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD = "authentication.authenticationNegotiation";
const std::string AuthenticationModule::AUTHENTICATION_PERFORM_METHOD = "authentication.authenticationPerform";
const std::string AuthenticationModule::AUTHENTICATION_VERIFY_METHOD = "authentication.authenticationVerify";
const std::string AuthenticationModule::AUTHENTICATION_FAILED_NOTIFICATION =
    "authentication.authenticationFailedNotification";

AuthenticationModule::AuthenticationModule(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void AuthenticationModule::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleResponse] dropped reply to %s",
                       method.c_str());
}

void AuthenticationModule::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void AuthenticationModule::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleMessage] message dropped");
}

} // namespace unifiedprotocol
