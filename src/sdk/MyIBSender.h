#pragma once

#include "common/Salsa20.h"
#include "legacy/IBSender.h"
#include "sdk/Aes128Ecb.h"
#include "sdk/Reflexon2ClientToV1.h"

#include <array>
#include <atomic>

namespace Reflexon2
{

class SendScreenStreamToV1;

// The image-block sender of a first-generation send stream: enciphers each
// image payload as agreed at login (none; the first 48 bytes with AES-128 in
// ECB mode; or the whole payload with Salsa20 from a fixed IV), and a lost
// image connection reaches the stream. The keys and IV come from the
// settings when the sender is built.
class MyIBSender : public IBSender
{
public:
    explicit MyIBSender(SendScreenStreamToV1* owner);
    ~MyIBSender() override;

    void OnConnectClose() override;
    // Closes the connection and ends its threads (a close thread that calls
    // this is let go): no report reaches the owner afterwards.
    void Detach() { StopThreads(); }
    void EncryptContent(std::string& packet, const char* image, unsigned long size) override;

    void SetEncryptionMode(RFX1EncryptionMode mode) { m_mode = mode; }
    RFX1EncryptionMode GetEncryptionMode() const { return m_mode.load(); }

private:
    static constexpr unsigned long kPartialBytes = 48;

    SendScreenStreamToV1* const m_owner;
    std::atomic<RFX1EncryptionMode> m_mode{RFX1_ENCRYPTION_NONE};
    // Used on the sending thread only (payloads are built there).
    Aes128Ecb m_aes;
    ECRYPT_ctx m_salsa;
    std::array<unsigned char, 8> m_iv;
};

} // namespace Reflexon2
