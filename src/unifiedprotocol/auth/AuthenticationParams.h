/*
 * Holds plain records passed between the authentication module and its callers, one per request or
 * reply. Defaults describe a message not yet parsed: invalid type, no PIN, length zero and empty
 * strings.
 */
#pragma once

#include "unifiedprotocol/auth/AuthenticationType.h"

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

// Fields of the authentication messages, named after their wire members.
struct AuthNegotiateReplyParam
{
    AuthenticationType type = AUTH_TYPE_INVALID;
    std::string serverChallenge;
    std::string messageAuth;
    PincodeType pinType = PINCODE_NONE;
    // Eight bits wide, so the PIN length ranges from 0 to 255.
    std::uint8_t pinLength = 0;
};

struct AuthPerformRequestParam
{
    std::string clientChallenge;
    std::string clientSignature;
    std::string clientCertificate;
    std::string messageAuth;
};

struct AuthPerformReplyParam
{
    std::string serverSignature;
    std::string serverCertificate;
    std::string messageAuth;
};

struct AuthVerifyRequestParam
{
    std::string clientAuthVerify;
};

struct AuthVerifyReplyParam
{
    std::string serverAuthVerify;
};

} // namespace unifiedprotocol
