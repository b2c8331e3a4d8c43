/*
 * Lets only a perform request through after the box type is agreed, whether it is received or
 * sent. The protocol first moves to the performing state, then the message is handed on. Any other
 * message goes to unexpected, with the flag true for incoming and false for outgoing.
 */
#include "unifiedprotocol/auth/AuthenticationNegotiated.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationPerforming.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

void AuthenticationNegotiated::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_PERFORM_METHOD) {
        // The protocol pointer is held in a local so that passIn needs nothing from this state
        // once setState has replaced it.
        Protocol* p = protocol;
        p->setState(new AuthenticationPerforming(p));
        passIn(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, true);
}

void AuthenticationNegotiated::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_PERFORM_METHOD) {
        Protocol* p = protocol;
        p->setState(new AuthenticationPerforming(p));
        passOut(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, false);
}

} // namespace unifiedprotocol
