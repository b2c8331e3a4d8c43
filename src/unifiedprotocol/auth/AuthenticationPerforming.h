/*
 * Declares the state that waits for the perform result. It overrides the two binary-carrying
 * handlers, and the using declarations keep the base's other overloads visible.
 */
#pragma once

#include "unifiedprotocol/auth/Authentication.h"

#include <string>

namespace unifiedprotocol
{

class AuthenticationPerforming : public Authentication
{
public:
    explicit AuthenticationPerforming(Protocol* protocol) : Authentication(protocol, "AUTHENTICATION_PERFORMING") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
};

} // namespace unifiedprotocol
