#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the authentication module: the engine creates it when a
// connection starts. It carries the wire names the states compare and drops
// every message until the real module replaces it.
class AuthenticationModule : public Module {
public:
    static const std::string AUTHENTICATION_NEGOTITAION_METHOD;
    static const std::string AUTHENTICATION_PERFORM_METHOD;
    static const std::string AUTHENTICATION_VERIFY_METHOD;
    static const std::string AUTHENTICATION_FAILED_NOTIFICATION;

    AuthenticationModule(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;
};

} // namespace unifiedprotocol
