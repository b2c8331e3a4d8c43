#pragma once

#include "unifiedprotocol/crypto/CallbackStates.h"

#include <string>

// Receives the results of a CryptoProvider, each with the tag of its request.
class CryptoProviderListener
{
public:
    virtual void ECDSAEvent(CallbackStates state, std::string signature) = 0;
    virtual void HMACEvent(CallbackStates state, std::string mac) = 0;
    virtual void sessionVerificationKeyEvent(CallbackStates state, std::string key) = 0;

protected:
    virtual ~CryptoProviderListener() = default;
};
