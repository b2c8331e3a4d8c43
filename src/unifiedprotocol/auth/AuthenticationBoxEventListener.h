#pragma once

#include <map>
#include <string>

// Receives what an authentication box produces. An empty map or text handed to
// a send operation, or false handed to a verdict slot, means the step failed.
class AuthenticationBoxEventListener
{
public:
    virtual ~AuthenticationBoxEventListener() = default;

    virtual void sendAuthenticationVerRequest(std::string clientAuthVerify) = 0;
    virtual void sendAuthenticationPerRequest(std::map<std::string, std::string> fields) = 0;
    virtual void sendAuthenticationAuthRequest(std::string text) = 0;
    virtual void sendAuthenticationNegReply(std::map<std::string, std::string> fields) = 0;
    virtual void sendAuthenticationPerformReply(std::map<std::string, std::string> fields) = 0;
    virtual void sendAuthenticationVerReply(std::string serverAuthVerify) = 0;
    virtual void verifyServerChallengeSlot(bool ok) = 0;
    virtual void verifyServerResponseSlot(bool ok) = 0;
    virtual void verifyServerDoneSlot(bool ok) = 0;
    virtual void verifyClientChallengeSlot(bool ok) = 0;
    virtual void verifyClientDoneSlot(bool ok) = 0;
    virtual std::string getPin() = 0;
    virtual std::string getQRNonce() = 0;
};
