/*
 * Handles the final state, where every event is rejected. Sending a message, receiving one, and a
 * channel-established event each throw an Exception that carries the state name and this file's
 * tag.
 */
#include "unifiedprotocol/core/Disconnected.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
// Source tag passed to every Exception thrown in this file.
const char* const kFile = "disconnected";
}

void Disconnected::handleIncomingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to send message.", kFile, "handleIncomingMessage", __LINE__);
}

void Disconnected::handleOutgoingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to send message.", kFile, "handleOutgoingMessage", __LINE__);
}

void Disconnected::handleChannelEstablished()
{
    throw Exception("Received Channel Established event in state: " + name, kFile, "handleChannelEstablished",
                    __LINE__);
}

} // namespace unifiedprotocol
