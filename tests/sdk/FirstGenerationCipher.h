#pragma once

#include "common/Salsa20.h"
#include "sdk/FirstGenerationSecrets.h"
#include "sdk/SendScreenStreamToV1.h"

#include <openssl/evp.h>

#include <string>

// What the receiver must do to a payload to read it: the test's own
// cipher calls, from the keys of the settings. The full mode's stream
// cipher is its own inverse, so it also reads what a sender enciphered.
inline std::string expectedOnWire(const std::string& plain, Reflexon2::RFX1EncryptionMode mode)
{
    std::string out = plain;
    auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
    Reflexon2::FirstGenerationSecrets& secrets = Reflexon2::FirstGenerationSecrets::Get();
    if (mode == Reflexon2::RFX1_ENCRYPTION_PARTIAL && out.size() >= 48) {
        const auto key = secrets.ImageAesKey();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, bytes, &n, bytes, 48);
        EVP_CIPHER_CTX_free(ctx);
    } else if (mode == Reflexon2::RFX1_ENCRYPTION_FULL) {
        const auto key = secrets.ImageSalsaKey();
        const auto iv = secrets.ImageIv();
        ECRYPT_ctx ctx;
        ECRYPT_keysetup(&ctx, key.data(), 256, 64);
        ECRYPT_ivsetup(&ctx, iv.data());
        ECRYPT_encrypt_bytes(&ctx, bytes, bytes, static_cast<uint32_t>(out.size()));
    }
    return out;
}
