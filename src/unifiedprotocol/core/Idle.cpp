/*
 * Handles the starting state. It refuses to send or receive any message. On the
 * channel-established event it replaces itself with ChannelEstablished.
 */
#include "unifiedprotocol/core/Idle.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/ChannelEstablished.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "idle";
}

void Idle::handleIncomingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to receive message.", kFile, "handleIncomingMessage", __LINE__);
}

void Idle::handleOutgoingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to send message.", kFile, "handleOutgoingMessage", __LINE__);
}

void Idle::handleChannelEstablished()
{
    // setState deletes this object, so nothing may follow this call.
    protocol->setState(new ChannelEstablished(protocol));
}

} // namespace unifiedprotocol
