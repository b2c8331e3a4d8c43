#pragma once

namespace unifiedprotocoldataplane
{

class SalsaEncryption;
class VMACAuthentication;

// Makes the cipher and MAC objects of a stream; the stream owns what it returns.
class CryptoFactory
{
public:
    virtual ~CryptoFactory() = default;
    virtual VMACAuthentication* createVMACAuthentication() = 0;
    virtual SalsaEncryption* createSalsaEncryption() = 0;
};

} // namespace unifiedprotocoldataplane
