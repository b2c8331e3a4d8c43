#pragma once

#include <cstddef>
#include <string>

// Base64 helpers shared by the authentication boxes and the crypto provider.
// Texts are standard Base64 with "=" padding and without line breaks.
class CryptUtils
{
public:
    static std::string base64encode(const unsigned char* data, size_t length);

    // The decoded bytes, or an empty result when the text is not well-formed
    // Base64 (wrong alphabet, length not a multiple of 4, misplaced padding):
    // peer input is refused rather than half-decoded.
    static std::string base64decode(const char* text);
    static std::string base64decode(const std::string& text);

    // Three quarters of the text's length less one per trailing "=" (up to two).
    static int getDecodeLength(const char* text);
};
