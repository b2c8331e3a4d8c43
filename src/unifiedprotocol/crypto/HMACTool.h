#pragma once

#include <string>

// HMAC-SHA256 keyed with the first 32 bytes of a Base64 key text.
class HMACTool
{
public:
    HMACTool() = default;
    ~HMACTool();
    HMACTool(const HMACTool&) = delete;
    HMACTool& operator=(const HMACTool&) = delete;

    void loadKey(std::string key);

    // Base64 text of the 32-byte MAC (44 characters), or "ERROR" when the MAC
    // cannot be computed, including a key text that is not Base64 or decodes to
    // fewer than 32 bytes.
    std::string sign(const unsigned char* data, unsigned long length) const;

    static const char* const ERROR_RESULT;
    static constexpr unsigned KEY_LENGTH = 32;

private:
    std::string m_key;
};
