/*
 * Declares the terminal state. Each of the four handlers it overrides throws, the
 * channel-disconnect handler included.
 */
#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// Final: a new connection needs a new engine.
class Completed : public State
{
public:
    explicit Completed(Protocol* protocol) : State(protocol, "COMPLETED") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
    void handleChannelDisconnected() override;
};

} // namespace unifiedprotocol
