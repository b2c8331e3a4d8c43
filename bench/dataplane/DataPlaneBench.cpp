// The media stream's encrypted send of one video frame against the least any
// sender must do for the same bytes: Salsa20 over header and frame, VMAC over
// the message, both resynchronised per message with a new nonce.
#include "fixtures/FakePlatform.h"

#include "unifiedprotocol/core/Channel.h"
#include "unifiedprotocol/core/ChannelEventListener.h"
#include "unifiedprotocol/dataplane/CryptoPPUtils.h"
#include "unifiedprotocol/dataplane/DataPacketStreamClientSide.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/salsa.h>
#include <cryptopp/vmac.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace unifiedprotocoldataplane;

namespace
{

// Takes writes without keeping them; hands out bytes put in front.
class DiscardChannel : public unifiedprotocol::Channel
{
public:
    void connect() override { }
    void disconnect() override { }
    bool isClient() override { return true; }
    int writeData(const char*, int length) override
    {
        // Counts every byte and reports the whole write as sent, so the stream never sees a short
        // write.
        written += static_cast<uint64_t>(length);
        return length;
    }
    int getBytesAvailable() const override { return static_cast<int>(inbox.size()); }
    int read(char* buffer, int length) override
    {
        // Reads consume the inbox from the front, so successive reads walk through the preloaded
        // bytes; on an empty inbox they return 0.
        const int n = std::min<int>(length, static_cast<int>(inbox.size()));
        std::copy(inbox.begin(), inbox.begin() + n, buffer);
        inbox.erase(0, static_cast<size_t>(n));
        return n;
    }
    std::string inbox;
    uint64_t written = 0;
};

// Fixed keys of repeated bytes, 32 for the cipher and 16 for the MAC. setKeys takes them as Base64
// text.
const std::string kCipherKey(32, '\x11');
const std::string kMacKey(16, '\x22');

std::string base64(const std::string& raw)
{
    std::string text;
    cryptopputils::encodeBase64(raw, text);
    return text;
}

void BM_StreamEncryptedSend(benchmark::State& state)
{
    const unsigned size = static_cast<unsigned>(state.range(0));
    FakePlatform platform;
    auto* channel = new DiscardChannel;
    DataPacketStreamClientSide stream(&platform);
    stream.setKeys(base64(kCipherKey), base64(kMacKey));
    // These are the bytes the stream reads from the channel during start: 7, then four groups of
    // 8, 39 in all.
    std::string accept("\0\0\0\x23\0\x01\x01", 7);
    for (int n = 1; n <= 4; ++n)
        accept += std::string(7, '\0') + char(n);
    channel->inbox = accept;
    stream.start(channel, true);
    // Without encryption active the loop would time plain sends, so the run is skipped.
    if (!stream.isEncryptionActive()) {
        state.SkipWithError("no encryption");
        return;
    }
    std::vector<unsigned char> frame(size, 0x5a);
    VideoFrameHeader header;
    header.formatCode = 1;
    header.payloadLength = size;
    for (auto _ : state) {
        // Each send carries a new frame number.
        ++header.frameNumber;
        benchmark::DoNotOptimize(stream.sendVideoPacket(&header, frame.data(), size));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_RawSalsa20Vmac(benchmark::State& state)
{
    const unsigned size = static_cast<unsigned>(state.range(0));
    std::vector<unsigned char> frame(size, 0x5a);
    // Each message is laid out as 6 clear bytes, the 20-byte header enciphered at 6, the frame at
    // 26 and VMAC's 16-byte tag at 26 + size, so size + 48 leaves room. For 4,096 bytes the tag
    // covers bytes 0 to 4,121 and is written at 4,122 to 4,137.
    std::vector<unsigned char> out(size + 48);
    unsigned char head[20] = {0, 1};
    CryptoPP::Salsa20::Encryption salsa;
    CryptoPP::VMAC<CryptoPP::AES, 128> mac;
    unsigned char iv8[8] = {};
    unsigned char iv16[16] = {};
    salsa.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(kCipherKey.data()), 32, iv8, 8);
    mac.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(kMacKey.data()), 16, iv16, 16);
    uint64_t nonce = 1;
    for (auto _ : state) {
        wire::put32(out.data(), size + 20 + 18);
        wire::put16(out.data() + 4, 50);
        salsa.ProcessData(out.data() + 6, head, sizeof head);
        salsa.ProcessData(out.data() + 26, frame.data(), size);
        // The tag covers the clear prefix as well as the ciphertext.
        mac.CalculateDigest(out.data() + 26 + size, out.data(), size + 26);
        ++nonce;
        wire::put64(iv8, nonce);
        wire::put64(iv16, nonce);
        // The first message uses the IVs given at keying; each later one puts the counter, from 2
        // up, into both the cipher IV and the MAC IV.
        salsa.Resynchronize(iv8, 8);
        mac.Resynchronize(iv16, 16);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

} // namespace

// An audio block, a typical P frame, a large key frame, the largest frame.
BENCHMARK(BM_StreamEncryptedSend)->Arg(4096)->Arg(65536)->Arg(262144)->Arg(1048534);
BENCHMARK(BM_RawSalsa20Vmac)->Arg(4096)->Arg(65536)->Arg(262144)->Arg(1048534);
