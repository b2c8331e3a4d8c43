#pragma once

#include <cstdint>

// Salsa20/20 behind the eSTREAM ECRYPT interface: 64-bit IV, 64-bit block
// counter. Every encrypt call starts at a fresh 64-byte block: the unused
// rest of the last block of a call is discarded, so a message split over
// several calls decrypts alike only when all but the last call are
// multiples of 64 bytes.

struct ECRYPT_ctx
{
    ECRYPT_ctx();
    ~ECRYPT_ctx();
    ECRYPT_ctx(const ECRYPT_ctx& other);
    ECRYPT_ctx& operator=(const ECRYPT_ctx& other);

    // Salsa20 input block: constants in words 0, 5, 10, 15; key in 1-4 and
    // 11-14; IV in 6-7; block counter in 8 (low) and 9 (high).
    uint32_t input[16];

    // The keyed cipher, made once per key and only resynchronised per call.
    struct Keyed;
    Keyed* keyed;
};

void ECRYPT_init();
// A key size of 256 takes 32 key bytes; any other size is taken as 128 and
// uses 16 key bytes for both halves. The IV size is not used (always 64).
void ECRYPT_keysetup(ECRYPT_ctx* ctx, const unsigned char* key, uint32_t keySizeBits, uint32_t ivSizeBits);
// Stores the 8-byte IV and resets the block counter.
void ECRYPT_ivsetup(ECRYPT_ctx* ctx, const unsigned char* iv);
// Input and output may be the same buffer.
void ECRYPT_encrypt_bytes(ECRYPT_ctx* ctx, const unsigned char* input, unsigned char* output, uint32_t length);
void ECRYPT_decrypt_bytes(ECRYPT_ctx* ctx, const unsigned char* input, unsigned char* output, uint32_t length);
void ECRYPT_keystream_bytes(ECRYPT_ctx* ctx, unsigned char* output, uint32_t length);
