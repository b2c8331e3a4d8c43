/*
 * Standard Base64 with the "+/" alphabet and "=" padding: encoding turns each three bytes into
 * four characters, and decoding reverses it, reading until the first character outside the
 * alphabet.
 */
#include "common/Base64.h"

namespace
{

// A plain array, not a std::string: encoding may run from other files' static
// initialisers, before a string here would have been built.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // -1 marks any character outside the alphabet, which stops decoding.
    return -1;
}

} // namespace

std::string base64_encode(unsigned char const* bytes, unsigned int length)
{
    std::string out;
    // Null or empty input gives an empty string.
    if (!bytes || length == 0)
        return out;
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    unsigned int i = 0;
    // Whole three-byte groups first; a tail of one or two bytes is padded below, so "Ma" becomes
    // "TWE=".
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const unsigned int rest = length - i;
    if (rest == 1) {
        const unsigned v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string const& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned v = 0;
    int count = 0;
    for (unsigned char c : text) {
        const int value = valueOf(c);
        if (value < 0)
            break; // "=", a line break or any other character ends the data
        v = (v << 6) | static_cast<unsigned>(value);
        if (++count == 4) {
            out += static_cast<char>((v >> 16) & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
            v = 0;
            count = 0;
        }
    }
    // Leftover characters after the last full group: two give one byte, three give two, and a
    // single one carries too few bits and is dropped; "TWE" yields the bytes of "Ma".
    if (count == 2) {
        out += static_cast<char>((v >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((v >> 10) & 0xFF);
        out += static_cast<char>((v >> 2) & 0xFF);
    }
    return out;
}
