/*
 * Each call returns a new Crypto++-backed object with no key set yet, which the caller owns and
 * must delete.
 */
#include "unifiedprotocol/dataplane/CryptoPPCryptoFactory.h"

#include "unifiedprotocol/dataplane/CryptoPPSalsaEncryption.h"
#include "unifiedprotocol/dataplane/CryptoPPVMACAuthentication.h"

namespace unifiedprotocoldataplane
{

VMACAuthentication* CryptoPPCryptoFactory::createVMACAuthentication()
{
    return new CryptoPPVMACAuthentication();
}

SalsaEncryption* CryptoPPCryptoFactory::createSalsaEncryption()
{
    return new CryptoPPSalsaEncryption();
}

} // namespace unifiedprotocoldataplane
