/*
 * Declares the state that waits for the negotiation result. Its static getBoxType lets both
 * handlers read the same member of the result.
 */
#pragma once

#include "unifiedprotocol/auth/Authentication.h"

#include <string>

namespace unifiedprotocol
{

class AuthenticationNegotiating : public Authentication
{
public:
    explicit AuthenticationNegotiating(Protocol* protocol) : Authentication(protocol, "AUTHENTICATION_NEGOTIATING") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    // The result's "boxType" when it is a string, else empty.
    static std::string getBoxType(const JsonMessage& reply);
};

} // namespace unifiedprotocol
