/*
 * Loads one peer certificate, from a file or from PEM text, and keeps it together with its public
 * key. It then checks signatures against that key, optionally after proving that the certificate
 * chains to a supplied CA certificate. takeCertificate is the single loading path, and it clears
 * the old state first, so a failed load leaves the verifier empty rather than holding the previous
 * certificate. Failures are reported through the optional reason out-parameter.
 */
#include "unifiedprotocol/crypto/Verifier.h"

#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/FileReader.h"

#include <openssl/pem.h>

#include <climits>
#include <cstring>

namespace
{

// Returning -1 means PEM reading never prompts for a passphrase, so encrypted PEM input fails to
// parse instead.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

// Writes the reason only when the caller gave somewhere to store it.
void setReason(unsigned int* reason, unsigned value)
{
    if (reason != nullptr)
        *reason = value;
}

} // namespace

void Verifier::cleanup()
{
    m_publicKey.reset();
    m_certificate.reset();
    m_certText.clear();
}

bool Verifier::takeCertificate(const std::string& pem)
{
    // Clearing first means every failure below leaves no certificate, key or text behind. The
    // members are replaced only once both the certificate and its public key exist. The INT_MAX
    // bound keeps the cast for BIO_new_mem_buf from overflowing.
    cleanup();
    if (pem.empty() || pem.size() > static_cast<size_t>(INT_MAX))
        return false;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return false;
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
    if (!certificate)
        return false;
    EvpPkeyPtr key(X509_get_pubkey(certificate.get()));
    if (!key)
        return false;
    m_certificate = std::move(certificate);
    m_publicKey = std::move(key);
    m_certText = pem;
    return true;
}

bool Verifier::loadCert(const std::string& path)
{
    std::string content;
    if (!readWholeFile(path, content)) {
        // An unreadable file also drops the previous certificate, matching takeCertificate's
        // failure behaviour.
        cleanup();
        return false;
    }
    return takeCertificate(content);
}

bool Verifier::loadCertFromMemory(const char* pem)
{
    // A null pointer becomes an empty string, which takeCertificate rejects after clearing state.
    return takeCertificate(pem ? std::string(pem) : std::string());
}

bool Verifier::verifyCA(X509* target, X509* other, unsigned int* reason)
{
    // Only the other certificate is trusted: a target placed in the store as
    // well would make any self-signed target verify against itself.
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        setReason(reason, REASON_STORE_CREATE);
        return false;
    }
    if (target == nullptr) {
        setReason(reason, REASON_STORE_ADD_TARGET);
        return false;
    }
    if (other == nullptr || X509_STORE_add_cert(store.get(), other) != 1) {
        setReason(reason, REASON_STORE_ADD_OTHER);
        return false;
    }
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context) {
        setReason(reason, REASON_CONTEXT_CREATE);
        return false;
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), target, nullptr) != 1) {
        setReason(reason, REASON_CONTEXT_INIT);
        return false;
    }
    // X509_verify_cert returns 1 on success, 0 when the chain does not verify and a negative value
    // on other errors; the last two map to distinct reasons.
    const int result = X509_verify_cert(context.get());
    if (result == 1)
        return true;
    setReason(reason, result == 0 ? REASON_NOT_VERIFIED : REASON_VERIFY_ERROR);
    return false;
}

bool Verifier::verify(const unsigned char* data, unsigned long length, const unsigned char* signature,
                      const unsigned char* caCertificate, unsigned int* reason)
{
    // With a null caCertificate the chain check is skipped. Otherwise the text is read up to its
    // terminating NUL.
    if (caCertificate != nullptr) {
        const size_t caLength = strlen(reinterpret_cast<const char*>(caCertificate));
        BioPtr bio(caLength <= static_cast<size_t>(INT_MAX) ? BIO_new_mem_buf(caCertificate, static_cast<int>(caLength))
                                                            : nullptr);
        if (!bio) {
            setReason(reason, REASON_CA_BIO);
            return false;
        }
        X509Ptr ca(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
        if (!ca) {
            setReason(reason, REASON_CA_PARSE);
            return false;
        }
        if (!m_certificate) {
            setReason(reason, REASON_NO_CERTIFICATE);
            return false;
        }
        unsigned int chainReason = 0;
        if (!verifyCA(m_certificate.get(), ca.get(), &chainReason)) {
            // Every failure path in verifyCA writes a nonzero reason, so REASON_CA_CHAIN is only a
            // fallback.
            setReason(reason, chainReason != 0 ? chainReason : static_cast<unsigned>(REASON_CA_CHAIN));
            return false;
        }
    }

    // A null signature decodes as empty and fails the check below.
    const std::string der = CryptUtils::base64decode(signature ? reinterpret_cast<const char*>(signature) : "");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Null data is hashed through a valid pointer to this byte; with length 0 that is the digest
    // of the empty message.
    static const unsigned char empty = 0;
    bool ok = m_publicKey && !der.empty() &&
        EVP_Digest(data ? data : &empty, length, digest, &digestLength, EVP_sha1(), nullptr) == 1;
    if (ok) {
        EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(m_publicKey.get(), nullptr));
        ok = context && EVP_PKEY_verify_init(context.get()) == 1 &&
            EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest,
                            digestLength) == 1;
    }
    // Every failure in this second stage, including a missing public key or an undecodable
    // signature, shares REASON_SIGNATURE.
    if (!ok)
        setReason(reason, REASON_SIGNATURE);
    return ok;
}
