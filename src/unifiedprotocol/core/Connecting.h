#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// "protocol.connect" has gone out or come in; its reply is awaited.
class Connecting : public State
{
public:
    explicit Connecting(Protocol* protocol) : State(protocol, "CONNECTING") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
};

} // namespace unifiedprotocol
