/*
 * Computes VMAC tags keyed from base64 text or random bytes, with a 64-bit message counter as the
 * nonce. keyMac runs the full key schedule whenever the key or nonce is set. After each tag,
 * advance() bumps the nonce and only resynchronises, so each message gets a distinct nonce in the
 * order both peers process them.
 */
#include "unifiedprotocol/dataplane/CryptoPPVMACAuthentication.h"

#include "unifiedprotocol/dataplane/CryptoPPUtils.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cryptopp/osrng.h>

namespace unifiedprotocoldataplane
{

CryptoPPVMACAuthentication::CryptoPPVMACAuthentication() : _key(KEY_LENGTH)
{
}

CryptoPPVMACAuthentication::~CryptoPPVMACAuthentication() = default;

// The key schedule is costly; per message only the nonce changes.
void CryptoPPVMACAuthentication::keyMac()
{
    // Writes only the first 8 IV bytes; the other 8 stay zero from initialisation.
    wire::put64(_iv, _nonce);
    _mac.SetKeyWithIV(_key, _key.size(), _iv, IV_LENGTH);
}

void CryptoPPVMACAuthentication::advance()
{
    ++_nonce;
    wire::put64(_iv, _nonce);
    _mac.Resynchronize(_iv, IV_LENGTH);
}

bool CryptoPPVMACAuthentication::setKeyAsBase64(std::string const& key)
{
    std::string raw;
    cryptopputils::decodeBase64(key, raw);
    if (raw.size() != KEY_LENGTH)
        return false;
    // A wrong-sized key leaves the previous one in force. The temporary copy is wiped just after.
    _key.Assign(reinterpret_cast<const CryptoPP::byte*>(raw.data()), raw.size());
    CryptoPP::SecureWipeArray(&raw[0], raw.size());
    keyMac();
    _keySet = true;
    return true;
}

bool CryptoPPVMACAuthentication::getKeyAsBase64(std::string& key)
{
    if (!_keySet)
        return false;
    return cryptopputils::encodeBase64(std::string(reinterpret_cast<const char*>(_key.data()), _key.size()), key);
}

void CryptoPPVMACAuthentication::setNonce(unsigned long long nonce)
{
    _nonce = nonce;
    if (_keySet)
        keyMac();
}

bool CryptoPPVMACAuthentication::calculateVMAC(unsigned char const* in, unsigned int length, unsigned char* tag)
{
    // An empty input with a null pointer is allowed. Rejected calls leave the nonce where it was.
    if (!_keySet || length > MAX_LENGTH || !tag || (length && !in))
        return false;
    _mac.CalculateDigest(tag, in, length);
    // Each successful tag, valid or not for the peer, moves the nonce on by one.
    advance();
    return true;
}

void CryptoPPVMACAuthentication::generateKey()
{
    CryptoPP::AutoSeededRandomPool pool;
    pool.Reseed(false, 32);
    pool.GenerateBlock(_key, _key.size());
    keyMac();
    _keySet = true;
}

void CryptoPPVMACAuthentication::updateKeyAndIV()
{
    if (_keySet)
        keyMac();
}

} // namespace unifiedprotocoldataplane
