#pragma once

#include <string>

namespace unifiedprotocoldataplane
{

// The per-message MAC of a media connection: a 16-byte tag under the current
// nonce, which then goes up by one.
class VMACAuthentication
{
public:
    static constexpr unsigned int TAG_LENGTH = 16;

    virtual ~VMACAuthentication() = default;
    virtual bool setKeyAsBase64(std::string const& key) = 0;
    virtual bool getKeyAsBase64(std::string& key) = 0;
    virtual void setNonce(unsigned long long nonce) = 0;
    virtual unsigned long long getNonce() const = 0;
    virtual bool calculateVMAC(unsigned char const* in, unsigned int length, unsigned char* tag) = 0;
};

} // namespace unifiedprotocoldataplane
