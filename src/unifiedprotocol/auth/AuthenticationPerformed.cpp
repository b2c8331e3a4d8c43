/*
 * Follows a finished perform step, or a negotiation that agreed "null". Only a verify request,
 * sent or received, is let through, and the protocol moves to the verifying state before the
 * message is handed on. Anything else goes to unexpected with the direction flag.
 */
#include "unifiedprotocol/auth/AuthenticationPerformed.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationVerifying.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

void AuthenticationPerformed::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_VERIFY_METHOD) {
        // The pointer is copied before setState, so passIn uses nothing from this replaced state.
        Protocol* p = protocol;
        p->setState(new AuthenticationVerifying(p));
        passIn(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, true);
}

void AuthenticationPerformed::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_VERIFY_METHOD) {
        Protocol* p = protocol;
        p->setState(new AuthenticationVerifying(p));
        passOut(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, false);
}

} // namespace unifiedprotocol
