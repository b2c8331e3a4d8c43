/*
 * Maps the SDK's C-style SHA-256 and HMAC-SHA256 calls onto Crypto++ objects held in caller-owned
 * contexts. The calls follow initialize, any number of updates, then finalize, which leaves the
 * 32-byte result in the context. Null or empty inputs are turned into zero-length data rather than
 * being passed on.
 */
#include "common/Sha256.h"

#include <openssl/crypto.h>

#include <cstring>

namespace
{

// Crypto++ wants a valid pointer even for no bytes.
const unsigned char kNothing[1] = {0};

const unsigned char* bytes(const unsigned char* data, unsigned int length)
{
    // A null pointer or a zero length yields kNothing, so Crypto++ always receives a valid
    // address.
    return data && length > 0 ? data : kNothing;
}

} // namespace

void sha256_initialize(sha256_context* ctx)
{
    ctx->hash.Restart();
}

void sha256_update(sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    // A null pointer or an empty update leaves the hash untouched.
    if (length > 0 && data)
        ctx->hash.Update(data, length);
}

void sha256_finalize(sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    sha256_update(ctx, data, length);
    // Crypto++'s Final also restarts the hash, so the same context can take a new message without
    // another initialize.
    ctx->hash.Final(ctx->digest);
}

void sha256_get(unsigned char digest[32], const unsigned char* data, unsigned int length)
{
    // A null data pointer counts as zero bytes whatever length is given, e.g. (null, 5) hashes the
    // empty message.
    CryptoPP::SHA256().CalculateDigest(digest, bytes(data, length), data ? length : 0);
}

void hmac_sha256_initialize(hmac_sha256_context* ctx, const unsigned char* key, unsigned int keyLength)
{
    // A null key is treated as the empty key, whatever keyLength says.
    ctx->mac.SetKey(bytes(key, keyLength), key ? keyLength : 0);
}

void hmac_sha256_update(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    if (length > 0 && data)
        ctx->mac.Update(data, length);
}

void hmac_sha256_finalize(hmac_sha256_context* ctx, const unsigned char* data, unsigned int length)
{
    hmac_sha256_update(ctx, data, length);
    ctx->mac.Final(ctx->digest);
}

void hmac_sha256_get(unsigned char digest[32], const unsigned char* message, unsigned int messageLength,
                     const unsigned char* key, unsigned int keyLength)
{
    // The key schedule lives in Crypto++'s secure blocks, wiped when freed.
    hmac_sha256_context ctx;
    hmac_sha256_initialize(&ctx, key, keyLength);
    hmac_sha256_finalize(&ctx, message, messageLength);
    std::memcpy(digest, ctx.digest, 32);
    // Only the caller's copy of the result remains; the one in the local context is wiped.
    OPENSSL_cleanse(ctx.digest, sizeof ctx.digest);
}
