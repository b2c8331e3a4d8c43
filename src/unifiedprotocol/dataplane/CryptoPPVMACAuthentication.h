/*
 * The Crypto++ VMACAuthentication holds a 16-byte AES key, the nonce and its IV bytes. It keeps
 * one VMAC object that is rekeyed when key or nonce is set and resynchronised after each tag.
 */
#pragma once

#include "unifiedprotocol/dataplane/VMACAuthentication.h"

#include <cryptopp/aes.h>
#include <cryptopp/secblock.h>
#include <cryptopp/vmac.h>

namespace unifiedprotocoldataplane
{

// VMAC over AES-128 with 128-bit tags; the IV is the big-endian nonce followed
// by eight zero bytes.
class CryptoPPVMACAuthentication : public VMACAuthentication
{
public:
    static constexpr unsigned int KEY_LENGTH = 16;
    // Only the first 8 bytes carry the nonce, so the nonce space is 64 bits.
    static constexpr unsigned int IV_LENGTH = 16;
    // Upper bound for one input, 2^20 bytes.
    static constexpr unsigned int MAX_LENGTH = 1048576;

    CryptoPPVMACAuthentication();
    ~CryptoPPVMACAuthentication() override;

    bool setKeyAsBase64(std::string const& key) override;
    bool getKeyAsBase64(std::string& key) override;
    void setNonce(unsigned long long nonce) override;
    unsigned long long getNonce() const override { return _nonce; }
    bool calculateVMAC(unsigned char const* in, unsigned int length, unsigned char* tag) override;

    void generateKey();
    void updateKeyAndIV();
    bool hasKey() const { return _keySet; }

private:
    void keyMac();
    void advance();

    bool _keySet = false;
    CryptoPP::SecByteBlock _key;
    unsigned char _iv[IV_LENGTH] = {};
    unsigned long long _nonce = 0;
    // The 128 sets the tag size in bits, giving the 16 bytes that callers must leave room for.
    CryptoPP::VMAC<CryptoPP::AES, 128> _mac;
};

} // namespace unifiedprotocoldataplane
