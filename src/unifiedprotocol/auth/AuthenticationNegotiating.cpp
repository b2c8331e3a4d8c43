/*
 * Waits for the negotiation result in either direction and uses its box type to choose the next
 * state. "null" skips the perform step and goes straight to performed; any other text, empty
 * included, goes to negotiated. The new state is installed before the message is passed on, and
 * every other message goes to unexpected.
 */
#include "unifiedprotocol/auth/AuthenticationNegotiating.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationNegotiated.h"
#include "unifiedprotocol/auth/AuthenticationPerformed.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

// Reads a copy of the result. A missing member, or one that is not a string, gives empty text,
// which then counts as a non-null box type.
std::string AuthenticationNegotiating::getBoxType(const JsonMessage& reply)
{
    const Json::Value result = reply.getResult();
    if (result.isObject() && result.isMember("boxType") && result["boxType"].isString())
        return result["boxType"].asString();
    return std::string();
}

void AuthenticationNegotiating::handleIncomingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isResult(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD) {
        Protocol* p = protocol;
        // Example: a result {"boxType":"null"} leads to AuthenticationPerformed, so a verify
        // request is next; {"boxType":"dcap"} leads to AuthenticationNegotiated, so a perform
        // request is next.
        State* next = getBoxType(message) == "null" ? static_cast<State*>(new AuthenticationPerformed(p))
                                                    : new AuthenticationNegotiated(p);
        p->setState(next);
        passIn(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, true);
}

void AuthenticationNegotiating::handleOutgoingMessage(JsonMessage& message, char* binary, unsigned length)
{
    if (isResult(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD) {
        Protocol* p = protocol;
        State* next = getBoxType(message) == "null" ? static_cast<State*>(new AuthenticationPerformed(p))
                                                    : new AuthenticationNegotiated(p);
        p->setState(next);
        passOut(p, message, binary, length);
        return;
    }
    unexpected(message, binary, length, false);
}

} // namespace unifiedprotocol
