#pragma once

#include <cstdint>
#include <string>

// The X keysym that types a Unicode character: Latin-1 directly, a few
// control characters as their keys, the rest in the Unicode keysym range.
// Both input backends speak keysyms.
inline uint32_t keysymOfCharacter(char32_t c)
{
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return uint32_t(c);
    switch (c) {
    case '\n':
    case '\r':
        return 0xff0d; // Return
    case '\t':
        return 0xff09; // Tab
    case '\b':
        return 0xff08; // BackSpace
    default:
        return 0x01000000u | uint32_t(c);
    }
}

// Calls type(keysym) for every character of UTF-16 text; half a surrogate
// pair types nothing. False when any call failed.
template <typename Type>
bool typeUtf16(const std::u16string& text, Type type)
{
    bool ok = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            continue;
        }
        ok = type(keysymOfCharacter(c)) && ok;
    }
    return ok;
}
