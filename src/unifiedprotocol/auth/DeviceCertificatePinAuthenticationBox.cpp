/*
 * Supplies the PIN variant's negotiation MAC. It joins the listener's PIN with the provider's
 * shared secret, hashes the result and base64-encodes it into m_pinKey, then passes the server
 * challenge to requestMac under that key. Each intermediate copy is wiped along the way.
 */
#include "unifiedprotocol/auth/DeviceCertificatePinAuthenticationBox.h"

#include "common/Sha256.h"
#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/CryptoProvider.h"
#include "unifiedprotocol/crypto/SecureWipe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

DeviceCertificatePinAuthenticationBox::DeviceCertificatePinAuthenticationBox(CryptoProvider* provider)
    : DeviceCertificateAuthenticationBox(provider)
{
}

DeviceCertificatePinAuthenticationBox::~DeviceCertificatePinAuthenticationBox()
{
    // The derived key is the only PIN-dependent value still held after requestNegotiationMac
    // returns.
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
    unsigned char digest[32];
    // sha256_get takes an unsigned int length, so material longer than UINT_MAX is refused, but
    // only after it has been wiped.
    const bool hashed = material.size() <= UINT_MAX;
    if (hashed)
        sha256_get(digest, reinterpret_cast<const unsigned char*>(material.data()),
                   static_cast<unsigned int>(material.size()));
    secureWipe(material);
    if (!hashed)
        return false;
    secureWipe(m_pinKey);
    m_pinKey = CryptUtils::base64encode(digest, sizeof digest);
    OPENSSL_cleanse(digest, sizeof digest);
    requestMac(&m_pinKey, std::string(m_serverChallenge.begin(), m_serverChallenge.end()), step);
    return true;
}
