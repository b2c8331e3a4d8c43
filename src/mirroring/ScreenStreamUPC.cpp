/*
 * Holds a screen stream's cipher state and sends JSON-RPC notifications about it. m_cipherLock
 * guards the cipher property and the Crypto object together, so ConfigureSecure replacing the
 * cipher never overlaps a Transform using it. The stream's client is reached only through
 * WithClient.
 */
#include "mirroring/ScreenStreamUPC.h"

#include "common/Crypto.h"
#include "mirroring/ClientBaseUPC.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/ScreenStream.h"

#include <cstring>

namespace Reflexon2
{

ScreenStreamUPC::ScreenStreamUPC(ScreenStream& stream) : m_stream(stream)
{
}

ScreenStreamUPC::~ScreenStreamUPC() = default;

bool ScreenStreamUPC::IsThumbnailConnected()
{
    // Thumbnail state is read from the video connection.
    return m_stream.IsVideoConnected();
}

void ScreenStreamUPC::SetCipherProp(CipherProperty prop)
{
    std::lock_guard<std::mutex> lock(m_cipherLock);
    m_cipherProp = prop;
}

CipherProperty ScreenStreamUPC::GetCipherProp()
{
    std::lock_guard<std::mutex> lock(m_cipherLock);
    return m_cipherProp;
}

void ScreenStreamUPC::DisableCipher()
{
    std::lock_guard<std::mutex> lock(m_cipherLock);
    m_cipherProp.enabled = 0;
}

bool ScreenStreamUPC::ConfigureSecure(unsigned char* nonce)
{
    if (Logger* logger = m_stream.GetLogger())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, " ConfigureSecure");
    std::lock_guard<std::mutex> lock(m_cipherLock);
    // Each call builds a fresh Crypto and drops the previous one under the lock, so every frame
    // enciphered afterwards uses only the new nonce.
    m_cipher.reset(new Crypto());
    static const unsigned char zero[8] = {};
    if (std::memcmp(nonce, zero, sizeof zero) == 0)
        Crypto::GenRandom(nonce, 8);
    m_cipher->SetNonce(nonce);
    return m_cipher->Setup(static_cast<CipherEnum>(m_cipherProp.cipher), m_cipherProp.keyBits, nullptr);
}

bool ScreenStreamUPC::Transform(char* data, unsigned long size, bool encipher)
{
    return Transform(data, data, size, encipher);
}

bool ScreenStreamUPC::Transform(const char* in, char* out, unsigned long size, bool encipher)
{
    std::lock_guard<std::mutex> lock(m_cipherLock);
    // Nothing is transformed while the property is disabled, before any ConfigureSecure, for null
    // buffers, or for an empty payload.
    if (!m_cipherProp.enabled || !m_cipher || !in || !out || size == 0)
        return false;
    unsigned char iv[8];
    unsigned char nonce[8];
    m_cipher->GetNonce(nonce);
    const uint32_t n = static_cast<uint32_t>(size);
    // Example: a 4660-byte (0x1234) payload gives IV bytes 34 12 00 00, followed by nonce bytes 4
    // to 7.
    iv[0] = static_cast<unsigned char>(n);
    iv[1] = static_cast<unsigned char>(n >> 8);
    iv[2] = static_cast<unsigned char>(n >> 16);
    iv[3] = static_cast<unsigned char>(n >> 24);
    std::memcpy(iv + 4, nonce + 4, 4);
    const auto* from = reinterpret_cast<const unsigned char*>(in);
    auto* to = reinterpret_cast<unsigned char*>(out);
    return encipher ? m_cipher->Encrypt(from, n, to, iv, sizeof iv) : m_cipher->Decrypt(from, n, to, iv, sizeof iv);
}

int ScreenStreamUPC::SendNotification(const char* method, const Json::Value& params)
{
    const int id = m_stream.GetStreamID();
    return WithClient([&](ClientBase* client) {
        auto* upc = dynamic_cast<ClientBaseUPC*>(client);
        if (!upc)
            return 0;
        // A null params becomes an empty object so nStreamID can be added. A client that is not a
        // ClientBaseUPC also yields 0.
        Json::Value full = params.isNull() ? Json::Value(Json::objectValue) : params;
        full["nStreamID"] = id;
        return upc->SendNotification(method, full, nullptr, 0);
    });
}

} // namespace Reflexon2
