#pragma once

#include "unifiedprotocol/crypto/OpenSslHandles.h"

#include <string>

// Checks a peer's ECDSA signature (SHA-1 digest, DER, Base64) with the public
// key of the loaded peer certificate, optionally after checking that this
// certificate chains to a given CA certificate.
class Verifier
{
public:
    // Reason codes written by verify() and verifyCA().
    enum Reason : unsigned {
        REASON_CA_BIO = 1,
        REASON_CA_CHAIN = 2,
        REASON_SIGNATURE = 3,
        REASON_CA_PARSE = 4,
        REASON_NO_CERTIFICATE = 5,
        REASON_STORE_CREATE = 6,
        REASON_STORE_ADD_TARGET = 7,
        REASON_STORE_ADD_OTHER = 8,
        REASON_CONTEXT_CREATE = 9,
        REASON_CONTEXT_INIT = 10,
        REASON_NOT_VERIFIED = 11,
        REASON_VERIFY_ERROR = 12,
    };

    Verifier() = default;
    ~Verifier() = default;
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    bool loadCert(const std::string& path);
    bool loadCertFromMemory(const char* pem);
    // True when target chains to other, which is the only trust anchor.
    bool verifyCA(X509* target, X509* other, unsigned int* reason);
    // caCertificate (PEM text, may be null): the loaded certificate must chain
    // to it. signature: Base64 text of the DER signature.
    bool verify(const unsigned char* data, unsigned long length, const unsigned char* signature,
                const unsigned char* caCertificate, unsigned int* reason);
    void cleanup();

private:
    bool takeCertificate(const std::string& pem);

    EvpPkeyPtr m_publicKey;
    X509Ptr m_certificate;
    std::string m_certText;
};
