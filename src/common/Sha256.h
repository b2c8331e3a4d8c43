#pragma once

#include <cstdint>

// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) over caller-owned
// contexts. Lengths are byte counts.

struct sha256_context
{
    unsigned char digest[32];  // filled by sha256_finalize
    uint32_t block[16];        // message block being collected
    uint32_t state[8];         // chaining words
    unsigned char bitLength[8]; // message length in bits, most significant first
};

void sha256_initialize(sha256_context* ctx);
void sha256_update(sha256_context* ctx, const unsigned char* data, unsigned int length);
// Absorbs the last bytes (length may be 0), pads, leaves the digest in ctx->digest.
void sha256_finalize(sha256_context* ctx, const unsigned char* data, unsigned int length);
void sha256_get(unsigned char digest[32], const unsigned char* data, unsigned int length);

struct hmac_sha256_context
{
    unsigned char digest[32]; // result, filled by hmac_sha256_finalize
    unsigned char key[64];    // key block (zero-padded, then XOR 0x36 / 0x5c)
    sha256_context sha;
};

// Keys longer than 64 bytes are replaced by their digest; length 0 is the empty key.
void hmac_sha256_initialize(hmac_sha256_context* ctx, const unsigned char* key, unsigned int keyLength);
void hmac_sha256_update(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length);
void hmac_sha256_finalize(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length);
// One shot; note the order: message before key.
void hmac_sha256_get(unsigned char digest[32], const unsigned char* message, unsigned int messageLength,
                     const unsigned char* key, unsigned int keyLength);
