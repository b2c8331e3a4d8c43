/*
 * Wraps the common Base64 codec with input checks. Encoding refuses null, empty and oversized
 * input. Decoding first validates the text strictly, so malformed input yields an empty string.
 * getDecodeLength estimates the decoded size from the text's length and its trailing padding.
 */
#include "unifiedprotocol/crypto/CryptUtils.h"

#include "common/Base64.h"

#include <climits>
#include <cstring>

namespace
{

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Alphabet, length and padding position checked up front, because the
// common decoder is lenient: it stops at what it does not understand.
bool isWellFormed(const char* text, size_t length)
{
    // Only whole 4-character groups pass, so a 5-character text fails here.
    if (length % 4 != 0)
        return false;
    size_t padding = 0;
    if (length >= 1 && text[length - 1] == '=')
        padding = (length >= 2 && text[length - 2] == '=') ? 2 : 1;
    // Checks everything before the padding, so an "=" anywhere else fails the alphabet test; for
    // example "a===" has padding 2 and leaves "a=" to check.
    for (size_t i = 0; i < length - padding; ++i) {
        if (!isBase64Char(text[i]))
            return false;
    }
    return true;
}

} // namespace

std::string CryptUtils::base64encode(const unsigned char* data, size_t length)
{
    // The largest accepted input, 1610612730 bytes, encodes to 2147483640 characters, which still
    // fits an int.
    if (data == nullptr || length == 0 || length > static_cast<size_t>(INT_MAX / 4 * 3 - 3))
        return std::string();
    return base64_encode(data, static_cast<unsigned int>(length));
}

std::string CryptUtils::base64decode(const char* text)
{
    if (text == nullptr)
        return std::string();
    return base64decode(std::string(text));
}

std::string CryptUtils::base64decode(const std::string& text)
{
    const size_t length = text.size();
    if (length == 0 || length > static_cast<size_t>(INT_MAX) || !isWellFormed(text.data(), length))
        return std::string();
    return base64_decode(text);
}

int CryptUtils::getDecodeLength(const char* text)
{
    if (text == nullptr)
        return 0;
    const size_t length = strlen(text);
    if (length > static_cast<size_t>(INT_MAX) / 3)
        return 0;
    int padding = 0;
    if (length >= 2 && text[length - 1] == '=' && text[length - 2] == '=')
        padding = 2;
    else if (length >= 1 && text[length - 1] == '=')
        padding = 1;
    // For example "abcd" gives 4*3/4 = 3, and "ab==" gives 3 - 2 = 1.
    const int decoded = static_cast<int>(length * 3 / 4) - padding;
    return decoded < 0 ? 0 : decoded;
}
