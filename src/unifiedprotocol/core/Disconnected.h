/*
 * Declares the final state. Its overrides throw for messages and for channel establishment. The
 * using declarations keep State's other handleIncomingMessage and handleOutgoingMessage overloads
 * visible instead of hidden by the overrides.
 */
#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// Both ends have announced the end.
class Disconnected : public State
{
public:
    explicit Disconnected(Protocol* protocol) : State(protocol, "DISCONNECTED") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
};

} // namespace unifiedprotocol
