/*
 * Answers every crypto request inside the call: the result goes to the listener before the request
 * method returns, and with no listener set it is dropped. Signing and verifying go to a Signer and
 * a Verifier, and MACs to one HMACTool that holds the shared secret between calls. Byte records
 * are not kept here; the base versions stop nothing and return empty.
 */
#include "unifiedprotocol/crypto/SynchronousCryptoProvider.h"

#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/CryptoProviderListener.h"
#include "unifiedprotocol/crypto/FileReader.h"
#include "unifiedprotocol/crypto/HMACTool.h"
#include "unifiedprotocol/crypto/SecureWipe.h"
#include "unifiedprotocol/crypto/Signer.h"
#include "unifiedprotocol/crypto/Verifier.h"

#include <openssl/evp.h>

SynchronousCryptoProvider::SynchronousCryptoProvider(std::string caCertPath, std::string privateKeyPath,
                                                     std::string certPath, std::string sharedSecret,
                                                     unifiedprotocol::Platform* platform)
    : m_caCertPath(std::move(caCertPath)), m_privateKeyPath(std::move(privateKeyPath)), m_certPath(std::move(certPath)),
      m_signer(new Signer(platform)), m_verifier(new Verifier), m_hmac(new HMACTool)
{
    // The by-value parameter is copied and then wiped, so this copy does not linger.
    m_sharedSecret.assign(sharedSecret);
    secureWipe(sharedSecret);
    m_hmac->loadKey(m_sharedSecret);
    // Validity means the certificate file could be read. The key is loaded only in that case, and
    // whether it parses does not affect m_valid.
    m_valid = m_signer->loadCert(m_certPath);
    if (m_valid)
        m_signer->loadKey(m_privateKeyPath);
}

SynchronousCryptoProvider::~SynchronousCryptoProvider()
{
    secureWipe(m_sharedSecret);
}

bool SynchronousCryptoProvider::isValid()
{
    return m_valid;
}

std::string SynchronousCryptoProvider::getCertificate()
{
    return m_signer->getCert();
}

std::string SynchronousCryptoProvider::getCaCert()
{
    if (m_caCert.empty())
        readWholeFile(m_caCertPath, m_caCert);
    return m_caCert;
}

void SynchronousCryptoProvider::stopRecordingIncomingData()
{
}

std::string SynchronousCryptoProvider::getRecordedIncomingData()
{
    return std::string();
}

void SynchronousCryptoProvider::stopRecordingOutgoingData()
{
}

std::string SynchronousCryptoProvider::getRecordedOutgoingData()
{
    return std::string();
}

std::string SynchronousCryptoProvider::macWithKey(const std::string& key, const unsigned char* data, int length)
{
    // An empty key yields an empty MAC, while bad data yields "ERROR".
    if (key.empty())
        return std::string();
    if (length < 0 || (data == nullptr && length > 0))
        return HMACTool::ERROR_RESULT;
    // The HMACTool holds one key, so the shared secret is put back after each MAC made with
    // another key.
    m_hmac->loadKey(key);
    std::string mac = m_hmac->sign(data, static_cast<unsigned long>(length));
    m_hmac->loadKey(m_sharedSecret);
    return mac;
}

void SynchronousCryptoProvider::hmacSign(unsigned char* data, int length, CallbackStates state)
{
    std::string mac = macWithKey(m_sharedSecret, data, length);
    if (m_listener)
        m_listener->HMACEvent(state, mac);
}

void SynchronousCryptoProvider::hmacSignWithKey(std::string key, unsigned char* data, int length, CallbackStates state)
{
    std::string mac = macWithKey(key, data, length);
    secureWipe(key);
    if (m_listener)
        m_listener->HMACEvent(state, mac);
}

void SynchronousCryptoProvider::ecdsaSign(unsigned char* data, int length, CallbackStates state)
{
    // A negative length gives an empty signature, which is still delivered to the listener.
    std::string signature = length < 0 ? std::string() : m_signer->sign(data, static_cast<unsigned long>(length));
    if (m_listener)
        m_listener->ECDSAEvent(state, signature);
}

std::string SynchronousCryptoProvider::getSharedSecret()
{
    return m_sharedSecret;
}

void SynchronousCryptoProvider::getVerifySessionKey(const unsigned char* a, const unsigned char* b,
                                                    CallbackStates state)
{
    std::string result;
    if (a != nullptr && b != nullptr) {
        // The material is the decoded shared secret followed by 32 bytes of a and 32 bytes of b.
        // Its SHA-256 is 32 bytes, or 44 Base64 characters.
        std::string material = CryptUtils::base64decode(m_sharedSecret);
        material.append(reinterpret_cast<const char*>(a), 32);
        material.append(reinterpret_cast<const char*>(b), 32);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(material.data(), material.size(), digest, &digestLength, EVP_sha256(), nullptr) == 1)
            result = CryptUtils::base64encode(digest, digestLength);
        secureWipe(material);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    // The listener is told even on failure, and then receives an empty key.
    if (m_listener)
        m_listener->sessionVerificationKeyEvent(state, result);
}

bool SynchronousCryptoProvider::ecdsaVerifyLoadCertFromMemory(const char* pem)
{
    return m_verifier->loadCertFromMemory(pem);
}

void SynchronousCryptoProvider::setListener(CryptoProviderListener* listener)
{
    m_listener = listener;
}
