/*
 * Checks Reflexon2::Crypto. SetNonce stores a nonce, and Setup with Salsa20 at 128 or 256 bits
 * derives a working key, which is the HMAC-SHA256 of the nonce under the first bits/8 bytes of the
 * base key. Encrypt and Decrypt then run Salsa20 from block zero with either the IV passed in or
 * the stored one. The order matters: a nonce set after Setup has no effect until Setup runs again.
 * A refused Setup leaves the earlier one in force.
 */
#include "common/Crypto.h"
#include "common/Salsa20.h"
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Reflexon2::Crypto;

namespace
{

const unsigned char kNonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char kIv[8] = {9, 9, 9, 9, 0, 0, 0, 1};

std::vector<unsigned char> plaintext()
{
    // 300 bytes, so the pattern passes 255 and wraps back to 0 at index 256.
    std::vector<unsigned char> p(300);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>(i);
    return p;
}

// A null iv makes Encrypt use the IV stored by SetIV; the test of stored IVs relies on this.
std::vector<unsigned char> encrypt(Crypto& c, const unsigned char* iv = kIv)
{
    const auto p = plaintext();
    std::vector<unsigned char> out(p.size());
    EXPECT_TRUE(c.Encrypt(p.data(), static_cast<unsigned>(p.size()), out.data(), iv, 8));
    return out;
}

void prepare(Crypto& c, unsigned short bits, const unsigned char* key = nullptr)
{
    c.SetNonce(kNonce);
    // This ASSERT only returns from this helper on failure, and the calling test goes on.
    ASSERT_TRUE(c.Setup(Reflexon2::CIPHER_SALSA20, bits, key));
}

} // namespace

TEST(Crypto, SetupAcceptsOnlySalsa20With128Or256Bits)
{
    Crypto c;
    const auto p = plaintext();
    std::vector<unsigned char> out(p.size());
    // Encrypt fails before any successful Setup. It also fails with a null output buffer even
    // after Setup.
    EXPECT_FALSE(c.Encrypt(p.data(), 10, out.data(), kIv, 8)) << "no set-up yet";
    EXPECT_FALSE(c.Setup(static_cast<Reflexon2::CipherEnum>(1), 128, nullptr));
    EXPECT_FALSE(c.Setup(Reflexon2::CIPHER_SALSA20, 192, nullptr));
    EXPECT_EQ(c.GetKeyBits(), 0);
    EXPECT_TRUE(c.Setup(Reflexon2::CIPHER_SALSA20, 128, nullptr));
    // GetKeyBits gives 0 before any Setup, and 16 and 32 after the 128- and 256-bit set-ups.
    EXPECT_EQ(c.GetKeyBits(), 16);
    EXPECT_TRUE(c.Setup(Reflexon2::CIPHER_SALSA20, 256, nullptr));
    EXPECT_EQ(c.GetKeyBits(), 32);
    EXPECT_FALSE(c.Setup(Reflexon2::CIPHER_SALSA20, 64, nullptr));
    EXPECT_EQ(c.GetKeyBits(), 32) << "a refused set-up changes nothing";
    EXPECT_FALSE(c.Encrypt(p.data(), 10, nullptr, kIv, 8));
}

TEST(Crypto, DefaultKeyIsTheBuiltInOneAndCanBeConfigured)
{
    Crypto byDefault;
    prepare(byDefault, 128);
    Crypto explicitKey;
    prepare(explicitKey, 128, Crypto::kBuiltInDefaultKey.data());
    EXPECT_EQ(encrypt(byDefault), encrypt(explicitKey));
    EXPECT_EQ(Crypto::kBuiltInDefaultKey[0], 0x5a);
    EXPECT_EQ(Crypto::kBuiltInDefaultKey[31], 0x2f);

    Crypto::Key other = Crypto::kBuiltInDefaultKey;
    other[0] ^= 1;
    Crypto configured(other);
    configured.SetNonce(kNonce);
    ASSERT_TRUE(configured.Setup(Reflexon2::CIPHER_SALSA20, 128, nullptr));
    EXPECT_NE(encrypt(configured), encrypt(byDefault));
}

TEST(Crypto, WorkingKeyIsHmacOfNonceUnderKeyFeedingSalsa20)
{
    for (unsigned short bits : {128, 256}) {
        Crypto c;
        prepare(c, bits);
        unsigned char working[32];
        // The expected working key is built by hand: the 8 nonce bytes are MACed under 16 or 32
        // bytes of the default key, then fed to a reference Salsa20 with the same IV.
        hmac_sha256_get(working, kNonce, 8, Crypto::kBuiltInDefaultKey.data(), bits / 8);
        ECRYPT_ctx ref;
        ECRYPT_keysetup(&ref, working, bits, 64);
        ECRYPT_ivsetup(&ref, kIv);
        auto expected = plaintext();
        ECRYPT_encrypt_bytes(&ref, expected.data(), expected.data(), static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(encrypt(c), expected) << bits;
    }
}

TEST(Crypto, PeersWithSameNonceAgreeAndDecryptInPlace)
{
    Crypto sender;
    prepare(sender, 256);
    Crypto receiver;
    prepare(receiver, 256);
    auto frame = encrypt(sender);
    // Both sides share kNonce, so they derive the same working key. Decrypt then writes over its
    // own input and restores the plaintext.
    EXPECT_EQ(frame, encrypt(receiver));
    EXPECT_TRUE(receiver.Decrypt(frame.data(), static_cast<unsigned>(frame.size()), frame.data(), kIv, 8));
    EXPECT_EQ(frame, plaintext());

    Crypto other;
    const unsigned char nonce2[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    other.SetNonce(nonce2);
    ASSERT_TRUE(other.Setup(Reflexon2::CIPHER_SALSA20, 256, nullptr));
    EXPECT_NE(encrypt(other), encrypt(sender));
}

TEST(Crypto, NonceTakesEffectOnlyAtNextSetup)
{
    Crypto c;
    prepare(c, 128);
    const auto before = encrypt(c);
    const unsigned char nonce2[8] = {0xff, 0, 0, 0, 0, 0, 0, 0};
    c.SetNonce(nonce2);
    EXPECT_EQ(encrypt(c), before);
    ASSERT_TRUE(c.Setup(Reflexon2::CIPHER_SALSA20, 128, nullptr));
    EXPECT_NE(encrypt(c), before);
}

TEST(Crypto, EveryCallRestartsAtBlockZeroAndExplicitIvLeavesStoredOne)
{
    Crypto c;
    prepare(c, 128);
    // Each call restarts the keystream at block zero, so two calls with the same IV give identical
    // output.
    EXPECT_EQ(encrypt(c), encrypt(c));
    c.SetIV(kIv);
    const auto viaStored = encrypt(c, nullptr);
    EXPECT_EQ(viaStored, encrypt(c, kIv));
    const unsigned char otherIv[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_NE(encrypt(c, otherIv), viaStored);
    EXPECT_EQ(encrypt(c, nullptr), viaStored) << "an explicit IV does not replace the stored one";
}

TEST(Crypto, NoncesAreRandom)
{
    Crypto a, b;
    unsigned char na[8], nb[8];
    a.GetNonce(na);
    b.GetNonce(nb);
    // Each object picks its own nonce, and SetNonce(nullptr) draws a new one. A null output
    // pointer for GetNonce must just return.
    EXPECT_NE(std::memcmp(na, nb, 8), 0);
    a.SetNonce(nullptr);
    unsigned char fresh[8];
    a.GetNonce(fresh);
    EXPECT_NE(std::memcmp(na, fresh, 8), 0);
    a.GetNonce(nullptr); // harmless

    unsigned char buf[64] = {};
    Crypto::GenRandom(buf, sizeof buf);
    int zeros = 0;
    for (unsigned char x : buf)
        zeros += x == 0;
    // Of 64 random bytes, about 0.25 are expected to be zero, so 16 or more would point to an
    // unfilled buffer. The null and zero-length calls below must simply return.
    EXPECT_LT(zeros, 16);
    Crypto::GenRandom(nullptr, 8);
    Crypto::GenRandom(buf, 0);
}
