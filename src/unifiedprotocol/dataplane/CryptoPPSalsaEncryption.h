/*
 * The Crypto++ SalsaEncryption holds the key, the nonce and its big-endian byte form. It keeps one
 * cipher object that is rekeyed or resynchronised as the nonce moves.
 */
#pragma once

#include "unifiedprotocol/dataplane/SalsaEncryption.h"

#include <cryptopp/salsa.h>
#include <cryptopp/secblock.h>

namespace unifiedprotocoldataplane
{

// Salsa20 (20 rounds) with a 32-byte key and the big-endian nonce as its 8-byte IV.
class CryptoPPSalsaEncryption : public SalsaEncryption
{
public:
    static constexpr unsigned int KEY_LENGTH = 32;
    static constexpr unsigned int IV_LENGTH = 8;
    // Upper bound per call for head and body together, 2^20 bytes.
    static constexpr unsigned int MAX_LENGTH = 1048576;

    CryptoPPSalsaEncryption();
    ~CryptoPPSalsaEncryption() override;

    bool setKeyAsBase64(std::string const& key) override;
    bool getKeyAsBase64(std::string& key) override;
    void setNonce(unsigned long long nonce) override;
    unsigned long long getNonce() const override { return _nonce; }
    bool encryptDecrypt(unsigned char const* in, unsigned int length, unsigned char* out) override;
    bool encryptDecryptParts(unsigned char const* head, unsigned int headLength, unsigned char const* body,
                             unsigned int bodyLength, unsigned char* out) override;

    // Random key from an OS-seeded pool, put to use at once with the current nonce.
    void generateKey();
    void updateKeyAndIV();
    bool hasKey() const { return _keySet; }

private:
    void keyCipher();
    void advance();

    // False until a key is set or generated. Every encrypt call fails while it is false.
    bool _keySet = false;
    CryptoPP::SecByteBlock _key;
    unsigned char _iv[IV_LENGTH] = {};
    unsigned long long _nonce = 0;
    CryptoPP::Salsa20::Encryption _cipher;
};

} // namespace unifiedprotocoldataplane
