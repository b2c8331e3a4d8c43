#pragma once

#include "unifiedprotocol/crypto/OpenSslHandles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Signer;
class Verifier;

// A secure message layer for a byte link between two peers that hold
// certificates under one root: signed authentication messages exchange
// ephemeral EC keys, the ECDH secret keys AES-256-GCM payloads, and signed
// shutdowns end the session. The caller carries the bytes; this class only
// fills and checks buffers. Not thread-safe: one object per link and thread.
//
// Message: 0xF0, type, 16-bit length L, then by type (big-endian numbers):
//  1/2 authentication: curve NID (2), K (2), 0x04, public point (K-1 bytes),
//      certificate text up to L; then S (1) and S bytes of signature text.
//  3 shutdown (L = 4): S (1) and the signature text over the 4 header bytes.
//  4 payload: ciphertext, then the 16-byte tag; the header is authenticated.
//  5 error: the text up to L.
class secureCommunicationCtrl
{
public:
    enum MessageType : unsigned char {
        MT_AUTH_REQUEST = 1,
        MT_AUTH_RESPONSE = 2,
        MT_SHUTDOWN = 3,
        MT_PAYLOAD = 4,
        MT_ERROR = 5,
    };
    // Curve identifiers of the TLS registry; only those with an entry in the
    // curve table can be used.
    using NamedCurve = int;

    static constexpr unsigned char MESSAGE_MARK = 0xF0;
    static constexpr unsigned char NEED_MORE_BYTES = 255;
    static constexpr unsigned int DERIVED_KEY_LENGTH = 32;
    static constexpr unsigned int TAG_LENGTH = 16;
    static constexpr unsigned int IV_LENGTH = 16;
    static constexpr unsigned int PAYLOAD_OVERHEAD = 20;
    static constexpr unsigned int MAX_CERTIFICATE_TEXT = 4096;
    static constexpr int FILE_WAIT_SECONDS = 30;

    // Levels as in syslog: 3 error, 4 warning, 6 information, 7 debug.
    using LogCallback = std::function<void(int level, const std::string& text)>;

    // Null or empty paths take the defaults.
    secureCommunicationCtrl(const char* rootCertificatePath, const char* privateCertificateFolder);
    ~secureCommunicationCtrl();
    secureCommunicationCtrl(const secureCommunicationCtrl&) = delete;
    secureCommunicationCtrl& operator=(const secureCommunicationCtrl&) = delete;

    void SetRootCertificatePath(const char* path);
    void SetPrivateCertificateFolder(const char* folder);

    bool CreateAuthRequestMsg(unsigned char* buf, unsigned short size, unsigned int& length, NamedCurve curve);
    bool CreateAuthResponseMsg(unsigned char* buf, unsigned short size, unsigned int& length);
    bool CreateShutdownMsg(unsigned char* buf, unsigned short size, unsigned int& length);
    bool CreateErrorMsg(unsigned char* buf, unsigned short size, unsigned int& length, const char* text);
    bool CreateEncryptedMsg(unsigned char* buf, unsigned short size, unsigned int& length, const unsigned char* payload,
                            unsigned short payloadSize);

    bool CheckAuthRequestMsg(const unsigned char* data, unsigned short size);
    bool CheckAuthResponseMsg(const unsigned char* data, unsigned short size);
    bool CheckShutdownMsg(const unsigned char* data, unsigned short size);
    bool CheckErrorMsg(const unsigned char* data, unsigned short size, char* text, int textSize);
    bool CheckAndDecryptMsg(const unsigned char* data, unsigned short size, unsigned char* out, unsigned short outSize,
                            unsigned int& length);

    // The type of the complete message at the start of data (length set to
    // its size), 0 when the bytes are no message, NEED_MORE_BYTES when more
    // must arrive first.
    unsigned char SearchMsgCandidate(const unsigned char* data, unsigned short size, unsigned int& length);

    // True when the base64 certificate text chains to the root certificate in
    // rootPath, which is the only trust anchor. No root path: false.
    bool CheckCertificate(const unsigned char* certificate, unsigned int size, const char* rootPath);

    bool GetDerivedSecret(unsigned char* out, unsigned int size) const;
    bool SetDerivedSecret(const unsigned char* in, unsigned int size);
    // Which end this is; payloads of the two directions use disjoint nonces.
    // Set by the authentication messages; needed only with SetDerivedSecret.
    void SetInitiator(bool initiator) { m_initiator = initiator; }

    void Reset();
    void FreeMyKey();
    void FreePeerKey();
    bool DeriveCommunicationKey();

    static int ConvertCurveIdToNid(NamedCurve curve);
    static NamedCurve ConvertNidToNamedCurve(int nid);

    LogCallback logCallback;

private:
    bool createAuthMessage(unsigned char* buf, unsigned short size, unsigned int& length, NamedCurve curve,
                           MessageType type);
    bool checkAuthMessage(const unsigned char* data, unsigned short size, MessageType type);
    bool PrepareSigner(bool reload);
    bool PrepareVerifier(bool reload);
    bool PrepareVerifier(const char* certificate, unsigned int size);
    bool waitForCertificateFiles();
    void FillInIv(std::uint32_t counter, bool sentByInitiator);
    bool gcm(bool encrypt, const unsigned char* header, const unsigned char* in, unsigned int length,
             unsigned char* out, unsigned char* tag);
    bool readRootCertificate(std::string& pem);
    void report(int level, const std::string& text) const;
    void HandleErrors() const;
    void HandleErrors(const char* reason) const;

    std::unique_ptr<Signer> m_signer;
    std::unique_ptr<Verifier> m_verifier;
    NamedCurve m_curve = 0;
    EvpPkeyPtr m_myKey;
    EvpPkeyPtr m_peerKey;
    unsigned char m_derivedKey[DERIVED_KEY_LENGTH] = {};
    bool m_haveDerivedKey = false;
    unsigned char m_iv[IV_LENGTH] = {};
    std::uint32_t m_sendCounter = 0;
    std::uint32_t m_receiveCounter = 0;
    bool m_initiator = true;
    std::string m_rootCertificatePath;
    std::string m_privateCertificateFolder;
};
