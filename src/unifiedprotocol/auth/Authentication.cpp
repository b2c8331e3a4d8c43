/*
 * Holds the behaviour shared by the authentication states. A Channel Established message is
 * rejected with an exception, and a failed authentication sends an authentication-failed
 * notification and then disconnects the channel. unexpected() handles a message other than the
 * expected one: the peer's failure notification is passed on in its own direction before the
 * channel closes, and any other message fails the authentication.
 */
#include "unifiedprotocol/auth/Authentication.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

void Authentication::handleChannelEstablished()
{
    throw Exception("Channel Established message received in state: " + name, "authentication",
                    "handleChannelEstablished", __LINE__);
}

void Authentication::sendAuthenticationFailedNotification()
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(AuthenticationModule::AUTHENTICATION_FAILED_NOTIFICATION);
    // The notification goes out with no binary payload, as a null pointer and zero length.
    protocol->sendMessage(notification, nullptr, 0);
}

void Authentication::handleAuthenticationFailedNotification()
{
    protocol->disconnectChannel();
}

void Authentication::authenticationFailed()
{
    Protocol* p = protocol;
    sendAuthenticationFailedNotification();
    p->disconnectChannel();
}

bool Authentication::isFailedNotification(const JsonMessage& message)
{
    // Both tests are needed, so a request or reply that uses the failure method name does not
    // count as the peer's failure notification.
    return isNotification(message) && message.getMethod() == AuthenticationModule::AUTHENTICATION_FAILED_NOTIFICATION;
}

void Authentication::unexpected(JsonMessage& message, char* binary, unsigned length, bool incoming)
{
    Protocol* p = protocol;
    if (isFailedNotification(message)) {
        if (incoming)
            passIn(p, message, binary, length);
        else
            passOut(p, message, binary, length);
        p->disconnectChannel();
        return;
    }
    authenticationFailed();
}

} // namespace unifiedprotocol
