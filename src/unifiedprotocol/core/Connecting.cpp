/*
 * Handles the wait for the connect reply, the same way in both directions. Only messages whose
 * method is the connect method are accepted. A result moves the protocol to Connected and an error
 * reply moves it to AuthenticationVerified; in each case the message is then passed on. A connect
 * message of any other kind, such as a repeated request, throws.
 */
#include "unifiedprotocol/core/Connecting.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationVerified.h"
#include "unifiedprotocol/core/Connected.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "connecting";
}

void Connecting::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    // The method is checked before the kind, so a stray notification or an unrelated reply throws
    // with its method named.
    if (message.getMethod() != Protocol::CONNECT_METHOD)
        throw Exception("Invalid reply received for message: " + message.getMethod() + " received in state " + name,
                        kFile, "handleIncomingMessage", __LINE__);
    Protocol* p = protocol;
    if (isResult(message)) {
        p->setState(new Connected(p));
        passIn(p, message, binary, length);
    } else if (isErrorReply(message)) {
        p->setState(new AuthenticationVerified(p));
        passIn(p, message, binary, length);
    } else {
        throw Exception("Invalid message received in state " + name, kFile, "handleIncomingMessage", __LINE__);
    }
}

void Connecting::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (message.getMethod() != Protocol::CONNECT_METHOD)
        throw Exception("Invalid reply sent for message: " + message.getMethod() + " in state: " + name, kFile,
                        "handleOutgoingMessage", __LINE__);
    Protocol* p = protocol;
    if (isResult(message)) {
        p->setState(new Connected(p));
        passOut(p, message, binary, length);
    } else if (isErrorReply(message)) {
        p->setState(new AuthenticationVerified(p));
        passOut(p, message, binary, length);
    } else {
        throw Exception("Invalid reply sent for message in state: " + name, kFile, "handleOutgoingMessage", __LINE__);
    }
}

void Connecting::handleChannelEstablished()
{
    throw Exception("Channel Established message received in state: " + name, kFile, "handleChannelEstablished",
                    __LINE__);
}

} // namespace unifiedprotocol
