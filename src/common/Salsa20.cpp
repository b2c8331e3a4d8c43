#include "common/Salsa20.h"

#include "common/ByteOrder.h"

#include <cryptopp/salsa.h>
#include <openssl/crypto.h>

#include <cstring>

// The keystream comes from Crypto++'s Salsa20 (vectorised); this file keeps
// the ECRYPT state and the per-call block accounting. Keying Crypto++ costs
// as much as a short frame, so the keyed cipher is kept with the state and
// made again only when the key words differ from the ones it was made with.

struct ECRYPT_ctx::Keyed
{
    CryptoPP::Salsa20::Encryption cipher;
    uint32_t words[8] = {}; // key words 1-4 and 11-14 the cipher was keyed with
    bool key256 = false;
    bool valid = false;

    static Keyed& of(ECRYPT_ctx& ctx);
};

namespace
{

// Little-endian words through the tree's byte-order helpers.
inline uint32_t load32(const unsigned char* p)
{
    return readGu32_rev(reinterpret_cast<char*>(const_cast<unsigned char*>(p)));
}

inline void store32(unsigned char* p, uint32_t v)
{
    writeGu32_rev(reinterpret_cast<char*>(p), v);
}

const char kSigma[] = "expand 32-byte k";
const char kTau[] = "expand 16-byte k";

void run(ECRYPT_ctx* ctx, const unsigned char* input, unsigned char* output, uint32_t length)
{
    if (length == 0)
        return;
    ECRYPT_ctx::Keyed& keyed = ECRYPT_ctx::Keyed::of(*ctx);
    unsigned char iv[8];
    store32(iv, ctx->input[6]);
    store32(iv + 4, ctx->input[7]);
    uint64_t counter = uint64_t(ctx->input[8]) | (uint64_t(ctx->input[9]) << 32);

    keyed.cipher.Resynchronize(iv, sizeof iv);
    if (counter != 0)
        keyed.cipher.Seek(counter * 64);
    keyed.cipher.ProcessData(output, input, length);

    counter += (uint64_t(length) + 63) / 64; // the rest of the last block is dropped
    ctx->input[8] = static_cast<uint32_t>(counter);
    ctx->input[9] = static_cast<uint32_t>(counter >> 32);
}

} // namespace

ECRYPT_ctx::Keyed& ECRYPT_ctx::Keyed::of(ECRYPT_ctx& ctx)
{
    if (!ctx.keyed)
        ctx.keyed = new Keyed;
    Keyed& k = *ctx.keyed;
    const bool key256 = ctx.input[5] == load32(reinterpret_cast<const unsigned char*>(kSigma) + 4);
    uint32_t words[8];
    for (int i = 0; i < 4; ++i) {
        words[i] = ctx.input[1 + i];
        words[4 + i] = ctx.input[11 + i];
    }
    if (k.valid && k.key256 == key256 && std::memcmp(words, k.words, sizeof words) == 0)
        return k;
    unsigned char key[32];
    for (int i = 0; i < 8; ++i)
        store32(key + 4 * i, words[i]);
    const unsigned char zeroIv[8] = {};
    k.cipher.SetKeyWithIV(key, key256 ? 32 : 16, zeroIv, sizeof zeroIv);
    OPENSSL_cleanse(key, sizeof key);
    std::memcpy(k.words, words, sizeof words);
    OPENSSL_cleanse(words, sizeof words);
    k.key256 = key256;
    k.valid = true;
    return k;
}

ECRYPT_ctx::ECRYPT_ctx() : input{}, keyed(nullptr)
{
}

ECRYPT_ctx::~ECRYPT_ctx()
{
    if (keyed)
        OPENSSL_cleanse(keyed->words, sizeof keyed->words);
    delete keyed;
}

// A copy keys its own cipher on first use.
ECRYPT_ctx::ECRYPT_ctx(const ECRYPT_ctx& other) : keyed(nullptr)
{
    std::memcpy(input, other.input, sizeof input);
}

ECRYPT_ctx& ECRYPT_ctx::operator=(const ECRYPT_ctx& other)
{
    std::memcpy(input, other.input, sizeof input);
    return *this;
}

void ECRYPT_init()
{
}

void ECRYPT_keysetup(ECRYPT_ctx* ctx, const unsigned char* key, uint32_t keySizeBits, uint32_t)
{
    const bool key256 = keySizeBits == 256;
    const unsigned char* constants = reinterpret_cast<const unsigned char*>(key256 ? kSigma : kTau);
    const unsigned char* second = key256 ? key + 16 : key;
    for (int i = 0; i < 4; ++i) {
        ctx->input[1 + i] = load32(key + 4 * i);
        ctx->input[11 + i] = load32(second + 4 * i);
    }
    ctx->input[0] = load32(constants);
    ctx->input[5] = load32(constants + 4);
    ctx->input[10] = load32(constants + 8);
    ctx->input[15] = load32(constants + 12);
}

void ECRYPT_ivsetup(ECRYPT_ctx* ctx, const unsigned char* iv)
{
    ctx->input[6] = load32(iv);
    ctx->input[7] = load32(iv + 4);
    ctx->input[8] = 0;
    ctx->input[9] = 0;
}

void ECRYPT_encrypt_bytes(ECRYPT_ctx* ctx, const unsigned char* input, unsigned char* output, uint32_t length)
{
    run(ctx, input, output, length);
}

void ECRYPT_decrypt_bytes(ECRYPT_ctx* ctx, const unsigned char* input, unsigned char* output, uint32_t length)
{
    run(ctx, input, output, length);
}

void ECRYPT_keystream_bytes(ECRYPT_ctx* ctx, unsigned char* output, uint32_t length)
{
    std::memset(output, 0, length);
    run(ctx, output, output, length);
}
