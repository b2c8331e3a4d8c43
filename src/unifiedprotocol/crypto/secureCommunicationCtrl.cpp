/*
 * Runs a signed ECDH handshake and then protects payloads with AES-256-GCM under a key derived
 * from it. The initiator sends an auth request carrying a fresh EC public key, its certificate and
 * an ECDSA signature. The responder checks it and answers with an auth response of the same shape,
 * and each side then derives a shared secret from its own and the peer's EC key, hashed with
 * SHA-256 into m_derivedKey. SetDerivedSecret seeds both message counters and the IV from that
 * key. Every message starts with a marker byte, a type byte and a big-endian 16-bit length, and
 * diagnostics go through logCallback when it is set.
 */
#include "unifiedprotocol/crypto/secureCommunicationCtrl.h"

#include "common/Sha256.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/Signer.h"
#include "unifiedprotocol/crypto/Verifier.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <climits>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace
{

// These are used when the constructor gets a null or empty path; the setters below do not fall
// back to them.
const char* const kDefaultRootCertificate = "/usr/tolvane/data/cert/OrventoRootCert.cert";
const char* const kDefaultPrivateFolder = "/usr/tolvane/data/eeprom/";

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Writes the low 16 bits of v high byte first; higher bits are dropped. get16 reads them back in
// the same order.
void put16(unsigned char* out, unsigned v)
{
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
}

unsigned get16(const unsigned char* in)
{
    return (unsigned(in[0]) << 8) | in[1];
}

// Only whether the file can be opened is checked; its content is not read.
bool fileExists(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file.good();
}

bool readFile(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

secureCommunicationCtrl::secureCommunicationCtrl(const char* rootCertificatePath, const char* privateCertificateFolder)
    : m_rootCertificatePath(rootCertificatePath && *rootCertificatePath ? rootCertificatePath
                                                                        : kDefaultRootCertificate),
      m_privateCertificateFolder(privateCertificateFolder && *privateCertificateFolder ? privateCertificateFolder
                                                                                       : kDefaultPrivateFolder)
{
}

secureCommunicationCtrl::~secureCommunicationCtrl()
{
    OPENSSL_cleanse(m_derivedKey, sizeof m_derivedKey);
    OPENSSL_cleanse(m_iv, sizeof m_iv);
}

void secureCommunicationCtrl::SetRootCertificatePath(const char* path)
{
    // Unlike the constructor, a null path becomes empty here rather than the default, and an empty
    // root path makes readRootCertificate fail.
    m_rootCertificatePath = path ? path : "";
}

void secureCommunicationCtrl::SetPrivateCertificateFolder(const char* folder)
{
    m_privateCertificateFolder = folder ? folder : "";
}

// --- reports ---

void secureCommunicationCtrl::report(int level, const std::string& text) const
{
    if (logCallback)
        logCallback(level, text);
}

void secureCommunicationCtrl::HandleErrors(const char* reason) const
{
    report(3, std::string("secureCommunicationCtrl, Error = ") + reason);
}

// OpenSSL's pending errors as one report, at most 1023 characters.
void secureCommunicationCtrl::HandleErrors() const
{
    // ERR_print_errors drains OpenSSL's error queue into the memory BIO. If the BIO cannot be
    // created, the queue is cleared anyway so that stale errors do not show up in a later report.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        ERR_clear_error();
        return;
    }
    ERR_print_errors(bio.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string text = "secureCommunicationCtrl, Error = ";
    if (length > 0 && data)
        text.append(data, static_cast<size_t>(length));
    if (text.size() > 1023)
        text.resize(1023);
    report(3, text);
}

// --- curves ---

int secureCommunicationCtrl::ConvertCurveIdToNid(NamedCurve curve)
{
    // Maps the protocol's curve ids to OpenSSL NIDs with a fixed offset per range; for example,
    // curve 1 gives 721 and curve 25 gives 716. Ids 19 and 23, zero and anything above 25 give 0,
    // which callers treat as unsupported.
    if (curve >= 1 && curve <= 14)
        return 720 + curve; // sect163k1 .. sect571r1
    if (curve >= 15 && curve <= 18)
        return 693 + curve; // secp160k1, secp160r1, secp160r2, secp192k1
    if (curve >= 20 && curve <= 22)
        return 692 + curve; // secp224k1, secp224r1, secp256k1
    if (curve == 24 || curve == 25)
        return 691 + curve; // secp384r1, secp521r1
    return 0;
}

secureCommunicationCtrl::NamedCurve secureCommunicationCtrl::ConvertNidToNamedCurve(int nid)
{
    // This inverts ConvertCurveIdToNid over the same ranges, so NID 716 gives 25 and any other NID
    // gives 0. checkAuthMessage relies on the round trip to reject NIDs outside these ranges.
    if (nid >= 721 && nid <= 734)
        return nid - 720;
    if (nid >= 708 && nid <= 711)
        return nid - 693;
    if (nid >= 712 && nid <= 714)
        return nid - 692;
    if (nid == 715 || nid == 716)
        return nid - 691;
    return 0;
}

// --- certificates ---

bool secureCommunicationCtrl::PrepareSigner(bool reload)
{
    // With reload, both files are read again from the private folder into the existing Signer. An
    // empty certificate counts as failure because createAuthMessage copies it into the message.
    if (m_signer && !reload)
        return true;
    if (!m_signer)
        m_signer.reset(new Signer);
    if (!m_signer->loadCert(m_privateCertificateFolder + "/certificate") || m_signer->getCert().empty()) {
        report(3, "Signer::loadCert failed!\n");
        return false;
    }
    if (!m_signer->loadKey(m_privateCertificateFolder + "/privateKey")) {
        report(3, "Signer::loadKey failed!\n");
        return false;
    }
    return true;
}

bool secureCommunicationCtrl::PrepareVerifier(bool reload)
{
    if (m_verifier && !reload)
        return true;
    if (!m_verifier)
        m_verifier.reset(new Verifier);
    // This loads the local certificate from the private folder; PrepareVerifier(const char*,
    // unsigned) instead loads the peer's certificate from an auth message.
    if (!m_verifier->loadCert(m_privateCertificateFolder + "/certificate")) {
        report(3, "Verifier::loadCert failed!\n");
        return false;
    }
    return true;
}

bool secureCommunicationCtrl::PrepareVerifier(const char* certificate, unsigned int size)
{
    if (!m_verifier)
        m_verifier.reset(new Verifier);
    // The certificate arrives Base64-encoded inside the auth message. It is decoded to PEM text
    // and replaces whatever the verifier held before.
    const std::string pem = CryptUtils::base64decode(std::string(certificate, size));
    m_verifier->cleanup();
    if (pem.empty() || !m_verifier->loadCertFromMemory(pem.c_str())) {
        report(3, "Verifier::loadCert failed!\n");
        return false;
    }
    return true;
}

bool secureCommunicationCtrl::readRootCertificate(std::string& pem)
{
    // The root PEM is the CA that verify requires the peer certificate to chain to; an empty file
    // counts as unreadable.
    if (m_rootCertificatePath.empty() || !readFile(m_rootCertificatePath, pem) || pem.empty()) {
        HandleErrors("Root certificate could not be read");
        return false;
    }
    report(6, "cert has size " + std::to_string(pem.size()));
    return true;
}

bool secureCommunicationCtrl::waitForCertificateFiles()
{
    // Checks FILE_WAIT_SECONDS + 1 times, sleeping one second between checks but not after the
    // last. createAuthMessage ignores the result, so a missing certificate or key shows up as a
    // PrepareSigner failure instead.
    for (int check = 0; check <= FILE_WAIT_SECONDS; ++check) {
        if (fileExists(m_privateCertificateFolder + "/certificate") &&
            fileExists(m_privateCertificateFolder + "/privateKey") && fileExists(m_rootCertificatePath))
            return true;
        report(4, "RootCertificate, and or Private and Public certificate files do not exist (yet)!\n");
        if (check < FILE_WAIT_SECONDS)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
}

bool secureCommunicationCtrl::CheckCertificate(const unsigned char* certificate, unsigned int size,
                                               const char* rootPath)
{
    // Without a root nothing can be trusted.
    if (!rootPath || !*rootPath || !certificate) {
        report(3, "certification verification failed!");
        return false;
    }
    if (size >= MAX_CERTIFICATE_TEXT) {
        report(3, "base64encoded certificate too big");
        return false;
    }
    std::string rootPem;
    if (!readFile(rootPath, rootPem)) {
        report(3, "file I/O failed!");
        return false;
    }
    const std::string peerPem = CryptUtils::base64decode(std::string(reinterpret_cast<const char*>(certificate), size));
    BioPtr rootBio(BIO_new_mem_buf(rootPem.data(), static_cast<int>(rootPem.size())));
    BioPtr peerBio(BIO_new_mem_buf(peerPem.data(), static_cast<int>(peerPem.size())));
    X509Ptr root(rootBio ? PEM_read_bio_X509(rootBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!root) {
        report(3, "PEM_read_X509 on root certificate failed.");
        return false;
    }
    X509Ptr peer(peerBio && !peerPem.empty() ? PEM_read_bio_X509(peerBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!peer) {
        report(3, "PEM_read_X509 on 'other side' certificate failed.");
        return false;
    }
    // The peer's certificate is the one verified; the store holds the root alone.
    Verifier verifier;
    unsigned int reason = 0;
    if (!verifier.verifyCA(peer.get(), root.get(), &reason)) {
        report(3, "certification verification failed!");
        HandleErrors();
        return false;
    }
    report(6, "certification verification ok!");
    return true;
}

// --- keys ---

void secureCommunicationCtrl::FreeMyKey()
{
    m_myKey.reset();
}

void secureCommunicationCtrl::FreePeerKey()
{
    m_peerKey.reset();
}

void secureCommunicationCtrl::Reset()
{
    report(6, "secureCommunicationCtrl Reset!");
    // Only the EC keys and the curve are cleared; the derived key, both counters and
    // m_haveDerivedKey keep their values.
    FreeMyKey();
    FreePeerKey();
    m_curve = 0;
}

bool secureCommunicationCtrl::DeriveCommunicationKey()
{
    if (!m_myKey || !m_peerKey) {
        report(3, "secureCommunicationCtrl::DeriveCommunicationKey no keys to derive from!\n");
        return false;
    }
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(m_myKey.get(), nullptr));
    size_t secretLength = 0;
    // The first EVP_PKEY_derive call, with a null buffer, only reports the secret length. The
    // second call below fills the buffer.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), m_peerKey.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &secretLength) != 1 || secretLength == 0) {
        HandleErrors();
        return false;
    }
    std::vector<unsigned char> secret(secretLength);
    static_assert(DERIVED_KEY_LENGTH == 32, "the derived key is one SHA-256 digest");
    // The raw ECDH secret is hashed into the 32-byte key and then wiped, whether or not derivation
    // succeeded.
    const bool ok = EVP_PKEY_derive(context.get(), secret.data(), &secretLength) == 1 && secretLength <= UINT_MAX;
    if (ok)
        sha256_get(m_derivedKey, secret.data(), static_cast<unsigned int>(secretLength));
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!ok) {
        HandleErrors();
        return false;
    }
    // The derived key is a secret: it is never reported.
    return SetDerivedSecret(m_derivedKey, DERIVED_KEY_LENGTH);
}

bool secureCommunicationCtrl::GetDerivedSecret(unsigned char* out, unsigned int size) const
{
    // Copies out only an exact DERIVED_KEY_LENGTH buffer, and only after a key has been set or
    // derived.
    if (!out || size != DERIVED_KEY_LENGTH || !m_haveDerivedKey)
        return false;
    std::memcpy(out, m_derivedKey, DERIVED_KEY_LENGTH);
    return true;
}

bool secureCommunicationCtrl::SetDerivedSecret(const unsigned char* in, unsigned int size)
{
    if (!in || size != DERIVED_KEY_LENGTH)
        return false;
    // DeriveCommunicationKey passes m_derivedKey itself, so the copy is skipped rather than
    // calling memcpy on the same memory.
    if (in != m_derivedKey)
        std::memcpy(m_derivedKey, in, DERIVED_KEY_LENGTH);
    m_haveDerivedKey = true;
    // Both counters start from key bytes 16 to 19, read big-endian; for example, bytes 00 00 01 02
    // give 258. Both ends derive the same key, so their counters start equal.
    m_sendCounter = m_receiveCounter = (std::uint32_t(m_derivedKey[16]) << 24) |
        (std::uint32_t(m_derivedKey[17]) << 16) | (std::uint32_t(m_derivedKey[18]) << 8) | m_derivedKey[19];
    std::memcpy(m_iv, m_derivedKey + 16, IV_LENGTH);
    return true;
}

// Bytes 0-3: the counter; 4-15: the key's last twelve bytes, with one bit
// telling the directions apart so that both ends never share a nonce.
void secureCommunicationCtrl::FillInIv(std::uint32_t counter, bool sentByInitiator)
{
    m_iv[0] = static_cast<unsigned char>(counter >> 24);
    m_iv[1] = static_cast<unsigned char>(counter >> 16);
    m_iv[2] = static_cast<unsigned char>(counter >> 8);
    m_iv[3] = static_cast<unsigned char>(counter);
    std::memcpy(m_iv + 4, m_derivedKey + 20, 12);
    if (!sentByInitiator)
        m_iv[4] ^= 0x01;
}

// --- authentication messages ---

bool secureCommunicationCtrl::CreateAuthRequestMsg(unsigned char* buf, unsigned short size, unsigned int& length,
                                                   NamedCurve curve)
{
    if (!createAuthMessage(buf, size, length, curve, MT_AUTH_REQUEST))
        return false;
    // The initiator records the curve so that CheckAuthResponseMsg can reject a reply announcing a
    // different one.
    m_curve = curve;
    m_initiator = true;
    return true;
}

bool secureCommunicationCtrl::CreateAuthResponseMsg(unsigned char* buf, unsigned short size, unsigned int& length)
{
    // The responder reuses the curve that CheckAuthRequestMsg stored, and derivation needs the
    // m_peerKey that the same call set. The request must therefore have been checked first.
    if (!createAuthMessage(buf, size, length, m_curve, MT_AUTH_RESPONSE))
        return false;
    m_initiator = false;
    if (!DeriveCommunicationKey()) {
        length = 0;
        return false;
    }
    return true;
}

bool secureCommunicationCtrl::createAuthMessage(unsigned char* buf, unsigned short size, unsigned int& length,
                                                NamedCurve curve, MessageType type)
{
    // Layout: [0] marker, [1] type, [2-3] signed length l, [4-5] curve NID, [6-7] key field size
    // k. From byte 8 come 0x04 and the encoded point, then the certificate text up to l, then one
    // signature-length byte and the signature. A fresh EC key is generated on every call.
    length = 0;
    if (buf)
        std::memset(buf, 0, size);
    FreeMyKey();
    // The return value is ignored; a missing certificate or key then fails in PrepareSigner.
    waitForCertificateFiles();
    if (!PrepareSigner(true))
        return false;
    const int nid = ConvertCurveIdToNid(curve);
    if (nid == 0) {
        report(3, "ConvertCurveIdToNid failed!\n");
        return false;
    }
    if (!buf || size <= 6) {
        HandleErrors("Invalid buffer or size");
        return false;
    }
    buf[0] = MESSAGE_MARK;
    buf[1] = type;
    put16(buf + 4, static_cast<unsigned>(nid));

    m_myKey.reset(EVP_EC_gen(OBJ_nid2sn(nid)));
    if (!m_myKey) {
        HandleErrors();
        return false;
    }
    unsigned char* octets = nullptr;
    const size_t pointLength = EVP_PKEY_get1_encoded_public_key(m_myKey.get(), &octets);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(octets, [](unsigned char* p) { OPENSSL_free(p); });
    // Only uncompressed points, which start with 0x04, of at most 511 bytes are accepted.
    if (pointLength < 1 || pointLength > 511 || !octets || octets[0] != 0x04) {
        HandleErrors("Public key encoding failed");
        return false;
    }
    // k counts the extra 0x04 byte plus the point. For example, a 97-byte point gives k = 98, so
    // the certificate starts at byte 106.
    const unsigned k = static_cast<unsigned>(pointLength) + 1;
    if (8u + k + 2 > size) {
        HandleErrors("Invalid buffer or size");
        return false;
    }
    put16(buf + 6, k);
    buf[8] = 0x04;
    std::memcpy(buf + 9, octets, pointLength);

    const std::string certificate = m_signer->getCert();
    unsigned at = 8 + k;
    // Using <= leaves at least one byte after the certificate for the signature length.
    if (size - at <= certificate.size()) {
        HandleErrors("Invalid buffer or size");
        return false;
    }
    std::memcpy(buf + at, certificate.data(), certificate.size());
    at += static_cast<unsigned>(certificate.size());
    if (at > 0xFFFF) {
        HandleErrors("Invalid buffer or size");
        return false;
    }
    // The length field is written before signing because the signature covers bytes 0 to l-1,
    // header included.
    put16(buf + 2, at);
    const std::string signature = m_signer->sign(buf, at);
    // The signature length must fit in one byte, and the length byte plus the signature must still
    // fit in size.
    if (signature.empty() || signature.size() > 255 || at + 1 + signature.size() + 1 > size) {
        HandleErrors("Signature does not fit");
        return false;
    }
    buf[at] = static_cast<unsigned char>(signature.size());
    std::memcpy(buf + at + 1, signature.data(), signature.size());
    length = at + 1 + static_cast<unsigned>(signature.size());
    return true;
}

bool secureCommunicationCtrl::CheckAuthRequestMsg(const unsigned char* data, unsigned short size)
{
    if (!checkAuthMessage(data, size, MT_AUTH_REQUEST))
        return false;
    // A successful checkAuthMessage guarantees that this NID maps to a nonzero curve.
    m_curve = ConvertNidToNamedCurve(static_cast<int>(get16(data + 4)));
    m_initiator = false;
    return true;
}

bool secureCommunicationCtrl::CheckAuthResponseMsg(const unsigned char* data, unsigned short size)
{
    if (!checkAuthMessage(data, size, MT_AUTH_RESPONSE))
        return false;
    if (ConvertNidToNamedCurve(static_cast<int>(get16(data + 4))) != m_curve) {
        HandleErrors("Curve differs from the request");
        return false;
    }
    m_initiator = true;
    return DeriveCommunicationKey();
}

bool secureCommunicationCtrl::checkAuthMessage(const unsigned char* data, unsigned short size, MessageType type)
{
    // Validates each field against size before reading it, mirroring createAuthMessage's layout.
    // The peer key goes into m_peerKey only after the chain and signature checks pass, so a
    // rejected message leaves the previous peer key in place.
    if (!data || size < 7)
        return false;
    if (data[0] != MESSAGE_MARK) {
        HandleErrors("Protocol version not supported");
        return false;
    }
    if (data[1] != type) {
        HandleErrors("No Authentication request");
        return false;
    }
    const unsigned l = get16(data + 2);
    // Bytes 8 and 9 are read below, so l < 9 cannot hold the key field.
    if (l > size || l < 9) {
        HandleErrors("Reported size is wrong");
        return false;
    }
    const int nid = static_cast<int>(get16(data + 4));
    const NamedCurve curve = ConvertNidToNamedCurve(nid);
    // The round trip rejects any NID that is not one of the supported curves.
    if (curve == 0 || ConvertCurveIdToNid(curve) != nid) {
        HandleErrors("ConvertCurveIdToNid failed");
        return false;
    }
    // A byte at offset l is needed for the signature length.
    if (l >= size) {
        HandleErrors("Invalid Signature size");
        return false;
    }
    const unsigned s = data[l];
    if (s == 0 || static_cast<unsigned>(size) < l + 1 + s) {
        HandleErrors("Invalid Signature size");
        return false;
    }
    const std::string signature(reinterpret_cast<const char*>(data + l + 1), s);
    // The key field must lie before the certificate, which must not be empty.
    const unsigned k = get16(data + 6);
    // k < 2 cannot hold the two 0x04 bytes, and 8 + k >= l leaves no certificate. For example, l =
    // 120 with k = 112 is rejected.
    if (k < 2 || 8u + k >= l) {
        HandleErrors("Invalid key size");
        return false;
    }
    if (data[8] != 0x04 || data[9] != 0x04) {
        HandleErrors("Invalid Peer Public Key decode");
        return false;
    }
    // The k - 1 bytes after the first 0x04, which start with the point's own 0x04, are imported as
    // a public key on the announced curve.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(OBJ_nid2sn(nid)), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(data + 9), k - 1),
        OSSL_PARAM_construct_end(),
    };
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* decoded = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &decoded, EVP_PKEY_PUBLIC_KEY, params) != 1 || !decoded) {
        // Clearing the queue keeps these decode errors out of a later HandleErrors() report.
        ERR_clear_error();
        HandleErrors("Invalid Peer Public Key decode");
        return false;
    }
    EvpPkeyPtr peerKey(decoded);

    // The certificate occupies bytes 8 + k up to l, and loading it replaces the verifier's
    // previous certificate.
    if (!PrepareVerifier(reinterpret_cast<const char*>(data + 8 + k), l - 8 - k))
        return false;
    std::string root;
    if (!readRootCertificate(root))
        return false;
    unsigned int reason = 0;
    // verify first requires the peer certificate to chain to the root, then checks the signature
    // over bytes 0 to l-1. Any nonzero reason is also treated as failure.
    const bool verified = m_verifier->verify(data, l, reinterpret_cast<const unsigned char*>(signature.c_str()),
                                             reinterpret_cast<const unsigned char*>(root.c_str()), &reason);
    if (!verified || reason != 0) {
        HandleErrors(("Signature verification failed, failurereason=" + std::to_string(reason)).c_str());
        return false;
    }
    m_peerKey = std::move(peerKey);
    return true;
}

// --- payloads ---

bool secureCommunicationCtrl::gcm(bool encrypt, const unsigned char* header, const unsigned char* in,
                                  unsigned int length, unsigned char* out, unsigned char* tag)
{
    // Runs one AES-256-GCM pass with m_derivedKey and the current m_iv, which the caller must set
    // with FillInIv beforehand. The IV length is set before the key and IV are supplied. When
    // encrypting, TAG_LENGTH tag bytes are written to tag; when decrypting, tag holds the expected
    // value.
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalLength = 0;
    bool ok = context &&
        (encrypt ? EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                 : EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, IV_LENGTH, nullptr) == 1 &&
        (encrypt ? EVP_EncryptInit_ex(context.get(), nullptr, nullptr, m_derivedKey, m_iv)
                 : EVP_DecryptInit_ex(context.get(), nullptr, nullptr, m_derivedKey, m_iv)) == 1;
    // The four header bytes are authenticated with the payload.
    int aad = 0;
    ok = ok &&
        (encrypt ? EVP_EncryptUpdate(context.get(), nullptr, &aad, header, 4)
                 : EVP_DecryptUpdate(context.get(), nullptr, &aad, header, 4)) == 1;
    // Zero length skips this update, so an empty payload still gets a tag over the header alone.
    if (ok && length > 0)
        ok = (encrypt ? EVP_EncryptUpdate(context.get(), out, &written, in, static_cast<int>(length))
                      : EVP_DecryptUpdate(context.get(), out, &written, in, static_cast<int>(length))) == 1 &&
            written == static_cast<int>(length);
    if (!ok) {
        HandleErrors();
        return false;
    }
    if (encrypt) {
        if (EVP_EncryptFinal_ex(context.get(), out + written, &finalLength) != 1 || finalLength != 0 ||
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_LENGTH, tag) != 1) {
            HandleErrors();
            return false;
        }
        return true;
    }
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_LENGTH, tag) != 1) {
        HandleErrors();
        return false;
    }
    if (EVP_DecryptFinal_ex(context.get(), out + written, &finalLength) != 1) {
        // A tag mismatch is reported with its own text, so the queued OpenSSL error is discarded.
        ERR_clear_error();
        HandleErrors("EVP_DecryptFinal_ex fails, tag mismatch?");
        return false;
    }
    if (finalLength != 0) {
        HandleErrors("EVP_DecryptFinal_ex returns len != 0");
        return false;
    }
    return true;
}

bool secureCommunicationCtrl::CreateEncryptedMsg(unsigned char* buf, unsigned short size, unsigned int& length,
                                                 const unsigned char* payload, unsigned short payloadSize)
{
    length = 0;
    // Layout: the four header bytes, then payloadSize bytes of ciphertext, then the tag at offset
    // 4 + payloadSize.
    const unsigned total = static_cast<unsigned>(payloadSize) + PAYLOAD_OVERHEAD;
    if (!buf || size < total || total > 0xFFFF || (payloadSize && !payload) || !m_haveDerivedKey) {
        HandleErrors("Invalid buffer or size (1)");
        return false;
    }
    std::memset(buf, 0, size);
    buf[0] = MESSAGE_MARK;
    buf[1] = MT_PAYLOAD;
    put16(buf + 2, total);
    // The header is filled in before gcm runs because it is authenticated as additional data.
    FillInIv(m_sendCounter, m_initiator);
    if (!gcm(true, buf, payload, payloadSize, buf + 4, buf + 4 + payloadSize))
        return false;
    // The counter advances only after success, so each sent message uses the next counter value in
    // its IV.
    ++m_sendCounter;
    length = total;
    return true;
}

bool secureCommunicationCtrl::CheckAndDecryptMsg(const unsigned char* data, unsigned short size, unsigned char* out,
                                                 unsigned short outSize, unsigned int& length)
{
    length = 0;
    // out must be at least as large as the whole message, although only the plaintext is written
    // to it.
    if (!data || !out || outSize < size || size < 4 || !m_haveDerivedKey)
        return false;
    if (data[0] != MESSAGE_MARK) {
        HandleErrors("Protocol version not supported");
        return false;
    }
    if (data[1] != MT_PAYLOAD) {
        HandleErrors("No Payload");
        return false;
    }
    const unsigned l = get16(data + 2);
    if (l > size || l < PAYLOAD_OVERHEAD) {
        HandleErrors("Reported size is wrong");
        return false;
    }
    std::memset(out, 0, outSize);
    const unsigned plain = l - PAYLOAD_OVERHEAD;
    unsigned char tag[TAG_LENGTH];
    std::memcpy(tag, data + 4 + plain, TAG_LENGTH);
    // The peer's messages carry the other direction's nonces.
    FillInIv(m_receiveCounter, !m_initiator);
    // On failure the output is wiped and the counter does not advance.
    if (!gcm(false, data, data + 4, plain, out, tag)) {
        std::memset(out, 0, outSize);
        return false;
    }
    // Messages must arrive in send order: a lost or reordered message leaves the counters out of
    // step, and later messages then fail authentication.
    ++m_receiveCounter;
    length = plain;
    return true;
}

// --- shutdown and error texts ---

bool secureCommunicationCtrl::CreateShutdownMsg(unsigned char* buf, unsigned short size, unsigned int& length)
{
    length = 0;
    // Needs a signer loaded by an earlier auth message. The signature covers only the four header
    // bytes.
    if (!buf || size < 4 || !m_signer) {
        HandleErrors("Invalid buffer or size");
        return false;
    }
    std::memset(buf, 0, size);
    buf[0] = MESSAGE_MARK;
    buf[1] = MT_SHUTDOWN;
    put16(buf + 2, 4);
    const std::string signature = m_signer->sign(buf, 4);
    if (signature.empty() || signature.size() > 255 || 5u + signature.size() + 1 > size) {
        HandleErrors("Signature does not fit");
        return false;
    }
    buf[4] = static_cast<unsigned char>(signature.size());
    std::memcpy(buf + 5, signature.data(), signature.size());
    length = 5 + static_cast<unsigned>(signature.size());
    return true;
}

bool secureCommunicationCtrl::CheckShutdownMsg(const unsigned char* data, unsigned short size)
{
    // If no verifier exists yet, the local certificate is loaded; after a handshake, the verifier
    // holds the peer's certificate from the auth message.
    if (!PrepareVerifier(false))
        return false;
    if (!data || size <= 4)
        return false;
    if (data[0] != MESSAGE_MARK) {
        HandleErrors("Protocol version not supported");
        return false;
    }
    if (data[1] != MT_SHUTDOWN) {
        HandleErrors("No Shutdown request");
        return false;
    }
    if (get16(data + 2) != 4) {
        HandleErrors("Reported size is wrong");
        return false;
    }
    const unsigned s = data[4];
    if (s == 0 || size < s + 5u) {
        HandleErrors("Invalid Signature size");
        return false;
    }
    const std::string signature(reinterpret_cast<const char*>(data + 5), s);
    std::string root;
    if (!readRootCertificate(root))
        return false;
    unsigned int reason = 0;
    if (!m_verifier->verify(data, 4, reinterpret_cast<const unsigned char*>(signature.c_str()),
                            reinterpret_cast<const unsigned char*>(root.c_str()), &reason) ||
        reason != 0) {
        HandleErrors("Signature verification failed");
        return false;
    }
    // A verified shutdown drops both EC keys and the curve through Reset.
    Reset();
    return true;
}

bool secureCommunicationCtrl::CreateErrorMsg(unsigned char* buf, unsigned short size, unsigned int& length,
                                             const char* text)
{
    length = 0;
    const size_t t = text ? std::strlen(text) : 0;
    // Error messages are neither signed nor encrypted; they carry the header plus the text without
    // its terminating NUL.
    if (!buf || t + 4 > size || t + 4 > 0xFFFF) {
        HandleErrors("Invalid buffer or size");
        return false;
    }
    std::memset(buf, 0, size);
    buf[0] = MESSAGE_MARK;
    buf[1] = MT_ERROR;
    put16(buf + 2, static_cast<unsigned>(t + 4));
    if (t)
        std::memcpy(buf + 4, text, t);
    length = static_cast<unsigned>(t + 4);
    return true;
}

bool secureCommunicationCtrl::CheckErrorMsg(const unsigned char* data, unsigned short size, char* text, int textSize)
{
    if (!data || size <= 3 || !text || textSize <= 0)
        return false;
    std::memset(text, 0, static_cast<size_t>(textSize));
    if (data[0] != MESSAGE_MARK) {
        HandleErrors("Protocol version not supported");
        return false;
    }
    if (data[1] != MT_ERROR) {
        HandleErrors("No MT_ERROR Msg");
        return false;
    }
    const unsigned l = get16(data + 2);
    if (l > size || l < 4) {
        HandleErrors("Reported size is wrong");
        return false;
    }
    // At most textSize - 1 bytes are copied, so the zero-filled buffer stays NUL-terminated. For
    // example, textSize 10 with l = 30 copies 9 bytes.
    const unsigned copy = std::min<unsigned>(static_cast<unsigned>(textSize - 1), l - 4);
    std::memcpy(text, data + 4, copy);
    return true;
}

unsigned char secureCommunicationCtrl::SearchMsgCandidate(const unsigned char* data, unsigned short size,
                                                          unsigned int& length)
{
    // Looks for one complete message at the start of a receive buffer. It returns 0 when the bytes
    // cannot begin a message and NEED_MORE_BYTES while the message is incomplete. Otherwise it
    // returns the type and sets length to the full message size.
    length = 0;
    if (size == 0 || !data)
        return NEED_MORE_BYTES;
    if (data[0] != MESSAGE_MARK)
        return 0;
    if (size < 2)
        return NEED_MORE_BYTES;
    if (data[1] < MT_AUTH_REQUEST || data[1] > MT_ERROR)
        return 0;
    if (size < 4)
        return NEED_MORE_BYTES;
    const unsigned l = get16(data + 2);
    if (l > size)
        return NEED_MORE_BYTES;
    // Payload and error messages are exactly l bytes long. Auth and shutdown messages add a
    // signature-length byte at offset l plus that many bytes; for example, l = 4 with data[4] = 70
    // gives a length of 75.
    if (data[1] == MT_PAYLOAD || data[1] == MT_ERROR) {
        length = l;
        return data[1];
    }
    if (l >= size || l + 1u + data[l] > size)
        return NEED_MORE_BYTES;
    length = l + 1 + data[l];
    return data[1];
}
