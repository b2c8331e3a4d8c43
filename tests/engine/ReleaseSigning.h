/*
 * Signs strings with an OpenSSL key over SHA-256 and exports the key's public half as PEM, so
 * tests can sign archives and hand a verifier the matching key.
 */
#pragma once

// Signs test archives as a release would, and hands out the matching public key.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

inline std::string sign(EVP_PKEY* key, const std::string& data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    size_t length = 0;
    // The first call, with a null buffer, only reports the largest signature size.
    EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string signature(length, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    signature.resize(length);
    return signature;
}

inline std::string publicPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    // The pointer refers into the BIO's own memory, so it is copied into the string before the BIO
    // is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}
