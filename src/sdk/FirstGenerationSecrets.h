#pragma once

#include <array>
#include <mutex>
#include <string>

namespace Reflexon2
{

// Settings of the first receiver generation that hold fixed secrets, with
// the built-in values as defaults: first-generation receivers only accept
// what they were built with, so the values must stay as they are for the
// wire. The key tables, the image IV and the automatic login are
// obfuscation, not confidentiality: anyone with the program has them.
// Nothing here is ever logged.
//
// Keys are built from their tables at use: each key byte is the character
// '0' plus the low byte of its table entry.
class FirstGenerationSecrets
{
public:
    using LoginTable = std::array<unsigned int, 16>;
    using ImageAesTable = std::array<unsigned int, 16>;
    using ImageSalsaTable = std::array<unsigned int, 15>;
    using Key16 = std::array<unsigned char, 16>;
    using Key32 = std::array<unsigned char, 32>;
    using Iv = std::array<unsigned char, 8>;

    static FirstGenerationSecrets& Get();

    // The login that two receiver lines expect right after the connect.
    std::string AutoLoginUser();
    std::string AutoLoginCode();
    void SetAutoLogin(const std::string& user, const std::string& code);

    void SetLoginTable(const LoginTable& table);
    void SetImageTables(const ImageAesTable& aes, const ImageSalsaTable& salsa, const Iv& iv);
    // Back to the built-in values.
    void Reset();

    // AES-128 key of the extended login's cipher.
    Key16 LoginKey();
    // AES-128 key of the partial image encryption.
    Key16 ImageAesKey();
    // Salsa20 key of the full image encryption: the image AES key, '0', and
    // 15 further table bytes.
    Key32 ImageSalsaKey();
    Iv ImageIv();

private:
    FirstGenerationSecrets();

    std::mutex m_lock;
    std::string m_autoUser;
    std::string m_autoCode;
    LoginTable m_loginTable;
    ImageAesTable m_imageAesTable;
    ImageSalsaTable m_imageSalsaTable;
    Iv m_imageIv;
};

} // namespace Reflexon2
