#include "unifiedprotocol/crypto/HMACTool.h"

#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/SecureWipe.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

const char* const HMACTool::ERROR_RESULT = "ERROR";

HMACTool::~HMACTool()
{
    secureWipe(m_key);
}

void HMACTool::loadKey(std::string key)
{
    secureWipe(m_key);
    m_key.assign(key);
    secureWipe(key);
}

std::string HMACTool::sign(const unsigned char* data, unsigned long length) const
{
    std::string key = CryptUtils::base64decode(m_key);
    if (key.size() < KEY_LENGTH || (data == nullptr && length != 0)) {
        secureWipe(key);
        return ERROR_RESULT;
    }
    static const unsigned char empty = 0;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    const unsigned char* result =
        HMAC(EVP_sha256(), key.data(), static_cast<int>(KEY_LENGTH), data ? data : &empty, length, mac, &macLength);
    secureWipe(key);
    if (result == nullptr || macLength != 32)
        return ERROR_RESULT;
    return CryptUtils::base64encode(mac, macLength);
}
