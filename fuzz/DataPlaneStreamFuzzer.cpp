// Receiver bytes into the sender's media stream. The first byte picks the
// stream: plain (no keys), keyed and waiting for the accept, or keyed with a
// transparent cipher and a constant tag after an accept, so that forged
// messages get past the tag check into the dispatch. The second byte sets the
// size of the pieces the bytes arrive in. Nothing may crash, read out of
// bounds or loop.
#include "fixtures/FakePlatform.h"
#include "fixtures/MemoryChannel.h"

#include "unifiedprotocol/dataplane/CryptoFactory.h"
#include "unifiedprotocol/dataplane/DataPacketStreamClientSide.h"
#include "unifiedprotocol/dataplane/SalsaEncryption.h"
#include "unifiedprotocol/dataplane/VMACAuthentication.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace unifiedprotocoldataplane;

namespace
{

class CopyCipher : public SalsaEncryption
{
public:
    bool setKeyAsBase64(std::string const&) override { return true; }
    bool getKeyAsBase64(std::string&) override { return false; }
    void setNonce(unsigned long long nonce) override { _nonce = nonce; }
    unsigned long long getNonce() const override { return _nonce; }
    bool encryptDecrypt(unsigned char const* in, unsigned int length, unsigned char* out) override
    {
        return encryptDecryptParts(in, length, nullptr, 0, out);
    }
    bool encryptDecryptParts(unsigned char const* head, unsigned int headLength, unsigned char const* body,
                             unsigned int bodyLength, unsigned char* out) override
    {
        if (headLength)
            std::memmove(out, head, headLength);
        if (bodyLength)
            std::memmove(out + headLength, body, bodyLength);
        ++_nonce;
        return true;
    }

private:
    unsigned long long _nonce = 0;
};

// Every tag is sixteen zero bytes.
class ZeroMac : public VMACAuthentication
{
public:
    bool setKeyAsBase64(std::string const&) override { return true; }
    bool getKeyAsBase64(std::string&) override { return false; }
    void setNonce(unsigned long long nonce) override { _nonce = nonce; }
    unsigned long long getNonce() const override { return _nonce; }
    bool calculateVMAC(unsigned char const*, unsigned int, unsigned char* tag) override
    {
        std::memset(tag, 0, TAG_LENGTH);
        ++_nonce;
        return true;
    }

private:
    unsigned long long _nonce = 0;
};

class TransparentFactory : public CryptoFactory
{
public:
    VMACAuthentication* createVMACAuthentication() override { return new ZeroMac; }
    SalsaEncryption* createSalsaEncryption() override { return new CopyCipher; }
};

class Sink : public DataPacketStream::EventListener
{
public:
    void encryptionActiveEvent() override { }
    void disconnectedEvent(std::string) override { }
    void videoPacketEvent(VideoFrameHeader* header, unsigned char const* data, unsigned int length) override
    {
        // Touch every byte handed over, so a wrong length shows as a bad read.
        for (unsigned i = 0; i < length; ++i)
            sum += data[i];
        sum += header->width;
    }
    void videoAckEvent(VideoAckHeader* header) override { sum += header->ackValues[4]; }
    void firEvent(VideoFirHeader* header) override { sum += header->requestValue; }
    void rembEvent(VideoREMBHeader* header) override { sum += static_cast<unsigned>(header->estimate); }
    void audioPacketEvent(AudioFrameHeader*, unsigned char const* data, unsigned int length) override
    {
        for (unsigned i = 0; i < length; ++i)
            sum += data[i];
    }
    void statisticsEvent(unsigned long long, DataPacketStream::Statistics*) override { }

    unsigned sum = 0;
};

const char* const kKey32 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
const char* const kKey16 = "MDEyMzQ1Njc4OWFiY2RlZg==";

std::string acceptMessage()
{
    std::string payload(33, '\0');
    payload[0] = 1;
    for (int i = 0; i < 4; ++i)
        payload[1 + 8 * i + 7] = static_cast<char>(i + 1);
    std::string message("\0\0\0\x23\0\x01", 6);
    return message + payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned mode = data[0] % 3;
    const size_t piece = 1 + data[1] % 97;
    data += 2;
    size -= 2;

    FakePlatform platform;
    TransparentFactory transparent;
    Sink sink;
    auto* channel = new MemoryChannel;
    MemoryChannel peer;
    MemoryChannel::pair(*channel, peer);
    DataPacketStreamClientSide stream(&platform, mode == 2 ? &transparent : nullptr);
    stream.setEventListener(&sink);
    if (mode != 0)
        stream.setKeys(kKey32, kKey16);
    stream.start(channel, true);
    if (mode == 2) {
        channel->inject(acceptMessage());
        channel->pumpOnce();
    }
    for (size_t at = 0; at < size && channel->connected; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        channel->inject(std::string(reinterpret_cast<const char*>(data + at), n));
        channel->pumpOnce();
        platform.advance(300);
    }
    // What was sent meanwhile (alives, waiting media) must stay well-formed.
    VideoFrameHeader header;
    const unsigned char frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    stream.sendVideoPacket(&header, frame, sizeof frame);
    return static_cast<int>(sink.sum & 0);
}
