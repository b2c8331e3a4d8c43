/*
 * Runs a Salsa20 stream cipher keyed from base64 text or random bytes, with a 64-bit message
 * counter as its IV. keyCipher does the full key set-up with the current nonce whenever the key or
 * nonce changes. After each message, advance() bumps the nonce and only resynchronises the IV. Two
 * peers therefore stay in step only while both process the same messages in the same order.
 * Nothing is encrypted before a key is set.
 */
#include "unifiedprotocol/dataplane/CryptoPPSalsaEncryption.h"

#include "unifiedprotocol/dataplane/CryptoPPUtils.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cryptopp/osrng.h>

namespace unifiedprotocoldataplane
{

CryptoPPSalsaEncryption::CryptoPPSalsaEncryption() : _key(KEY_LENGTH)
{
}

CryptoPPSalsaEncryption::~CryptoPPSalsaEncryption() = default;

// A full key set-up; per message only the IV changes (resynchronisation).
void CryptoPPSalsaEncryption::keyCipher()
{
    // The 8-byte IV is the nonce written big-endian, so the nonce is what both ends must agree on.
    wire::put64(_iv, _nonce);
    _cipher.SetKeyWithIV(_key, _key.size(), _iv, IV_LENGTH);
}

void CryptoPPSalsaEncryption::advance()
{
    ++_nonce; // wraps at 2^64 like the peer's
    wire::put64(_iv, _nonce);
    _cipher.Resynchronize(_iv, IV_LENGTH);
}

bool CryptoPPSalsaEncryption::setKeyAsBase64(std::string const& key)
{
    std::string raw;
    cryptopputils::decodeBase64(key, raw);
    if (raw.size() != KEY_LENGTH)
        return false;
    // A decoded text of the wrong size leaves the previous key and state untouched. The size test
    // also covers undecodable input, which decodes to nothing.
    _key.Assign(reinterpret_cast<const CryptoPP::byte*>(raw.data()), raw.size());
    // Wipes the temporary copy so the raw key stays only in the SecByteBlock.
    CryptoPP::SecureWipeArray(&raw[0], raw.size());
    keyCipher();
    _keySet = true;
    return true;
}

bool CryptoPPSalsaEncryption::getKeyAsBase64(std::string& key)
{
    if (!_keySet)
        return false;
    return cryptopputils::encodeBase64(std::string(reinterpret_cast<const char*>(_key.data()), _key.size()), key);
}

void CryptoPPSalsaEncryption::setNonce(unsigned long long nonce)
{
    _nonce = nonce;
    if (_keySet)
        keyCipher();
}

bool CryptoPPSalsaEncryption::encryptDecrypt(unsigned char const* in, unsigned int length, unsigned char* out)
{
    return encryptDecryptParts(in, length, nullptr, 0, out);
}

bool CryptoPPSalsaEncryption::encryptDecryptParts(unsigned char const* head, unsigned int headLength,
                                                  unsigned char const* body, unsigned int bodyLength,
                                                  unsigned char* out)
{
    // The limit is tested as a subtraction so the sum cannot overflow. For example, head 10 with
    // body 0xFFFFFFFF fails here instead of wrapping to 9. Rejected calls do not advance the
    // nonce.
    if (!_keySet || headLength > MAX_LENGTH || bodyLength > MAX_LENGTH - headLength)
        return false;
    if ((headLength && !head) || (bodyLength && !body) || (headLength + bodyLength && !out))
        return false;
    // Head and body run through one keystream back to back, so the result equals encrypting them
    // as one joined buffer.
    if (headLength)
        _cipher.ProcessData(out, head, headLength);
    if (bodyLength)
        _cipher.ProcessData(out + headLength, body, bodyLength);
    // Every successful call, even with zero bytes, uses up one nonce.
    advance();
    return true;
}

void CryptoPPSalsaEncryption::generateKey()
{
    CryptoPP::AutoSeededRandomPool pool;
    pool.Reseed(false, 32);
    pool.GenerateBlock(_key, _key.size());
    keyCipher();
    _keySet = true;
}

void CryptoPPSalsaEncryption::updateKeyAndIV()
{
    if (_keySet)
        keyCipher();
}

} // namespace unifiedprotocoldataplane
