/*
 * Enciphers or deciphers a byte run with Crypto++'s DES in CFB mode. Before that, odd parity is
 * forced into a local copy of the key, and that copy serves as both key and initialisation vector.
 */
#include "engine/DESCipher.h"

#include <cryptopp/des.h>
#include <cryptopp/modes.h>

namespace
{
void oddParity(const uint8_t* key, CryptoPP::byte* out)
{
    for (size_t i = 0; i < CryptoPP::DES::DEFAULT_KEYLENGTH; ++i) {
        const uint8_t high = key[i] & 0xFE;
        // Keeps the top seven bits and sets the low bit only when they hold an even count of ones.
        // For example 0x00 becomes 0x01, while 0x02 and 0x03 both become 0x02.
        out[i] = (__builtin_popcount(high) % 2 == 1) ? high : (high | 1);
    }
}

template <typename Mode>
size_t run(const uint8_t* key, const uint8_t* in, size_t count, uint8_t* out)
{
    // A null pointer or an empty run writes nothing and reports 0 bytes.
    if (!key || !in || !out || count == 0)
        return 0;
    CryptoPP::byte adjusted[CryptoPP::DES::DEFAULT_KEYLENGTH];
    oddParity(key, adjusted);
    Mode mode(adjusted, sizeof(adjusted), adjusted);
    mode.ProcessData(out, in, count);
    return count;
}
} // namespace

size_t DESEncrypt(const uint8_t* key, const uint8_t* in, size_t count, uint8_t* out)
{
    return run<CryptoPP::CFB_Mode<CryptoPP::DES>::Encryption>(key, in, count, out);
}

size_t DESDecrypt(const uint8_t* key, const uint8_t* in, size_t count, uint8_t* out)
{
    return run<CryptoPP::CFB_Mode<CryptoPP::DES>::Decryption>(key, in, count, out);
}
