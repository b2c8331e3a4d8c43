#include "common/Sha256.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

unsigned char* blockBytes(sha256_context* ctx)
{
    return reinterpret_cast<unsigned char*>(ctx->block);
}

uint64_t bitLength(const sha256_context* ctx)
{
    uint64_t v = 0;
    for (unsigned char b : ctx->bitLength)
        v = (v << 8) | b;
    return v;
}

void setBitLength(sha256_context* ctx, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        ctx->bitLength[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

void compress(sha256_context* ctx)
{
    const unsigned char* p = blockBytes(ctx);
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8)
            | uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + K[i] + w[i];
        const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

} // namespace

void sha256_initialize(sha256_context* ctx)
{
    static constexpr uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, initial, sizeof initial);
}

void sha256_update(sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    uint64_t bits = bitLength(ctx);
    unsigned fill = static_cast<unsigned>((bits / 8) % 64);
    unsigned char* block = blockBytes(ctx);
    while (length > 0) {
        const unsigned take = std::min(64u - fill, length);
        std::memcpy(block + fill, data, take);
        fill += take;
        data += take;
        length -= take;
        bits += uint64_t(take) * 8;
        if (fill == 64) {
            compress(ctx);
            fill = 0;
        }
    }
    setBitLength(ctx, bits);
}

void sha256_finalize(sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    sha256_update(ctx, data, length);
    const uint64_t bits = bitLength(ctx);
    unsigned fill = static_cast<unsigned>((bits / 8) % 64);
    unsigned char* block = blockBytes(ctx);
    block[fill++] = 0x80;
    if (fill > 56) {
        std::memset(block + fill, 0, 64 - fill);
        compress(ctx);
        fill = 0;
    }
    std::memset(block + fill, 0, 56 - fill);
    std::memcpy(block + 56, ctx->bitLength, 8);
    compress(ctx);
    for (int i = 0; i < 8; ++i) {
        ctx->digest[4 * i] = static_cast<unsigned char>(ctx->state[i] >> 24);
        ctx->digest[4 * i + 1] = static_cast<unsigned char>(ctx->state[i] >> 16);
        ctx->digest[4 * i + 2] = static_cast<unsigned char>(ctx->state[i] >> 8);
        ctx->digest[4 * i + 3] = static_cast<unsigned char>(ctx->state[i]);
    }
}

void sha256_get(unsigned char digest[32], const unsigned char* data, unsigned int length)
{
    sha256_context ctx;
    sha256_initialize(&ctx);
    sha256_finalize(&ctx, data, length);
    std::memcpy(digest, ctx.digest, 32);
}

void hmac_sha256_initialize(hmac_sha256_context* ctx, const unsigned char* key, unsigned int keyLength)
{
    std::memset(ctx->key, 0, sizeof ctx->key);
    if (key && keyLength > 64)
        sha256_get(ctx->key, key, keyLength);
    else if (key && keyLength > 0)
        std::memcpy(ctx->key, key, keyLength);
    for (unsigned char& b : ctx->key)
        b ^= 0x36;
    sha256_initialize(&ctx->sha);
    sha256_update(&ctx->sha, ctx->key, 64);
}

void hmac_sha256_update(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    sha256_update(&ctx->sha, data, length);
}

void hmac_sha256_finalize(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    sha256_finalize(&ctx->sha, data, length);
    unsigned char inner[32];
    std::memcpy(inner, ctx->sha.digest, 32);
    for (unsigned char& b : ctx->key)
        b ^= 0x36 ^ 0x5c;
    sha256_initialize(&ctx->sha);
    sha256_update(&ctx->sha, ctx->key, 64);
    sha256_finalize(&ctx->sha, inner, 32);
    std::memcpy(ctx->digest, ctx->sha.digest, 32);
}

void hmac_sha256_get(unsigned char digest[32], const unsigned char* message, unsigned int messageLength,
                     const unsigned char* key, unsigned int keyLength)
{
    hmac_sha256_context ctx;
    hmac_sha256_initialize(&ctx, key, keyLength);
    hmac_sha256_finalize(&ctx, message, messageLength);
    std::memcpy(digest, ctx.digest, 32);
    OPENSSL_cleanse(&ctx, sizeof ctx); // the key block stays off the stack
}
