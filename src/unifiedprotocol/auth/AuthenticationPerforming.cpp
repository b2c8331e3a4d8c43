/*
 * Waits for the perform result in either direction and moves the protocol to the performed state
 * before handing it on. Any other message, a second perform request included, goes to unexpected.
 */
#include "unifiedprotocol/auth/AuthenticationPerforming.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationPerformed.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

void AuthenticationPerforming::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isResult(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_PERFORM_METHOD) {
        // The local pointer keeps passIn independent of this state once setState has replaced it.
        Protocol* p = protocol;
        p->setState(new AuthenticationPerformed(p));
        passIn(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, true);
}

void AuthenticationPerforming::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isResult(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_PERFORM_METHOD) {
        Protocol* p = protocol;
        p->setState(new AuthenticationPerformed(p));
        passOut(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, false);
}

} // namespace unifiedprotocol
