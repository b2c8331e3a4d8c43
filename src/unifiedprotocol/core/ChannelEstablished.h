#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// The channel is up; only the authentication negotiation may pass.
class ChannelEstablished : public State
{
public:
    explicit ChannelEstablished(Protocol* protocol) : State(protocol, "CHANNEL_ESTABLISHED") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
};

} // namespace unifiedprotocol
