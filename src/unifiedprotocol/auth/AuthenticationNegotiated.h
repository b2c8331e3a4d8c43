/*
 * Declares the state that follows an agreed box type. It overrides the two handlers that take a
 * binary part, and the using declarations keep the base's other overloads visible.
 */
#pragma once

#include "unifiedprotocol/auth/Authentication.h"

#include <string>

namespace unifiedprotocol
{

class AuthenticationNegotiated : public Authentication
{
public:
    explicit AuthenticationNegotiated(Protocol* protocol) : Authentication(protocol, "AUTHENTICATION_NEGOTIATED") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
};

} // namespace unifiedprotocol
