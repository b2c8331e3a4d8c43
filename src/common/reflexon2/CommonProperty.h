#pragma once

#include "common/reflexon2/CipherProperty.h"
#include "common/reflexon2/Reflexon2Enums.h"

#include <string>

namespace Reflexon2
{

// Identity of one endpoint (this sender or a receiver). Virtual base of the
// role classes, so each derived record holds one shared copy.
class CommonProperty
{
public:
    // Reseeds the C library's process-wide generator with the time in seconds
    // and draws the product id from it.
    CommonProperty();
    CommonProperty(const CommonProperty&) = default;
    CommonProperty& operator=(const CommonProperty&) = default;

    int EndpointType = 0;
    ProtocolTypeEnum ProtocolType = PROTOCOL_AUTO;
    unsigned short ProtoVer[4] = {0, 0, 0, 0};
    unsigned int ProductID = 0;
    unsigned int VendorID = 0;
    ::Reflexon2::OSType OSType = OS_SENDER;
    std::string VendorName;
    unsigned short ProductVer[4] = {0, 0, 0, 0};
    std::string OSName;
    unsigned short SdkVer[4] = {0, 0, 0, 0};
    // IPv4 address, first octet first.
    unsigned char IpAddress[4] = {0, 0, 0, 0};
    unsigned int SupportedCiphers = 0;
    CipherProperty ActiveCipherProp;
};

} // namespace Reflexon2
