/*
 * Wraps a Salsa20 context: Setup copies the stream key, derives a 32-byte working key from it and
 * the nonce with HMAC-SHA256 and keys the cipher with that; Encrypt and Decrypt then reset the IV
 * on every call and XOR keystream into the output. The nonce is random from construction until
 * SetNonce replaces it, and a new nonce only reaches the cipher through the next Setup. The
 * destructor wipes every copy of key material.
 */
#include "common/Crypto.h"

#include "common/Sha256.h"

#include <QtGlobal>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Reflexon2
{

const Crypto::Key Crypto::kBuiltInDefaultKey = {
    0x5a, 0xb3, 0xc9, 0x0e, 0x1f, 0x27, 0xd8, 0x46, 0xa0, 0xe5, 0xb7, 0xc3, 0x91, 0x8f, 0x2d, 0x6e,
    0x04, 0xa7, 0xc1, 0xb5, 0x9e, 0x3d, 0x8f, 0x2a, 0x6c, 0x0b, 0x4e, 0x91, 0xd7, 0x35, 0x8a, 0x2f,
};

Crypto::Crypto(const Key& defaultKey) : m_defaultKey(defaultKey)
{
    GenRandom(m_nonce, sizeof m_nonce);
}

Crypto::~Crypto()
{
    if (!m_key.empty())
        OPENSSL_cleanse(m_key.data(), m_key.size());
    OPENSSL_cleanse(m_workingKey.data(), m_workingKey.size());
    OPENSSL_cleanse(m_defaultKey.data(), m_defaultKey.size());
    // Only the key words: the context's own destructor wipes and frees its keyed cipher.
    if (m_cipher)
        OPENSSL_cleanse(m_cipher->input, sizeof m_cipher->input);
}

bool Crypto::Setup(CipherEnum type, unsigned short bits, const unsigned char* key)
{
    // Checked before anything is touched, so a refused call keeps the previous key and cipher.
    if (type != CIPHER_SALSA20 || (bits != 128 && bits != 256))
        return false;
    const unsigned short bytes = bits / 8;
    const unsigned char* source = key ? key : m_defaultKey.data();
    if (!m_key.empty())
        OPENSSL_cleanse(m_key.data(), m_key.size());
    m_key.assign(source, source + bytes);
    m_keyLength = bytes;
    m_keySize = bytes;
    // A fresh context replaces the old one; 64 is the IV size in bits, matching the 8-byte IV.
    m_cipher = std::make_unique<ECRYPT_ctx>();
    _GenerateKey();
    ECRYPT_keysetup(m_cipher.get(), m_workingKey.data(), bits, 64);
    return true;
}

void Crypto::_GenerateKey()
{
    hmac_sha256_get(m_workingKey.data(), m_nonce, sizeof m_nonce, m_key.data(), m_keyLength);
}

void Crypto::SetNonce(const unsigned char* nonce)
{
    if (nonce)
        std::memcpy(m_nonce, nonce, sizeof m_nonce);
    else
        GenRandom(m_nonce, sizeof m_nonce);
}

void Crypto::GetNonce(unsigned char* nonce) const
{
    if (nonce)
        std::memcpy(nonce, m_nonce, sizeof m_nonce);
}

void Crypto::SetIV(const unsigned char* iv)
{
    if (iv)
        std::memcpy(m_iv, iv, sizeof m_iv);
}

bool Crypto::Encrypt(const unsigned char* input, unsigned int length, unsigned char* output, const unsigned char* iv,
                     unsigned short)
{
    if (!output || !m_cipher || (!input && length > 0))
        return false;
    // Setting the IV on every call restarts the keystream at block 0, so each message is
    // enciphered on its own and the same call undoes itself, which is why Decrypt just calls
    // Encrypt.
    ECRYPT_ivsetup(m_cipher.get(), iv ? iv : m_iv);
    ECRYPT_encrypt_bytes(m_cipher.get(), input, output, length);
    return true;
}

bool Crypto::Decrypt(const unsigned char* input, unsigned int length, unsigned char* output, const unsigned char* iv,
                     unsigned short ivLength)
{
    return Encrypt(input, length, output, iv, ivLength);
}

void Crypto::GenRandom(unsigned char* buffer, unsigned int length)
{
    if (!buffer || length == 0)
        return;
    unsigned int filled = 0;
    // Loops because getrandom may return fewer bytes than asked or be interrupted by a signal; any
    // other error falls through to OpenSSL, which refills the whole buffer.
    while (filled < length) {
        const ssize_t got = ::getrandom(buffer + filled, length - filled, 0);
        if (got > 0) {
            filled += static_cast<unsigned int>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled == length)
        return;
    if (RAND_bytes(buffer, static_cast<int>(length)) == 1)
        return;
    // No random source at all: refusing to go on beats predictable nonces.
    // qFatal, not the log: the log's sinks run on threads that abort would cut off.
    qFatal("Crypto::GenRandom: no random source available");
}

} // namespace Reflexon2
