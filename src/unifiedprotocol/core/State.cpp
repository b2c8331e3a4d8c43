/*
 * Default behaviour shared by all connection states. The single-message handlers forward to the
 * binary-aware overloads with no payload (null, 0), a lost channel asks the Protocol to decide on
 * resuming, and resume events throw unless a state handles them itself. passIn and passOut hand a
 * message to the Protocol once a state lets it through.
 */
#include "unifiedprotocol/core/State.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
// Source tag given to each Exception thrown in this file.
const char* const kFile = "state";
}

const char* State::_noDescription = "No state";

void State::handleIncomingMessage(JsonMessage& message)
{
    handleIncomingMessage(message, nullptr, 0);
}

void State::handleOutgoingMessage(JsonMessage& message)
{
    handleOutgoingMessage(message, nullptr, 0);
}

void State::handleChannelDisconnected()
{
    // A state built without a Protocol ignores the disconnect.
    if (protocol)
        protocol->decideOnResume();
}

void State::handleResumeSession()
{
    // Reached only when the current state does not override it, so the resume is refused and the
    // message names the state.
    throw Exception("Resume Session received in wrong state: " + name, kFile, "handleResumeSession", __LINE__);
}

void State::handleResumeSessionTimeout()
{
    throw Exception("Resume Session Timeout received in state: " + name, kFile, "handleResumeSessionTimeout", __LINE__);
}

const char* State::getDescription()
{
    return name.empty() ? _noDescription : name.c_str();
}

void State::passIn(Protocol* protocol, JsonMessage& message, char* binary, unsigned length)
{
    // Any type other than result or error, including notifications, goes to request routing.
    if (isResult(message) || isErrorReply(message))
        protocol->handleReply(message, binary, length);
    else
        protocol->handleRequest(message, binary, length);
}

void State::passOut(Protocol* protocol, JsonMessage& message, char* binary, unsigned length)
{
    protocol->sendMessage(message, binary, length);
}

bool State::isRequest(const JsonMessage& message)
{
    return message.getMessageType() == JSONRPC_REQUEST;
}

bool State::isNotification(const JsonMessage& message)
{
    return message.getMessageType() == JSONRPC_NOTIFICATION;
}

bool State::isResult(const JsonMessage& message)
{
    return message.getMessageType() == JSONRPC_RESULT;
}

bool State::isErrorReply(const JsonMessage& message)
{
    return message.getMessageType() == JSONRPC_ERROR;
}

} // namespace unifiedprotocol
