#pragma once

#include <cstddef>
#include <cstdint>

// DES in CFB mode with 64-bit feedback, as the receivers encipher their
// proximity advertisements: odd parity is set in a copy of the 8-byte key,
// and that copy is both the key and the initialisation vector. Both return
// the count of bytes written to `out` (the input's count; 0 without input).
size_t DESEncrypt(const uint8_t* key, const uint8_t* in, size_t count, uint8_t* out);
size_t DESDecrypt(const uint8_t* key, const uint8_t* in, size_t count, uint8_t* out);
