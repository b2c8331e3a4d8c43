/*
 * Wraps an OpenSSL cipher context keyed once for AES-128-ECB encryption with padding off. A failed
 * setup drops the context, after which EncryptBlocks always returns false. Each call enciphers the
 * whole blocks in place.
 */
#include "sdk/Aes128Ecb.h"

#include <openssl/evp.h>

namespace Reflexon2
{

void Aes128Ecb::Free::operator()(EVP_CIPHER_CTX* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

Aes128Ecb::Aes128Ecb(const std::array<unsigned char, 16>& key) : m_ctx(EVP_CIPHER_CTX_new())
{
    if (m_ctx && EVP_EncryptInit_ex(m_ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1)
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
    else
        m_ctx.reset();
}

Aes128Ecb::~Aes128Ecb() = default;

bool Aes128Ecb::EncryptBlocks(unsigned char* data, unsigned long length)
{
    if (!m_ctx || data == nullptr)
        return false;
    // A length of 37 gives 32: two blocks are enciphered and bytes 32 to 36 stay plain.
    const unsigned long whole = length - length % 16;
    if (whole == 0)
        return true;
    int written = 0;
    return EVP_EncryptUpdate(m_ctx.get(), data, &written, data, static_cast<int>(whole)) == 1 &&
        static_cast<unsigned long>(written) == whole;
}

} // namespace Reflexon2
