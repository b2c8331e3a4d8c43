/*
 * Declares the state that waits for the verify result. It overrides the two binary-carrying
 * handlers, and the using declarations keep the base's other overloads visible.
 */
#pragma once

#include "unifiedprotocol/auth/Authentication.h"

#include <string>

namespace unifiedprotocol
{

class AuthenticationVerifying : public Authentication
{
public:
    explicit AuthenticationVerifying(Protocol* protocol) : Authentication(protocol, "AUTHENTICATION_VERIFYING") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
};

} // namespace unifiedprotocol
