#include "unifiedprotocol/auth/DeviceCertificatePinAuthenticationBox.h"

#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/CryptoProvider.h"
#include "unifiedprotocol/crypto/SecureWipe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

DeviceCertificatePinAuthenticationBox::DeviceCertificatePinAuthenticationBox(CryptoProvider* provider)
    : DeviceCertificateAuthenticationBox(provider)
{
}

DeviceCertificatePinAuthenticationBox::~DeviceCertificatePinAuthenticationBox()
{
    secureWipe(m_pinKey);
}

// PIN key = base64 of SHA-256 over the PIN followed by the shared-secret text as given.
bool DeviceCertificatePinAuthenticationBox::requestNegotiationMac(CallbackStates step)
{
    if (!listener() || !m_provider)
        return false;
    std::string material = listener()->getPin();
    if (material.empty())
        return false;
    material += m_provider->getSharedSecret();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool hashed = EVP_Digest(material.data(), material.size(), digest, &length, EVP_sha256(), nullptr) == 1;
    secureWipe(material);
    if (!hashed)
        return false;
    secureWipe(m_pinKey);
    m_pinKey = CryptUtils::base64encode(digest, length);
    OPENSSL_cleanse(digest, sizeof digest);
    requestMac(&m_pinKey, std::string(m_serverChallenge.begin(), m_serverChallenge.end()), step);
    return true;
}
