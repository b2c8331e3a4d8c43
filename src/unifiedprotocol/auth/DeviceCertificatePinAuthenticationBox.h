#pragma once

#include "unifiedprotocol/auth/DeviceCertificateAuthenticationBox.h"

// The method "dcap": the device-certificate method whose negotiation MAC is
// keyed with the PIN the listener gives, so both ends must also share the PIN.
class DeviceCertificatePinAuthenticationBox : public DeviceCertificateAuthenticationBox
{
public:
    explicit DeviceCertificatePinAuthenticationBox(CryptoProvider* provider);
    ~DeviceCertificatePinAuthenticationBox() override;

protected:
    bool requestNegotiationMac(CallbackStates step) override;

private:
    std::string m_pinKey;
};
