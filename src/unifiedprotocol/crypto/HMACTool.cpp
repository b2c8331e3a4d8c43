/*
 * Keeps the key as Base64 text, wiped on replacement and destruction, and decodes it afresh for
 * each MAC; the decoded copy is wiped on every return.
 */
#include "unifiedprotocol/crypto/HMACTool.h"

#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/SecureWipe.h"

#include "common/Sha256.h"

#include <climits>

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
    // Keys that decode to more than 32 bytes are accepted, and only their first KEY_LENGTH bytes
    // key the MAC. Null data with length 0 is allowed.
    if (key.size() < KEY_LENGTH || (data == nullptr && length != 0)) {
        secureWipe(key);
        return ERROR_RESULT;
    }
    // hmac_sha256_get takes an unsigned int length.
    if (length > UINT_MAX) {
        secureWipe(key);
        return ERROR_RESULT;
    }
    unsigned char mac[32];
    hmac_sha256_get(mac, data, static_cast<unsigned int>(length), reinterpret_cast<const unsigned char*>(key.data()),
                    KEY_LENGTH);
    secureWipe(key);
    const std::string text = CryptUtils::base64encode(mac, sizeof mac);
    return text;
}
