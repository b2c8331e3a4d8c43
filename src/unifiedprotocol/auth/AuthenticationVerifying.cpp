/*
 * Waits for the verify result in either direction. The protocol moves to the verified state before
 * the message is handed on, and any other message goes to unexpected.
 */
#include "unifiedprotocol/auth/AuthenticationVerifying.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationVerified.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

void AuthenticationVerifying::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isResult(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_VERIFY_METHOD) {
        Protocol* p = protocol;
        // Constructing AuthenticationVerified already stops the authentication timer and starts
        // the keep-alive timer before passIn runs.
        p->setState(new AuthenticationVerified(p));
        passIn(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, true);
}

void AuthenticationVerifying::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isResult(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_VERIFY_METHOD) {
        Protocol* p = protocol;
        p->setState(new AuthenticationVerified(p));
        passOut(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, false);
}

} // namespace unifiedprotocol
