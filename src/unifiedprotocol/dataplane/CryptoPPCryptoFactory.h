#pragma once

#include "unifiedprotocol/dataplane/CryptoFactory.h"

namespace unifiedprotocoldataplane
{

// The built-in factory, over Crypto++.
class CryptoPPCryptoFactory : public CryptoFactory
{
public:
    VMACAuthentication* createVMACAuthentication() override;
    SalsaEncryption* createSalsaEncryption() override;
};

} // namespace unifiedprotocoldataplane
