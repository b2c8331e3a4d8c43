#pragma once

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <cstdint>

// SHA-256 and HMAC-SHA256 over caller-owned contexts, the entry points the
// SDK names. Both are Crypto++'s: this tree has one SHA-256 and one HMAC.
// Lengths are byte counts.

struct sha256_context
{
    unsigned char digest[32]; // filled by sha256_finalize
    CryptoPP::SHA256 hash;
};

void sha256_initialize(sha256_context* ctx);
void sha256_update(sha256_context* ctx, const unsigned char* data, unsigned int length);
// Absorbs the last bytes (length may be 0) and leaves the digest in ctx->digest.
void sha256_finalize(sha256_context* ctx, const unsigned char* data, unsigned int length);
void sha256_get(unsigned char digest[32], const unsigned char* data, unsigned int length);

struct hmac_sha256_context
{
    unsigned char digest[32]; // result, filled by hmac_sha256_finalize
    CryptoPP::HMAC<CryptoPP::SHA256> mac;
};

// Keys longer than 64 bytes are replaced by their digest; length 0 is the empty key.
void hmac_sha256_initialize(hmac_sha256_context* ctx, const unsigned char* key, unsigned int keyLength);
void hmac_sha256_update(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length);
void hmac_sha256_finalize(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length);
// One shot; note the order: message before key.
void hmac_sha256_get(unsigned char digest[32], const unsigned char* message, unsigned int messageLength,
                     const unsigned char* key, unsigned int keyLength);
