#pragma once

#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

// The channel was lost; the session waits to continue on a new one.
class ResumeSession : public State
{
public:
    explicit ResumeSession(Protocol* protocol) : State(protocol, "RESUME_SESSION") { }

    using State::handleIncomingMessage;
    using State::handleOutgoingMessage;
    void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) override;
    void handleChannelEstablished() override;
    void handleChannelDisconnected() override;
    void handleResumeSession() override;
    void handleResumeSessionTimeout() override;
};

} // namespace unifiedprotocol
