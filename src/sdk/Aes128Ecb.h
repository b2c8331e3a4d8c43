#pragma once

#include <array>
#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Reflexon2
{

// AES-128 in ECB mode, encryption direction, for the first generation's
// login block and partial image encryption. Blocks are independent: equal
// blocks give equal bytes. One object per user thread.
class Aes128Ecb
{
public:
    explicit Aes128Ecb(const std::array<unsigned char, 16>& key);
    ~Aes128Ecb();

    Aes128Ecb(const Aes128Ecb&) = delete;
    Aes128Ecb& operator=(const Aes128Ecb&) = delete;

    // Enciphers the whole 16-byte blocks of `data` in place; a tail shorter
    // than a block stays as it is. False when the cipher failed.
    bool EncryptBlocks(unsigned char* data, unsigned long length);

private:
    struct Free
    {
        void operator()(EVP_CIPHER_CTX* ctx) const;
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> m_ctx;
};

} // namespace Reflexon2
