#pragma once

#include <cstdint>

namespace Reflexon2
{

// Cipher chosen for a connection; in JSON one number:
// enabled << 24 | cipher << 16 | key bits.
struct CipherProperty
{
    uint8_t enabled = 0;
    uint8_t cipher = 0;
    uint16_t keyBits = 0;

    uint32_t ToNumber() const { return (uint32_t(enabled) << 24) | (uint32_t(cipher) << 16) | keyBits; }
    static CipherProperty FromNumber(uint32_t n)
    {
        CipherProperty p;
        p.enabled = uint8_t(n >> 24);
        p.cipher = uint8_t(n >> 16);
        p.keyBits = uint16_t(n);
        return p;
    }
};

} // namespace Reflexon2
