/*
 * Declares the working state. It also overrides channel disconnect, which Connected.cpp answers by
 * resetting the resume counter and asking the protocol whether to resume.
 */
#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// The working state of a connection.
class Connected : public State
{
public:
    explicit Connected(Protocol* protocol) : State(protocol, "CONNECTED") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
    void handleChannelDisconnected() override;
};

} // namespace unifiedprotocol
