#pragma once

#include <string>

namespace unifiedprotocol
{

class JsonMessage;
class Protocol;

// One phase of a connection. Every received and every outgoing message passes
// the current state, which lets it through (possibly after installing its
// successor) or refuses it by throwing unifiedprotocol::Exception. A state
// that has called Protocol::setState has been destroyed and must not touch its
// members afterwards.
class State
{
public:
    State(Protocol* protocol, const std::string& name) : protocol(protocol), name(name) { }
    virtual ~State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    virtual void handleIncomingMessage(JsonMessage& message);
    virtual void handleIncomingMessage(JsonMessage& message, char* binary, unsigned length) = 0;
    virtual void handleOutgoingMessage(JsonMessage& message);
    virtual void handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length) = 0;
    virtual void handleChannelEstablished() = 0;
    virtual void handleChannelDisconnected();
    virtual void handleResumeSession();
    virtual void handleResumeSessionTimeout();
    virtual const char* getDescription();

    static const char* _noDescription;

protected:
    // Hands a received message to the engine: requests and notifications are
    // routed, replies matched.
    static void passIn(Protocol* protocol, JsonMessage& message, char* binary, unsigned length);
    static void passOut(Protocol* protocol, JsonMessage& message, char* binary, unsigned length);
    static bool isRequest(const JsonMessage& message);
    static bool isNotification(const JsonMessage& message);
    static bool isResult(const JsonMessage& message);
    static bool isErrorReply(const JsonMessage& message);

    Protocol* protocol;
    std::string name;
};

} // namespace unifiedprotocol
