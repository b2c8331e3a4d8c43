#pragma once

#include "unifiedprotocol/crypto/CallbackStates.h"

#include <string>

class CryptoProviderListener;

// What an authentication box needs computed: MACs, signatures, the session
// verification key and the control channel's byte records. Results arrive
// through the listener, tagged with the request's CallbackStates value.
class CryptoProvider
{
public:
    virtual bool isValid() = 0;
    virtual std::string getCertificate() = 0;
    virtual std::string getCaCert() = 0;
    virtual void stopRecordingIncomingData() = 0;
    virtual std::string getRecordedIncomingData() = 0;
    virtual void stopRecordingOutgoingData() = 0;
    virtual std::string getRecordedOutgoingData() = 0;
    virtual void hmacSign(unsigned char* data, int length, CallbackStates state) = 0;
    virtual void hmacSignWithKey(std::string key, unsigned char* data, int length, CallbackStates state) = 0;
    virtual void ecdsaSign(unsigned char* data, int length, CallbackStates state) = 0;
    virtual std::string getSharedSecret() = 0;
    // a and b point to 32 bytes each.
    virtual void getVerifySessionKey(const unsigned char* a, const unsigned char* b, CallbackStates state) = 0;
    virtual bool ecdsaVerifyLoadCertFromMemory(const char* pem) = 0;
    virtual void setListener(CryptoProviderListener* listener) = 0;
    virtual ~CryptoProvider() = default;
};
