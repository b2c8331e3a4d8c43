/*
 * Final-state handlers: every message in either direction and both channel events throw an
 * Exception carrying the state name. As a result, nothing moves the protocol out of COMPLETED.
 */
#include "unifiedprotocol/core/Completed.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "completed";
}

void Completed::handleIncomingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to send message.", kFile, "handleIncomingMessage", __LINE__);
}

void Completed::handleOutgoingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to send message.", kFile, "handleOutgoingMessage", __LINE__);
}

void Completed::handleChannelEstablished()
{
    throw Exception("Received Channel Established event in state: " + name, kFile, "handleChannelEstablished",
                    __LINE__);
}

// Unlike Connected, a channel drop here does not start a resume decision.
void Completed::handleChannelDisconnected()
{
    throw Exception("Received channel disconnected event in state: " + name, kFile, "handleChannelDisconnected",
                    __LINE__);
}

} // namespace unifiedprotocol
