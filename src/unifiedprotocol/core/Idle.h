/*
 * Declares the initial state, which Protocol's constructor installs. The using declarations keep
 * State's other message-handler overloads visible beside the overrides.
 */
#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// A new engine, before its channel is up.
class Idle : public State
{
public:
    explicit Idle(Protocol* protocol) : State(protocol, "IDLE") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
};

} // namespace unifiedprotocol
