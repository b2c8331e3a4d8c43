/*
 * Builds the image sender's ciphers once from the settings, then applies the mode agreed at login
 * to each payload as it is appended to an outgoing packet.
 */
#include "sdk/MyIBSender.h"

#include "sdk/FirstGenerationSecrets.h"
#include "sdk/SendScreenStreamToV1.h"

namespace Reflexon2
{

MyIBSender::MyIBSender(SendScreenStreamToV1* owner)
    : m_owner(owner), m_aes(FirstGenerationSecrets::Get().ImageAesKey()), m_salsa{},
      m_iv(FirstGenerationSecrets::Get().ImageIv())
{
    // The Salsa20 context is keyed once, with a 256-bit key and a 64-bit IV; settings changed
    // later never reach this sender.
    const FirstGenerationSecrets::Key32 key = FirstGenerationSecrets::Get().ImageSalsaKey();
    ECRYPT_keysetup(&m_salsa, key.data(), 256, 64);
}

MyIBSender::~MyIBSender()
{
    StopThreads();
}

void MyIBSender::OnConnectClose()
{
    ProtocolBase::OnConnectClose();
    // Last: the owner may destroy this sender with its stream from the report.
    m_owner->ReportVideoLoss();
}

void MyIBSender::EncryptContent(std::string& packet, const char* image, unsigned long size)
{
    // The payload is copied onto the end of the packet and enciphered in place there, so the bytes
    // already in the packet stay untouched.
    const size_t at = packet.size();
    packet.append(image, size);
    auto* payload = reinterpret_cast<unsigned char*>(&packet[at]);
    switch (m_mode.load()) {
    case RFX1_ENCRYPTION_PARTIAL:
        // A payload shorter than 48 bytes goes out unenciphered; a longer one has only its first
        // 48 bytes, three AES blocks, enciphered.
        if (size >= kPartialBytes)
            m_aes.EncryptBlocks(payload, kPartialBytes);
        break;
    case RFX1_ENCRYPTION_FULL:
        // Every payload starts at the same key-stream position.
        ECRYPT_ivsetup(&m_salsa, m_iv.data());
        ECRYPT_encrypt_bytes(&m_salsa, payload, payload, static_cast<uint32_t>(size));
        break;
    default:
        break;
    }
}

} // namespace Reflexon2
