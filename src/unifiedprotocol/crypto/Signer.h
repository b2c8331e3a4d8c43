#pragma once

#include "unifiedprotocol/crypto/OpenSslHandles.h"

#include <string>

namespace unifiedprotocol
{
class Platform;
}

// ECDSA signatures (SHA-1 digest, DER, Base64) with the provider's own key,
// checked against the public key of its own certificate before they leave.
class Signer
{
public:
    // Failures are logged through `platform` (none: not logged).
    explicit Signer(unifiedprotocol::Platform* platform = nullptr);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    // True once the file could be read, also when it holds no certificate.
    bool loadCert(const std::string& path);
    bool loadCert(const unsigned char* pem, unsigned long length);
    bool loadKey(const std::string& path);
    // Base64 of the certificate bytes as read; empty without any.
    std::string getCert();
    // Base64 of the DER signature; empty when there is no usable key or the
    // signature does not verify with the certificate's key.
    std::string sign(const unsigned char* data, unsigned long length);

private:
    void takeCertificate();

    unifiedprotocol::Platform* m_platform;
    EvpPkeyPtr m_privateKey;
    EvpPkeyPtr m_publicKey;
    X509Ptr m_certificate;
    std::string m_keyText;
    std::string m_certBytes;
};
