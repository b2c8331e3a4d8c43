#pragma once

#include "unifiedprotocol/auth/Authentication.h"

#include <string>

namespace unifiedprotocol
{

class AuthenticationVerified : public Authentication
{
public:
    // Stops the authentication timer and starts the keep-alive check; throws
    // when the keep-alive timer cannot be registered.
    explicit AuthenticationVerified(Protocol* protocol);

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
};

} // namespace unifiedprotocol
