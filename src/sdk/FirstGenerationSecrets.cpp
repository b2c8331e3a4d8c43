/*
 * Holds the first receiver generation's fixed login and image-cipher settings in one process-wide
 * instance, seeded from the built-in constants below and replaceable through the setters. Every
 * accessor and setter takes the same mutex, so a key comes from one consistent set of tables even
 * while another thread replaces them. Keys are rebuilt from the stored tables on every call, not
 * cached, so a setter takes effect for the next caller only.
 */
#include "sdk/FirstGenerationSecrets.h"

namespace Reflexon2
{
namespace
{
const char* const kAutoLoginUser = "_FAKE_";
const char* const kAutoLoginCode = "~^~^";

const FirstGenerationSecrets::LoginTable kLoginTable = {
    0x1A2B3C11, 0x0F00FF21, 0x55AA0007, 0x13572468, 0x0000004D, 0x7E7E7E03, 0x2468ACE5, 0x00010230,
    0x600D0044, 0x0BADF00D, 0x12345619, 0x0C0FFE2A, 0x00000052, 0x5A5A5A3F, 0x01020304, 0x7F000038};
const FirstGenerationSecrets::ImageAesTable kImageAesTable = {
    0x31415926, 0x27182818, 0x16180339, 0x14142135, 0x17320508, 0x22360679, 0x26457513, 0x30000041,
    0x11223344, 0x55667722, 0x0A0B0C0D, 0x10203040, 0x7A7B7C0E, 0x00FF0031, 0x0123450B, 0x6789AB47};
const FirstGenerationSecrets::ImageSalsaTable kImageSalsaTable = {
    0x0000001C, 0x00000029, 0x0000003E, 0x00000013, 0x00000040, 0x00000005, 0x00000037, 0x0000002A,
    0x00000019, 0x00000044, 0x0000000E, 0x00000033, 0x00000021, 0x0000004B, 0x00000008};
const FirstGenerationSecrets::Iv kImageIv = {0x4B, 0x53, 0x49, 0x42, 0x17, 0x2C, 0x61, 0x0E};

// Writes exactly N bytes to out, which must have room for them. Only the low byte of each entry
// counts, and the sum wraps in unsigned char: a low byte of 0x07 gives '7', while 0xD0 gives 0x00,
// since '0' is 0x30.
template <size_t N>
void fromTable(unsigned char* out, const std::array<unsigned int, N>& table)
{
    for (size_t i = 0; i < N; ++i)
        out[i] = static_cast<unsigned char>('0' + (table[i] & 0xFF));
}
} // namespace

// A function-local static is built on the first call, and the language runs that construction once
// even if several threads make the first call together.
FirstGenerationSecrets& FirstGenerationSecrets::Get()
{
    static FirstGenerationSecrets secrets;
    return secrets;
}

FirstGenerationSecrets::FirstGenerationSecrets()
{
    Reset();
}

// Restores all six settings under one lock, so a reader never sees a mix of built-in and replaced
// values from one call.
void FirstGenerationSecrets::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_autoUser = kAutoLoginUser;
    m_autoCode = kAutoLoginCode;
    m_loginTable = kLoginTable;
    m_imageAesTable = kImageAesTable;
    m_imageSalsaTable = kImageSalsaTable;
    m_imageIv = kImageIv;
}

// Returns a copy taken under the lock, so the caller's string stays valid when SetAutoLogin runs
// later.
std::string FirstGenerationSecrets::AutoLoginUser()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_autoUser;
}

std::string FirstGenerationSecrets::AutoLoginCode()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_autoCode;
}

// Replaces user and code under one lock; the strings are stored exactly as given, empty ones
// included.
void FirstGenerationSecrets::SetAutoLogin(const std::string& user, const std::string& code)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_autoUser = user;
    m_autoCode = code;
}

void FirstGenerationSecrets::SetLoginTable(const LoginTable& table)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginTable = table;
}

// The three image settings change together; a MyIBSender already built keeps the keys it copied at
// construction.
void FirstGenerationSecrets::SetImageTables(const ImageAesTable& aes, const ImageSalsaTable& salsa, const Iv& iv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_imageAesTable = aes;
    m_imageSalsaTable = salsa;
    m_imageIv = iv;
}

// Built fresh from the current login table on each call.
FirstGenerationSecrets::Key16 FirstGenerationSecrets::LoginKey()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Key16 key;
    fromTable(key.data(), m_loginTable);
    return key;
}

FirstGenerationSecrets::Key16 FirstGenerationSecrets::ImageAesKey()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Key16 key;
    fromTable(key.data(), m_imageAesTable);
    return key;
}

// Bytes 0 to 15 come from the image AES table, so they equal ImageAesKey; byte 16 is '0'; bytes 17
// to 31 come from the 15-entry Salsa table, and 16 + 1 + 15 fills all 32.
FirstGenerationSecrets::Key32 FirstGenerationSecrets::ImageSalsaKey()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Key32 key;
    fromTable(key.data(), m_imageAesTable);
    key[16] = '0';
    fromTable(key.data() + 17, m_imageSalsaTable);
    return key;
}

FirstGenerationSecrets::Iv FirstGenerationSecrets::ImageIv()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The IV is returned by value, copied while the lock is held.
    return m_imageIv;
}

} // namespace Reflexon2
