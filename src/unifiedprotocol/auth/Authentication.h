#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// Base of the six authentication states. Each lets exactly one message pass;
// the peer's failure notification closes the channel; anything else fails the
// authentication (notification sent, channel closed) without an exception.
class Authentication : public State
{
public:
    Authentication(Protocol* protocol, const std::string& name) : State(protocol, name) { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleChannelEstablished() override;

    void sendAuthenticationFailedNotification();
    void handleAuthenticationFailedNotification();
    void authenticationFailed();

protected:
    static bool isFailedNotification(const JsonMessage& message);
    // Rules 2 and 3 for a message that is not the expected one.
    void unexpected(JsonMessage& message, char* binary, unsigned length, bool incoming);
};

} // namespace unifiedprotocol
