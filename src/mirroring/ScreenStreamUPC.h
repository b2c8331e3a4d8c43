#pragma once

#include "common/reflexon2/CipherProperty.h"

#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>

namespace Reflexon2
{

class ClientBase;
class Crypto;
class ScreenStream;

// The JSON-RPC side of a native screen stream: its cipher property, its
// stream cipher and the notifications it sends about itself. Mixed into the
// send and receive streams, which own the ScreenStream it works on.
//
// Video payloads are enciphered with Salsa20 under a working key derived
// from the built-in stream key and the stream's 8-byte nonce, which travels
// in clear in "StartSend"/"StartRecv"; the per-frame IV is the payload size
// (little-endian) and bytes 4 to 7 of the nonce. Peers rely on exactly this,
// but anyone who knows the built-in key can read the stream: it keeps the
// wire compatible, it is not confidentiality.
class ScreenStreamUPC
{
public:
    explicit ScreenStreamUPC(ScreenStream& stream);
    virtual ~ScreenStreamUPC();
    ScreenStreamUPC(const ScreenStreamUPC&) = delete;
    ScreenStreamUPC& operator=(const ScreenStreamUPC&) = delete;

    virtual bool IsThumbnailConnected();
    virtual void OnThumbnailDisconnect() { }

    void SetCipherProp(CipherProperty prop);
    CipherProperty GetCipherProp();
    // New stream cipher for this nonce; an all-zero nonce is first replaced by
    // random bytes (written back). True when the cipher is set up.
    bool ConfigureSecure(unsigned char* nonce);
    // Sends a notification about this stream ("nStreamID" added) through the
    // stream's client; 0 without a client.
    int SendNotification(const char* method, const Json::Value& params);

protected:
    // Runs `call` with the stream's client under its shared client lock
    // (null when detached) and returns its result.
    virtual int WithClient(const std::function<int(ClientBase*)>& call) = 0;
    void DisableCipher();
    // Enciphers or deciphers `size` bytes in place when a cipher is set up;
    // false when nothing was done.
    bool Transform(char* data, unsigned long size, bool encipher);
    // The same from `in` into `out` (which may be `in`); `in` is left as it is.
    bool Transform(const char* in, char* out, unsigned long size, bool encipher);

private:
    ScreenStream& m_stream;
    std::mutex m_cipherLock;
    CipherProperty m_cipherProp;
    std::unique_ptr<Crypto> m_cipher;
};

} // namespace Reflexon2
