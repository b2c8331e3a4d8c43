/*
 * Checks the low-level routines against fixed vectors: Base64 encoding and its lenient decoder,
 * SHA-256 in one call and streamed, HMAC-SHA256 whole and split, and the Salsa20 keystream. The
 * helpers turn digests and keystreams into lowercase hex, so each expectation compares plain
 * strings. keystream() builds a fresh context on every call, so no result depends on an earlier
 * call. The Salsa20 tests also read the context words input[8] and input[9] to see how many
 * 64-byte blocks a call consumed.
 */
#include "common/Base64.h"
#include "common/Salsa20.h"
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Emits two digits per byte, high nibble first, so n bytes give 2n characters; for example 0x3e
// becomes "3e".
std::string hex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<unsigned char> bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Takes two hex digits at a time. The loop needs i + 1 < size, so an odd trailing digit is
// dropped, and std::stoi throws on a pair that is not hex.
std::vector<unsigned char> unhex(const std::string& h)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string sha(const std::string& message)
{
    unsigned char d[32];
    sha256_get(d, reinterpret_cast<const unsigned char*>(message.data()), static_cast<unsigned>(message.size()));
    return hex(d, 32);
}

// The IV is always set up as 64 bits. The result is hex, so a length of 256 bytes gives 512
// characters.
std::string keystream(const std::vector<unsigned char>& key, unsigned bits, const std::vector<unsigned char>& iv,
                      size_t length)
{
    ECRYPT_ctx ctx;
    ECRYPT_init();
    ECRYPT_keysetup(&ctx, key.data(), bits, 64);
    ECRYPT_ivsetup(&ctx, iv.data());
    std::vector<unsigned char> out(length);
    ECRYPT_keystream_bytes(&ctx, out.data(), static_cast<uint32_t>(length));
    return hex(out.data(), out.size());
}

} // namespace

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        const auto in = bytes(c.first);
        EXPECT_EQ(base64_encode(in.data(), static_cast<unsigned>(in.size())), c.second);
        EXPECT_EQ(base64_decode(c.second), c.first);
    }
    // Bytes with the high bit set and non-text bytes make sure the round trip covers more than
    // printable text.
    const unsigned char all[] = {0x00, 0xff, 0xfe, 0x80, 0x7f, 0x3e, 0x3f};
    const std::string encoded = base64_encode(all, sizeof all);
    EXPECT_EQ(encoded, "AP/+gH8+Pw==");
    EXPECT_EQ(base64_decode(encoded), std::string(reinterpret_cast<const char*>(all), sizeof all));
}

// Decoding keeps what was read before the first character outside the alphabet or the first "=".
// Leftover characters make whole bytes only when they hold at least 8 bits. For example, "Zm9" is
// 18 bits and gives two bytes ("fo"), while a lone "Z" is 6 bits and gives nothing.
TEST(Base64, LenientDecoderStopsAtFirstForeignCharacter)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Zm8", "fo"}, // three characters, no padding
        {"Zg", "f"}, // two characters
        {"Z", ""}, // one leftover character gives nothing
        {"Zm9v\nYmFy", "foo"}, // a line break ends the data
        {"Zm9v*YmFy", "foo"}, // so does any character outside the alphabet
        {"Zm9=vYmFy", "fo"}, // and the first "="
        {"!!!!", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.first), c.second) << c.first;
}

TEST(Sha256, Fips180Vectors)
{
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million "a" fed in uneven pieces across block boundaries.
    sha256_context ctx;
    sha256_initialize(&ctx);
    // 997 is not a multiple of the 64-byte block, so every update splits a block differently.
    const std::string chunk(997, 'a');
    size_t fed = 0;
    // The loop feeds 1003 chunks, 999,991 bytes in all. Finalize then takes the remaining 9 bytes
    // from the start of the same chunk.
    while (fed + chunk.size() <= 1000000) {
        sha256_update(&ctx, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<unsigned>(chunk.size()));
        fed += chunk.size();
    }
    sha256_finalize(&ctx, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<unsigned>(1000000 - fed));
    EXPECT_EQ(hex(ctx.digest, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HmacSha256, Rfc4231TestCases)
{
    struct Case
    {
        std::vector<unsigned char> key, data;
        std::string mac;
    };
    std::vector<unsigned char> key25;
    for (int i = 1; i <= 25; ++i)
        key25.push_back(static_cast<unsigned char>(i));
    const Case cases[] = {
        {std::vector<unsigned char>(20, 0x0b), bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key25, std::vector<unsigned char>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::vector<unsigned char>(20, 0x0c), bytes("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"}, // truncated to 128 bits
        {std::vector<unsigned char>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<unsigned char>(131, 0xaa),
         bytes("This is a test using a larger than block-size key and a larger than block-size data. "
               "The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    int n = 1;
    for (const Case& c : cases) {
        unsigned char mac[32];
        hmac_sha256_get(mac, c.data.data(), static_cast<unsigned>(c.data.size()), c.key.data(),
                        static_cast<unsigned>(c.key.size()));
        // Only as many hex digits as the expected MAC has are compared, so the truncated case
        // checks 32 digits, or 128 bits.
        EXPECT_EQ(hex(mac, 32).substr(0, c.mac.size()), c.mac) << "test case " << n;
        // Streaming in two pieces gives the same result.
        hmac_sha256_context ctx;
        hmac_sha256_initialize(&ctx, c.key.data(), static_cast<unsigned>(c.key.size()));
        // The data is split at half its length, e.g. 4 + 4 bytes for "Hi There". The
        // update/finalize path must give the same digest as the one-call form.
        const unsigned half = static_cast<unsigned>(c.data.size() / 2);
        hmac_sha256_update(&ctx, c.data.data(), half);
        hmac_sha256_finalize(&ctx, c.data.data() + half, static_cast<unsigned>(c.data.size()) - half);
        EXPECT_EQ(hex(ctx.digest, 32), hex(mac, 32)) << "test case " << n;
        ++n;
    }
}

TEST(HmacSha256, LongKeyEqualsItsDigestAndEmptyKeyIsAllowed)
{
    const std::vector<unsigned char> key(65, 0x42);
    unsigned char digest[32];
    // A 65-byte key is longer than the 64-byte block, so HMAC must hash it first. It must
    // therefore give the same MAC as its 32-byte digest used as the key.
    sha256_get(digest, key.data(), 65);
    const auto msg = bytes("message");
    unsigned char a[32], b[32];
    hmac_sha256_get(a, msg.data(), 7, key.data(), 65);
    hmac_sha256_get(b, msg.data(), 7, digest, 32);
    EXPECT_EQ(hex(a, 32), hex(b, 32));
    // A null key pointer with length 0 must be accepted and must match a non-null pointer with
    // length 0.
    hmac_sha256_get(a, msg.data(), 7, nullptr, 0);
    hmac_sha256_get(b, msg.data(), 7, key.data(), 0);
    EXPECT_EQ(hex(a, 32), hex(b, 32));
}

TEST(Salsa20, EstreamVectors)
{
    const auto zeroIv = unhex("0000000000000000");
    // 128-bit key, set 1 vector 0: stream[0..63] and stream[192..255].
    const std::string k128 = keystream(unhex("80000000000000000000000000000000"), 128, zeroIv, 256);
    EXPECT_EQ(k128.substr(0, 128),
              "4dfa5e481da23ea09a31022050859936da52fcee218005164f267cb65f5cfd7f"
              "2b4f97e0ff16924a52df269515110a07f9e460bc65ef95da58f740b7d1dbb0aa");
    EXPECT_EQ(k128.substr(384, 128),
              "da9c1581f429e0a00f7d67e23b730676783b262e8eb43a25f55fb90b3e753aef"
              "8c6713ec66c51881111593ccb3e8cb8f8de124080501eeeb389c4bcb6977cf95");
    // 256-bit key, set 1 vector 0.
    EXPECT_EQ(keystream(unhex("8000000000000000000000000000000000000000000000000000000000000000"), 256, zeroIv, 64),
              "e3be8fdd8beca2e3ea8ef9475b29a6e7003951e1097a5c38d23b7a5fad9f6844"
              "b22c97559e2723c7cbbd3fe4fc8d9a0744652a83e72a9c461876af4d7ef1a117");
    // 256-bit keys with other IVs (sets 3 and 6, vector 0, first 8 bytes).
    EXPECT_EQ(keystream(std::vector<unsigned char>(32, 0), 256, unhex("8000000000000000"), 8), "2aba3dc45b494700");
    EXPECT_EQ(keystream(unhex("0053a6f94c9ff24598eb3e91e4378add3083d6297ccf2275c81b6ec11467ba0d"), 256,
                        unhex("0d74db42a91077de"), 8),
              "f5fad53f79f9df58");
}

TEST(Salsa20, AnyKeySizeButTwoHundredFiftySixIsOneHundredTwentyEight)
{
    // The second half of the key differs from the first, so a size that used all 32 bytes would
    // change the output. Sizes 192 and 0 must match 128, and only 256 may differ.
    const auto key = unhex("80000000000000000000000000000000ffffffffffffffffffffffffffffffff");
    const auto iv = unhex("0000000000000000");
    EXPECT_EQ(keystream(key, 192, iv, 64), keystream(key, 128, iv, 64));
    EXPECT_EQ(keystream(key, 0, iv, 64), keystream(key, 128, iv, 64));
    EXPECT_NE(keystream(key, 256, iv, 64), keystream(key, 128, iv, 64));
}

TEST(Salsa20, EveryCallStartsAtTheNextBlock)
{
    const auto key = unhex("0102030405060708090a0b0c0d0e0f10");
    const auto iv = unhex("0102030405060708");
    std::vector<unsigned char> plain(100);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 7);

    // Each piece goes through its own encrypt call on one context, so the result shows where a
    // call resumes in the keystream.
    auto encrypt = [&](std::initializer_list<uint32_t> pieces) {
        ECRYPT_ctx ctx;
        ECRYPT_keysetup(&ctx, key.data(), 128, 64);
        ECRYPT_ivsetup(&ctx, iv.data());
        std::vector<unsigned char> out(plain.size());
        uint32_t at = 0;
        for (uint32_t n : pieces) {
            ECRYPT_encrypt_bytes(&ctx, plain.data() + at, out.data() + at, n);
            at += n;
        }
        return out;
    };
    const auto whole = encrypt({100});
    // Each call starts at a fresh 64-byte block. A split at 50 skips bytes 50..63 of block 0's
    // keystream and so differs. A split at 64 lines up with the block and matches the single call.
    EXPECT_NE(encrypt({50, 50}), whole);
    EXPECT_EQ(encrypt({64, 36}), whole);

    // In place, and decryption restores the plaintext.
    std::vector<unsigned char> buf = whole;
    ECRYPT_ctx ctx;
    ECRYPT_keysetup(&ctx, key.data(), 128, 64);
    ECRYPT_ivsetup(&ctx, iv.data());
    ECRYPT_decrypt_bytes(&ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(buf, plain);
    // 100 bytes need two 64-byte blocks, so the low counter word reads 2 and the high word stays
    // 0.
    EXPECT_EQ(ctx.input[8], 2u) << "two blocks used";
    EXPECT_EQ(ctx.input[9], 0u);
}

TEST(Salsa20, BlockCounterCarriesIntoHighWord)
{
    const auto key = unhex("0102030405060708090a0b0c0d0e0f10");
    const auto iv = unhex("0000000000000000");
    ECRYPT_ctx ctx;
    ECRYPT_keysetup(&ctx, key.data(), 128, 64);
    ECRYPT_ivsetup(&ctx, iv.data());
    // With the low word set to its maximum, the next block must wrap it to 0 and carry 1 into
    // input[9]. The block after that must then differ from the first.
    ctx.input[8] = 0xffffffffu;
    unsigned char first[64], second[64];
    ECRYPT_keystream_bytes(&ctx, first, 64);
    EXPECT_EQ(ctx.input[8], 0u);
    EXPECT_EQ(ctx.input[9], 1u);
    ECRYPT_keystream_bytes(&ctx, second, 64);
    EXPECT_NE(hex(first, 64), hex(second, 64));
}
