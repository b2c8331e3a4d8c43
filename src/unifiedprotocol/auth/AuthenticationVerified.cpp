/*
 * Ends authentication. Building this state swaps the authentication timer for the keep-alive
 * timer. Afterwards only a connect request in either direction passes, and it moves the protocol
 * to connecting before the message goes on.
 */
#include "unifiedprotocol/auth/AuthenticationVerified.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/Connecting.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

AuthenticationVerified::AuthenticationVerified(Protocol* protocol) : Authentication(protocol, "AUTHENTICATION_VERIFIED")
{
    // The authentication timer is unregistered first, so it stays stopped even if registering the
    // keep-alive timer throws.
    protocol->unregisterAuthenticationTimer();
    protocol->registerKeepAliveTimer();
}

void AuthenticationVerified::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == Protocol::CONNECT_METHOD) {
        Protocol* p = protocol;
        p->setState(new Connecting(p));
        passIn(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, true);
}

void AuthenticationVerified::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isRequest(message) && message.getMethod() == Protocol::CONNECT_METHOD) {
        Protocol* p = protocol;
        p->setState(new Connecting(p));
        passOut(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, false);
}

} // namespace unifiedprotocol
