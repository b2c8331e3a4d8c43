#pragma once

#include "common/Salsa20.h"

#include <array>
#include <memory>
#include <vector>

namespace Reflexon2
{

// Cipher types of the stream cipher; only Salsa20 is accepted.
enum CipherEnum : int {
    CIPHER_SALSA20 = 2,
};

// Stream cipher of the secure mirroring streams: Salsa20 keyed with
// HMAC-SHA256(stream key, 8-byte nonce); each message is enciphered from
// block 0 of its own 8-byte IV. One object per stream, used by one thread
// at a time.
class Crypto
{
public:
    using Key = std::array<unsigned char, 32>;

    // The stream key used when Setup() gets no key; both ends of a stream
    // must agree on it.
    static const Key kBuiltInDefaultKey;

    explicit Crypto(const Key& defaultKey = kBuiltInDefaultKey);
    ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    // Accepts only type 2 with 128 or 256 bits; a null key takes the first
    // bits/8 bytes of the default key. On refusal nothing changes.
    bool Setup(CipherEnum type, unsigned short bits, const unsigned char* key);
    // 8 bytes; null draws a fresh random nonce. Takes effect at the next Setup().
    void SetNonce(const unsigned char* nonce);
    void GetNonce(unsigned char* nonce) const;
    void SetIV(const unsigned char* iv);
    // Key length in bytes (16 or 32) after a successful Setup(), else 0.
    unsigned short GetKeyBits() const { return m_keySize; }
    // Recomputes the working key from key and nonce without rekeying the cipher.
    void _GenerateKey();

    // XORs `length` bytes of keystream for `iv` (the stored IV when null)
    // into `output`; input and output may be the same buffer. False before
    // a successful Setup() or for a null buffer. ivLength is not consulted.
    bool Encrypt(const unsigned char* input, unsigned int length, unsigned char* output, const unsigned char* iv,
                 unsigned short ivLength);
    bool Decrypt(const unsigned char* input, unsigned int length, unsigned char* output, const unsigned char* iv,
                 unsigned short ivLength);

    // Random bytes from the operating system; any thread.
    static void GenRandom(unsigned char* buffer, unsigned int length);

private:
    std::unique_ptr<ECRYPT_ctx> m_cipher;
    std::vector<unsigned char> m_key;
    unsigned short m_keyLength = 0;
    unsigned char m_nonce[8] = {};
    std::array<unsigned char, 32> m_workingKey = {};
    unsigned short m_keySize = 0;
    unsigned char m_iv[8] = {};
    Key m_defaultKey;
};

} // namespace Reflexon2
