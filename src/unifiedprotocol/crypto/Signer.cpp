/*
 * Loads a certificate and an EC private key from PEM and signs SHA-1 digests with the key. A
 * signature is returned only after it verifies with the certificate's public key. Certificate
 * bytes are kept as read so getCert can return them, and the key text is wiped on reload and
 * destruction. Failures are logged through the platform and give empty results.
 */
#include "unifiedprotocol/crypto/Signer.h"

#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/FileReader.h"
#include "unifiedprotocol/crypto/SecureWipe.h"

#include <openssl/pem.h>

#include <climits>
#include <vector>

namespace
{

// Keys are read without a pass phrase; never prompt on the terminal.
int noPassphrase(char*, int, int, void*)
{
    // Returning -1 makes OpenSSL fail to read an encrypted PEM instead of asking for a pass
    // phrase.
    return -1;
}

BioPtr memoryBio(const std::string& bytes)
{
    // BIO_new_mem_buf takes an int length. The BIO reads the string in place, so it must not
    // outlive bytes.
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return BioPtr();
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

bool sha1(const unsigned char* data, unsigned long length, unsigned char* digest, unsigned int* digestLength)
{
    static const unsigned char empty = 0;
    // Null data points at a static byte, so an empty input still passes a valid address.
    return EVP_Digest(data ? data : &empty, length, digest, digestLength, EVP_sha1(), nullptr) == 1;
}

} // namespace

Signer::Signer(unifiedprotocol::Platform* platform) : m_platform(platform)
{
}

Signer::~Signer()
{
    secureWipe(m_keyText);
}

void Signer::takeCertificate()
{
    // Both are cleared first, so a failed parse never leaves an earlier certificate or its key
    // behind.
    m_certificate.reset();
    m_publicKey.reset();
    BioPtr bio = memoryBio(m_certBytes);
    if (!bio)
        return;
    m_certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
    if (m_certificate)
        m_publicKey.reset(X509_get_pubkey(m_certificate.get()));
}

bool Signer::loadCert(const std::string& path)
{
    m_certBytes.clear();
    std::string content;
    if (!readWholeFile(path, content)) {
        UP_LOG(m_platform, PLATFORM_LOG_WARNING, "Could not open the certificate file.");
        // Called with empty bytes to drop any previously loaded certificate.
        takeCertificate();
        return false;
    }
    m_certBytes = std::move(content);
    takeCertificate();
    return true;
}

bool Signer::loadCert(const unsigned char* pem, unsigned long length)
{
    m_certBytes.clear();
    if (pem != nullptr && length > 0)
        m_certBytes.assign(reinterpret_cast<const char*>(pem), length);
    takeCertificate();
    return true;
}

bool Signer::loadKey(const std::string& path)
{
    secureWipe(m_keyText);
    m_privateKey.reset();
    // Returns true once the file is read; a text that is not an unencrypted PEM key leaves
    // m_privateKey empty, which sign() then reports.
    if (!readWholeFile(path, m_keyText)) {
        UP_LOG(m_platform, PLATFORM_LOG_WARNING, "Could not open the key file.");
        return false;
    }
    BioPtr bio = memoryBio(m_keyText);
    if (bio)
        m_privateKey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    return true;
}

std::string Signer::getCert()
{
    if (m_certBytes.empty())
        return std::string();
    // Encodes the certificate bytes exactly as they were loaded.
    return CryptUtils::base64encode(reinterpret_cast<const unsigned char*>(m_certBytes.data()), m_certBytes.size());
}

std::string Signer::sign(const unsigned char* data, unsigned long length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!m_privateKey || !EVP_PKEY_is_a(m_privateKey.get(), "EC") || !sha1(data, length, digest, &digestLength)) {
        UP_LOG(m_platform, PLATFORM_LOG_ERROR, "failed to validate the signature");
        return std::string();
    }

    EvpPkeyCtxPtr signContext(EVP_PKEY_CTX_new(m_privateKey.get(), nullptr));
    size_t signatureLength = 0;
    std::vector<unsigned char> signature;
    // The first call, with a null buffer, only yields the maximum DER size. The second writes the
    // real, possibly shorter, signature, so the vector is shrunk to it.
    bool signedOk = signContext && EVP_PKEY_sign_init(signContext.get()) == 1 &&
        EVP_PKEY_sign(signContext.get(), nullptr, &signatureLength, digest, digestLength) == 1;
    if (signedOk) {
        signature.resize(signatureLength);
        signedOk = EVP_PKEY_sign(signContext.get(), signature.data(), &signatureLength, digest, digestLength) == 1;
        signature.resize(signatureLength);
    }

    bool verified = false;
    // Without a certificate there is no public key, so no signature is returned.
    if (signedOk && m_publicKey) {
        EvpPkeyCtxPtr verifyContext(EVP_PKEY_CTX_new(m_publicKey.get(), nullptr));
        verified = verifyContext && EVP_PKEY_verify_init(verifyContext.get()) == 1 &&
            EVP_PKEY_verify(verifyContext.get(), signature.data(), signature.size(), digest, digestLength) == 1;
    }
    if (!verified) {
        UP_LOG(m_platform, PLATFORM_LOG_ERROR, "failed to validate the signature");
        return std::string();
    }
    return CryptUtils::base64encode(signature.data(), signature.size());
}
