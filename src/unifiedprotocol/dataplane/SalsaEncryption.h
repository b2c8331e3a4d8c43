#pragma once

#include <string>

namespace unifiedprotocoldataplane
{

// The per-message cipher of a media connection: every message is enciphered
// from the start of the key stream of the current nonce, which then goes up by one.
class SalsaEncryption
{
public:
    virtual ~SalsaEncryption() = default;
    virtual bool setKeyAsBase64(std::string const& key) = 0;
    virtual bool getKeyAsBase64(std::string& key) = 0;
    virtual void setNonce(unsigned long long nonce) = 0;
    virtual unsigned long long getNonce() const = 0;
    virtual bool encryptDecrypt(unsigned char const* in, unsigned int length, unsigned char* out) = 0;
    // One message given in two parts (a media header and its payload), written
    // to `out` one after the other, so the payload needs no copy first.
    virtual bool encryptDecryptParts(unsigned char const* head, unsigned int headLength, unsigned char const* body,
                                     unsigned int bodyLength, unsigned char* out) = 0;
};

} // namespace unifiedprotocoldataplane
