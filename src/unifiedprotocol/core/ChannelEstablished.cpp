/*
 * Guards the state just after the channel comes up. In both directions, the only message let
 * through is the authentication negotiation request, which moves the protocol to
 * AuthenticationNegotiating and is then passed on. Any other message throws, naming its method
 * when it is a request. A second channel-established event throws too.
 */
#include "unifiedprotocol/core/ChannelEstablished.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationNegotiating.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "channelestablished";
}

void ChannelEstablished::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD) {
        // The protocol pointer is read before setState, so nothing after the state change reads a
        // member of this object.
        Protocol* p = protocol;
        p->setState(new AuthenticationNegotiating(p));
        passIn(p, message, binary, length);
        return;
    }
    // Other requests carry their method in the error text; every non-request gets the generic
    // message below.
    if (isRequest(message))
        throw Exception("Invalid message: " + message.getMethod() + " received in state " + name, kFile,
                        "handleIncomingMessage", __LINE__);
    throw Exception("Invalid message received in state " + name, kFile, "handleIncomingMessage", __LINE__);
}

void ChannelEstablished::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD) {
        Protocol* p = protocol;
        p->setState(new AuthenticationNegotiating(p));
        passOut(p, message, binary, length);
        return;
    }
    if (isRequest(message))
        throw Exception("Invalid request to send message: " + message.getMethod() + " in state " + name, kFile,
                        "handleOutgoingMessage", __LINE__);
    throw Exception("Invalid request to send message in state " + name, kFile, "handleOutgoingMessage", __LINE__);
}

void ChannelEstablished::handleChannelEstablished()
{
    throw Exception("Received Channel established in state: " + name, kFile, "handleChannelEstablished", __LINE__);
}

} // namespace unifiedprotocol
