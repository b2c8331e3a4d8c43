/*
 * Declares the half-closed state that follows the first disconnect notification. The using
 * declarations keep State's other handleIncomingMessage and handleOutgoingMessage overloads
 * visible beside the three overrides.
 */
#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// One "protocol.disconnect" has passed; the other side's is awaited.
class Disconnecting : public State
{
public:
    explicit Disconnecting(Protocol* protocol) : State(protocol, "DISCONNECTING") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
};

} // namespace unifiedprotocol
