/*
 * Handles the state between the two disconnect notifications. Only a protocol.disconnect
 * notification is accepted, in either direction. It moves the engine to Disconnected and is then
 * passed on in its own direction. Any other message, and a channel-established event, throws.
 */
#include "unifiedprotocol/core/Disconnecting.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/Disconnected.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "disconnecting";
}

void Disconnecting::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    // A request, a reply, or a notification with any other method is refused with an Exception.
    if (!isNotification(message) || message.getMethod() != Protocol::DISCONNECT_NOTIFICATION)
        throw Exception("Invalid message " + message.getMethod() + " received in state: " + name, kFile,
                        "handleIncomingMessage", __LINE__);
    // setState deletes this state object, so the protocol pointer is copied to a local first and
    // no member is used after the switch.
    Protocol* p = protocol;
    p->setState(new Disconnected(p));
    passIn(p, message, binary, length);
}

void Disconnecting::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (!isNotification(message) || message.getMethod() != Protocol::DISCONNECT_NOTIFICATION)
        throw Exception("Invalid message " + message.getMethod() + " sent in state: " + name, kFile,
                        "handleOutgoingMessage", __LINE__);
    Protocol* p = protocol;
    p->setState(new Disconnected(p));
    passOut(p, message, binary, length);
}

void Disconnecting::handleChannelEstablished()
{
    throw Exception("Received Channel Established event in state: " + name, kFile, "handleChannelEstablished",
                    __LINE__);
}

} // namespace unifiedprotocol
