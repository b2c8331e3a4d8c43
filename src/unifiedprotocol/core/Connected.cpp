/*
 * Working-state handlers. Any well-formed JSON-RPC message (request, notification, result or error
 * reply) passes in either direction, except a new connect request, which throws. A disconnect
 * notification, sent or received, first moves the protocol to Disconnecting and is then passed on.
 * A channel drop resets the resume counter and leaves the choice of resuming to the protocol.
 */
#include "unifiedprotocol/core/Connected.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/Disconnecting.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "connected";
}

void Connected::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (!isRequest(message) && !isNotification(message) && !isResult(message) && !isErrorReply(message))
        throw Exception("Invalid RPC message received from peer.", kFile, "handleIncomingMessage", __LINE__);
    // Only connect requests are refused; a connect result or error reply still passes.
    if (isRequest(message) && message.getMethod() == Protocol::CONNECT_METHOD)
        throw Exception("Invalid message connect received in state: " + name, kFile, "handleIncomingMessage", __LINE__);
    Protocol* p = protocol;
    // The switch happens before passIn, so the notification is handed on with Disconnecting
    // already installed.
    if (isNotification(message) && message.getMethod() == Protocol::DISCONNECT_NOTIFICATION)
        p->setState(new Disconnecting(p));
    passIn(p, message, binary, length);
}

void Connected::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (!isRequest(message) && !isNotification(message) && !isResult(message) && !isErrorReply(message))
        throw Exception("Invalid RPC message sent to peer.", kFile, "handleOutgoingMessage", __LINE__);
    if (isRequest(message) && message.getMethod() == Protocol::CONNECT_METHOD)
        throw Exception("Invalid message connect sent in state: " + name, kFile, "handleOutgoingMessage", __LINE__);
    Protocol* p = protocol;
    if (isNotification(message) && message.getMethod() == Protocol::DISCONNECT_NOTIFICATION)
        p->setState(new Disconnecting(p));
    passOut(p, message, binary, length);
}

void Connected::handleChannelEstablished()
{
    throw Exception("Channel Established message received in state: " + name, kFile, "handleChannelEstablished",
                    __LINE__);
}

void Connected::handleChannelDisconnected()
{
    Protocol* p = protocol;
    // The counter is reset first, so decideOnResume starts from zero for this drop.
    p->resetResumeCounter();
    p->decideOnResume();
}

} // namespace unifiedprotocol
