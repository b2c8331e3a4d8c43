// Media connections end to end over an in-memory byte stream: the sender's
// client side against the library's server side, checked also by an
// independent reader of the wire bytes written here with raw Crypto++.
#include "fixtures/FakePlatform.h"
#include "fixtures/MemoryChannel.h"

#include "unifiedprotocol/dataplane/CryptoPPSalsaEncryption.h"
#include "unifiedprotocol/dataplane/CryptoPPUtils.h"
#include "unifiedprotocol/dataplane/CryptoPPVMACAuthentication.h"
#include "unifiedprotocol/dataplane/DataPacketStreamClientSide.h"
#include "unifiedprotocol/dataplane/DataPacketStreamServerSide.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

#include <cryptopp/aes.h>
#include <cryptopp/salsa.h>
#include <cryptopp/vmac.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <thread>

using namespace unifiedprotocoldataplane;

namespace
{

// Deterministic pseudo-random bytes: the same n and seed always give the same string, and each
// char keeps the low 8 bits of one mt19937 output.
std::string bytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

// Keys reach the streams and crypto objects only in base64.
std::string base64(const std::string& raw)
{
    std::string text;
    cryptopputils::encodeBase64(raw, text);
    return text;
}

// The first test shows the Salsa object accepts only a 32-byte key and the VMAC object refuses 32
// bytes, hence the sizes here.
const std::string kCipherKey = bytes(32, 1);
const std::string kMacKey = bytes(16, 2);

struct Frame
{
    VideoFrameHeader header;
    std::string data;
};

// Records every stream event as a string such as "fir:7", "audio:22050:2" or
// "disconnected:shutdown", so tests can count them in order.
class RecordingStreamListener : public DataPacketStream::EventListener
{
public:
    void encryptionActiveEvent() override { events.push_back("encryption"); }
    void disconnectedEvent(std::string reason) override { events.push_back("disconnected:" + reason); }
    void videoPacketEvent(VideoFrameHeader* header, unsigned char const* data, unsigned int length) override
    {
        // The data pointer belongs to the stream only during the call, so the bytes are copied.
        frames.push_back({*header, std::string(reinterpret_cast<const char*>(data), length)});
        // Runs after the frame is recorded; one test uses it to delete the stream from inside the
        // callback.
        if (onFrame)
            onFrame();
    }
    void videoAckEvent(VideoAckHeader*) override { events.push_back("ack"); }
    void firEvent(VideoFirHeader* header) override { events.push_back("fir:" + std::to_string(header->requestValue)); }
    void rembEvent(VideoREMBHeader*) override { events.push_back("remb"); }
    void audioPacketEvent(AudioFrameHeader* header, unsigned char const*, unsigned int length) override
    {
        events.push_back("audio:" + std::to_string(header->sampleRate) + ":" + std::to_string(length));
    }
    void statisticsEvent(unsigned long long period, DataPacketStream::Statistics* statistics) override
    {
        periods.push_back(period);
        received.push_back(statistics->messagesReceived);
    }

    // Counts only exact matches, so "disconnected:" and "disconnected:shutdown" are counted apart.
    int count(const std::string& event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    std::vector<std::string> events;
    std::vector<Frame> frames;
    std::vector<unsigned long long> periods;
    std::vector<std::uint32_t> received;
    std::function<void()> onFrame;
};

// The wire read with nothing of the library's stream: Salsa20 and VMAC-AES
// keyed per message with the big-endian nonces.
class IndependentReader
{
public:
    // Starting nonces for the sender's direction; each message uses the current values, then both
    // advance by one.
    IndependentReader(unsigned long long cipherNonce, unsigned long long macNonce)
        : _cipherNonce(cipherNonce), _macNonce(macNonce)
    {
    }

    struct Message
    {
        std::uint16_t type;
        std::string payload;
    };

    // Reads every complete encrypted message; false at the first bad tag.
    bool read(const std::vector<char>& wireBytes, std::vector<Message>& out)
    {
        // Layout per message: a 4-byte length, a 2-byte type, the enciphered payload and a 16-byte
        // tag. The length counts type, payload and tag, so an empty alive has length 18 and takes
        // 22 bytes on the wire.
        const auto* w = reinterpret_cast<const unsigned char*>(wireBytes.data());
        size_t at = 0;
        while (at + 4 <= wireBytes.size()) {
            const std::uint32_t length = wire::get32(w + at);
            // A trailing partial message is left unread and does not make the read fail.
            if (at + 4 + length > wireBytes.size())
                break;
            unsigned char iv[16] = {};
            // The VMAC IV is 16 bytes: the 64-bit nonce in the first 8, zeros after.
            wire::put64(iv, _macNonce++);
            CryptoPP::VMAC<CryptoPP::AES, 128> mac;
            mac.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(kMacKey.data()), 16, iv, 16);
            // The tag covers the length field, the type and the cipher text: every byte before the
            // last 16.
            if (!mac.VerifyDigest(w + at + 4 + length - 16, w + at, length + 4 - 16))
                return false;
            unsigned char salsaIv[8];
            wire::put64(salsaIv, _cipherNonce++);
            CryptoPP::Salsa20::Encryption salsa;
            salsa.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(kCipherKey.data()), 32, salsaIv, 8);
            // The payload length is the length field minus the 2 type bytes and the 16 tag bytes.
            std::string payload(length - 18, '\0');
            salsa.ProcessData(reinterpret_cast<CryptoPP::byte*>(&payload[0]), w + at + 6, payload.size());
            out.push_back({wire::get16(w + at + 4), payload});
            at += 4 + length;
        }
        return true;
    }

private:
    unsigned long long _cipherNonce;
    unsigned long long _macNonce;
};

// Plain framing of one message, as a peer would write it.
std::string plainMessage(std::uint16_t type, const std::string& payload)
{
    // Plain framing has no tag, so the length field is the payload size plus the 2 type bytes. An
    // accept of 33 bytes gives 39 bytes on the wire.
    std::string out(6, '\0');
    wire::put32(reinterpret_cast<unsigned char*>(&out[0]), static_cast<std::uint32_t>(payload.size() + 2));
    wire::put16(reinterpret_cast<unsigned char*>(&out[4]), type);
    return out + payload;
}

// Lays out an accept: one accepted flag, then four big-endian 64-bit nonces at offsets 1, 9, 17
// and 25. `size` truncates the result or pads it with zeros.
std::string acceptPayload(unsigned char accepted, unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d, size_t size = 33)
{
    std::string out(33, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    p[0] = accepted;
    wire::put64(p + 1, a);
    wire::put64(p + 9, b);
    wire::put64(p + 17, c);
    wire::put64(p + 25, d);
    out.resize(size);
    return out;
}

class MediaPair : public ::testing::Test
{
public:
    // The clock and the listeners are declared before the streams, so they exist when the streams
    // take their addresses and outlive them on destruction.
    MediaPair() : clientBytes(new MemoryChannel), serverBytes(new MemoryChannel), client(&platform), server(&platform)
    {
        MemoryChannel::pair(*clientBytes, *serverBytes);
        serverBytes->client = false;
        client.setEventListener(&clientEvents);
        server.setEventListener(&serverEvents);
        // Both ends get the same cipher and MAC keys, so each can read the other's messages.
        client.setKeys(base64(kCipherKey), base64(kMacKey));
        server.setKeys(base64(kCipherKey), base64(kMacKey));
    }

    // Channels never handed to a stream are the fixture's to free.
    ~MediaPair() override
    {
        // A channel with a listener set is taken as one a stream started and owns.
        if (clientBytes && !clientBytes->getEventListener())
            delete clientBytes;
        if (serverBytes && !serverBytes->getEventListener())
            delete serverBytes;
    }

    void pump() { pumpAll(*clientBytes, *serverBytes); }

    // The sender connects first; the receiver's start sends the accept.
    void open()
    {
        client.start(clientBytes);
        // From the range starting at 1000 with size 400, the accept hands the sender 1100 and 1300
        // for sending and 1000 and 1200 for reading.
        ASSERT_TRUE(server.setNonceRange(1000, 400));
        server.start(serverBytes);
        pump();
        ASSERT_TRUE(client.isEncryptionActive());
    }

    // Frame 1 gets frameType 3 and later frames 1; timestamps step by 33 per frame.
    VideoFrameHeader header(unsigned number, unsigned length)
    {
        VideoFrameHeader h;
        h.formatCode = 1;
        h.frameType = number == 1 ? 3 : 1;
        h.width = 1920;
        h.height = 1080;
        h.timestamp = number * 33;
        h.frameNumber = number;
        h.payloadLength = length;
        return h;
    }

    FakePlatform platform;
    RecordingStreamListener clientEvents;
    RecordingStreamListener serverEvents;
    MemoryChannel* clientBytes; // owned by the client stream
    MemoryChannel* serverBytes; // owned by the server stream
    DataPacketStreamClientSide client;
    DataPacketStreamServerSide server;
};

} // namespace

TEST(DataPlaneWire, HeadersAndCryptoObjectsRefuseWhatDoesNotFit)
{
    // A 19-byte buffer is one byte short for the video header. The refused read must leave width
    // at 640.
    VideoFrameHeader video;
    video.width = 640;
    unsigned char buffer[32] = {};
    EXPECT_FALSE(video.deserializeHeader(buffer, 19));
    EXPECT_EQ(video.width, 640);
    EXPECT_FALSE(video.serializeHeader(buffer, 19));
    AudioFrameHeader audio;
    audio.sampleRate = 22050;
    audio.reserved4 = 127;
    audio.timestamp = 0x0102030405060708ull;
    // The audio header is 22 bytes. Its timestamp goes big-endian from byte 6, so that byte holds
    // 0x01, and the sample rate sits at byte 14.
    ASSERT_TRUE(audio.serializeHeader(buffer, 22));
    EXPECT_EQ(buffer[21], 127);
    EXPECT_EQ(buffer[6], 1);
    EXPECT_EQ(wire::get32(buffer + 14), 22050u);
    AudioFrameHeader back;
    ASSERT_TRUE(back.deserializeHeader(buffer, 22));
    EXPECT_EQ(back.timestamp, audio.timestamp);

    CryptoPPSalsaEncryption salsa;
    CryptoPPVMACAuthentication mac;
    // 31 and 33 bytes are refused as Salsa keys, and 32 bytes as a VMAC key.
    EXPECT_FALSE(salsa.setKeyAsBase64(base64(bytes(31, 3))));
    EXPECT_FALSE(salsa.setKeyAsBase64(base64(bytes(33, 3))));
    EXPECT_FALSE(mac.setKeyAsBase64(base64(bytes(32, 3))));
    unsigned char out[16];
    // Without a key, encrypting, computing a tag and reading the key back all fail.
    EXPECT_FALSE(salsa.encryptDecrypt(buffer, 4, out));
    EXPECT_FALSE(mac.calculateVMAC(buffer, 4, out));
    std::string key;
    EXPECT_FALSE(salsa.getKeyAsBase64(key));

    ASSERT_TRUE(salsa.setKeyAsBase64(base64(kCipherKey)));
    ASSERT_TRUE(salsa.getKeyAsBase64(key));
    EXPECT_EQ(key, base64(kCipherKey));
    // The nonce is used once even by an empty message, so ~0 wraps to 0.
    salsa.setNonce(~0ull);
    EXPECT_TRUE(salsa.encryptDecrypt(buffer, 0, out));
    EXPECT_EQ(salsa.getNonce(), 0u); // wraps without complaint
    // The preamble is a 2-byte big-endian length, here 13, followed by the 13 characters
    // "abc/1/2/video". A 300-character name yields an empty preamble.
    EXPECT_EQ(makeMediaPreamble("abc", true),
              std::string("\0\x0d"
                          "abc/1/2/video",
                          15));
    EXPECT_EQ(makeMediaPreamble(std::string(300, 's'), false), "");
}

TEST_F(MediaPair, TheAcceptCarriesTheNoncesInTheClientsOrderAndNothingLeavesBeforeIt)
{
    client.start(clientBytes);
    Frame early{header(1, 5000), bytes(5000, 9)};
    // Before the accept, sends are queued and reported true, but nothing is written; an alive
    // message is refused outright.
    EXPECT_TRUE(client.sendVideoPacket(&early.header, reinterpret_cast<const unsigned char*>(early.data.data()), 5000));
    AudioFrameHeader audio;
    EXPECT_TRUE(client.sendAudioPacket(&audio, reinterpret_cast<const unsigned char*>("ab"), 2));
    EXPECT_FALSE(client.sendAliveMessage());
    EXPECT_TRUE(clientBytes->written.empty());

    ASSERT_TRUE(server.setNonceRange(1000, 400));
    server.start(serverBytes);
    // The receiver's start writes only this 39-byte plain accept; its nonces are in the order the
    // sender uses them.
    const std::string expected = plainMessage(1, acceptPayload(1, 1100, 1000, 1300, 1200));
    ASSERT_EQ(serverBytes->written.size(), 39u);
    EXPECT_EQ(std::string(serverBytes->written.begin(), serverBytes->written.end()), expected);
    pump();

    // The waiting media left enciphered with the client's sending nonces.
    std::vector<IndependentReader::Message> messages;
    // The queued frames leave in order once the accept arrives, under the sender's nonces 1100 and
    // 1300. substr(20) skips the video header.
    ASSERT_TRUE(IndependentReader(1100, 1300).read(clientBytes->written, messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, 50);
    EXPECT_EQ(messages[0].payload.substr(20), early.data);
    ASSERT_EQ(serverEvents.frames.size(), 1u);
    EXPECT_EQ(serverEvents.frames[0].data, early.data);
    EXPECT_EQ(serverEvents.count("audio:0:2"), 1);
}

TEST_F(MediaPair, HundredH264SizedFramesArriveIntactAndAnOversizedOneIsRefusedVisibly)
{
    open();
    std::vector<Frame> sent;
    // 1,048,534 plus the 20-byte header is MAX_PAYLOAD.
    const unsigned limit = MAX_PAYLOAD - VideoFrameHeader::HEADER_LENGTH; // 1,048,534 frame bytes
    for (unsigned n = 1; n <= 100; ++n) {
        // Sizes spread between 2000 and 121,999 bytes. Example: n = 2 gives 2000 + 15838 = 17838.
        unsigned size = 2000 + (n * 7919) % 120000;
        if (n == 1)
            size = limit; // a key frame at exactly the limit
        // One byte over the limit is refused and counted as the single dropped message, so `sent`
        // holds 99 frames.
        if (n == 50) {
            const std::string big = bytes(limit + 1, n);
            VideoFrameHeader h = header(n, limit + 1);
            EXPECT_FALSE(client.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>(big.data()), limit + 1));
            continue;
        }
        Frame frame{header(n, size), bytes(size, n)};
        ASSERT_TRUE(
            client.sendVideoPacket(&frame.header, reinterpret_cast<const unsigned char*>(frame.data.data()), size));
        sent.push_back(frame);
        if (n % 10 == 0)
            pump(); // the receiver reads while the sender goes on
    }
    pump();
    EXPECT_EQ(client.getDroppedMessages(), 1u);
    ASSERT_EQ(serverEvents.frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(serverEvents.frames[i].header.frameNumber, sent[i].header.frameNumber);
        EXPECT_EQ(serverEvents.frames[i].header.payloadLength, sent[i].header.payloadLength);
        EXPECT_TRUE(serverEvents.frames[i].data == sent[i].data) << "frame " << i;
    }

    std::vector<IndependentReader::Message> messages;
    ASSERT_TRUE(IndependentReader(1100, 1300).read(clientBytes->written, messages));
    ASSERT_EQ(messages.size(), sent.size());
    // MAX_PAYLOAD plus 4 length bytes, 2 type bytes and a 16-byte tag is 1,048,576 bytes.
    EXPECT_EQ(messages[0].payload.size(), MAX_PAYLOAD); // the whole message is exactly 1 MiB
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(messages[i].payload.substr(20) == sent[i].data) << "frame " << i;
    EXPECT_EQ(client.getStatistics().messagesSent, sent.size());
    EXPECT_EQ(server.getStatistics().videoMessagesReceived, sent.size());

    // Same payload twice: different cipher text and tag.
    const size_t before = clientBytes->written.size();
    // A 64-byte frame message is 4 + 2 + 20 + 64 + 16 = 106 bytes.
    VideoFrameHeader h = header(101, 64);
    const std::string data = bytes(64, 5);
    client.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>(data.data()), 64);
    client.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>(data.data()), 64);
    const std::string a(clientBytes->written.begin() + before, clientBytes->written.begin() + before + 106);
    const std::string b(clientBytes->written.begin() + before + 106, clientBytes->written.end());
    ASSERT_EQ(b.size(), 106u);
    // Length and type match. The cipher text (84 bytes) and the tag differ because both nonces
    // moved on.
    EXPECT_EQ(a.substr(0, 6), b.substr(0, 6));
    EXPECT_NE(a.substr(6, 84), b.substr(6, 84));
    EXPECT_NE(a.substr(90), b.substr(90));
}

TEST_F(MediaPair, AFlippedTagByteEndsTheStream)
{
    open();
    // The client's writes are dropped so that the server's inbox stays empty.
    clientBytes->dropWrites = true; // keep the server's inbox clean; we forge its traffic
    const size_t before = serverBytes->written.size();
    VideoFirHeader fir;
    fir.requestValue = 7;
    ASSERT_TRUE(server.sendFIRPacket(&fir));
    pump();
    EXPECT_EQ(clientEvents.count("fir:7"), 1);

    ASSERT_TRUE(server.sendFIRPacket(&fir));
    // Each FIR message takes 24 bytes, so the second copy starts 24 bytes past `before`.
    std::vector<char> forged(serverBytes->written.begin() + before + 24, serverBytes->written.end());
    ASSERT_EQ(forged.size(), 24u); // 2-byte payload + 22
    // Drops the copy the server just delivered, so only the forged one arrives.
    clientBytes->inbox.clear();
    // Flipping one bit of the last tag byte is enough to fail the check.
    forged.back() ^= 0x01;
    clientBytes->inject(std::string(forged.begin(), forged.end()));
    clientBytes->pumpOnce();
    EXPECT_EQ(clientEvents.count("fir:7"), 1);
    EXPECT_EQ(clientEvents.count("disconnected:shutdown"), 1);
    EXPECT_EQ(clientEvents.count("disconnected:"), 1); // the channel's own report comes first
    // The channel reports its own loss before the stream reports shutdown.
    EXPECT_TRUE(std::find(clientEvents.events.begin(), clientEvents.events.end(), "disconnected:") <
                std::find(clientEvents.events.begin(), clientEvents.events.end(), "disconnected:shutdown"));
    EXPECT_FALSE(clientBytes->connected);
    VideoFrameHeader h = header(1, 3);
    EXPECT_FALSE(client.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>("abc"), 3));
}

TEST_F(MediaPair, ASilentPeerIsDroppedWithinFourToEightSecondsAndAlivesKeepItUp)
{
    open();
    // Alive messages every second keep both ends up.
    platform.afterTimer = [this] { pump(); };
    // Pumping after every timer lets each alive reach the peer within the same advance.
    platform.advance(20000);
    EXPECT_EQ(clientEvents.count("disconnected:shutdown"), 0);
    EXPECT_EQ(serverEvents.count("disconnected:shutdown"), 0);
    // 20000 ms gives two statistics periods of 10000 ms each.
    ASSERT_EQ(clientEvents.periods.size(), 2u);
    EXPECT_EQ(clientEvents.periods[0], 10000u);
    EXPECT_GE(clientEvents.received[1], 9u); // the peer's alives of one period

    serverBytes->dropWrites = true; // the receiver goes silent
    const uint64_t silentSince = platform.now;
    // Steps of 100 ms for up to 10 s. The loop stops at the first shutdown, so `after` lies within
    // 100 ms of the drop.
    for (int step = 0; step < 100 && clientEvents.count("disconnected:shutdown") == 0; ++step)
        platform.advance(100);
    ASSERT_EQ(clientEvents.count("disconnected:shutdown"), 1);
    const uint64_t after = platform.now - silentSince;
    EXPECT_GT(after, 4000u);
    EXPECT_LE(after, 8000u);
}

TEST_F(MediaPair, AReceiverThatNeverAcceptsIsDroppedToo)
{
    client.start(clientBytes);
    // A sender that never gets an accept has nothing to read, and it is dropped within the same
    // window.
    for (int step = 0; step < 100 && clientEvents.count("disconnected:shutdown") == 0; ++step)
        platform.advance(100);
    ASSERT_EQ(clientEvents.count("disconnected:shutdown"), 1);
    // The test takes the fake clock as starting at 1000000.
    EXPECT_GT(platform.now - 1000000, 4000u);
    EXPECT_LE(platform.now - 1000000, 8000u);
    // Without an accept the sender writes nothing, not even alive messages.
    EXPECT_TRUE(clientBytes->written.empty());
}

TEST_F(MediaPair, OnlyAShortLongOrRefusingAcceptEndsTheStream)
{
    const std::pair<const char*, std::string> refused[] = {
        {"refused by the receiver", acceptPayload(0, 1, 2, 3, 4)},
        {"32 bytes", acceptPayload(1, 1, 2, 3, 4, 32)},
        {"34 bytes", acceptPayload(1, 1, 2, 3, 4, 33) + "x"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        // Each case has its own clock, so `timers` shows only what that stream registered.
        FakePlatform local;
        RecordingStreamListener events;
        auto* bytesIn = new MemoryChannel;
        MemoryChannel peer;
        MemoryChannel::pair(*bytesIn, peer);
        DataPacketStreamClientSide stream(&local);
        stream.setEventListener(&events);
        stream.setKeys(base64(kCipherKey), base64(kMacKey));
        stream.start(bytesIn);
        bytesIn->inject(plainMessage(1, c.second));
        bytesIn->pumpOnce();
        EXPECT_EQ(events.count("disconnected:shutdown"), 1);
        EXPECT_FALSE(stream.isEncryptionActive());
        EXPECT_TRUE(local.timers.empty()); // no alive or statistics timers
    }
}

// A receiver started without a nonce range hands out 0 for all four; the
// sender speaks with them and reads the receiver's messages under them.
TEST_F(MediaPair, AnAcceptWithFourZeroNoncesIsTaken)
{
    // The all-zero accept is taken like any other, and the sender then writes under cipher nonce 0
    // and MAC nonce 0.
    client.start(clientBytes);
    clientBytes->inject(plainMessage(1, acceptPayload(1, 0, 0, 0, 0)));
    clientBytes->pumpOnce();
    ASSERT_TRUE(client.isEncryptionActive());
    EXPECT_EQ(clientEvents.count("disconnected:shutdown"), 0);

    const size_t before = clientBytes->written.size();
    Frame frame{header(1, 700), bytes(700, 4)};
    ASSERT_TRUE(client.sendVideoPacket(&frame.header, reinterpret_cast<const unsigned char*>(frame.data.data()), 700));
    IndependentReader reader(0, 0);
    std::vector<IndependentReader::Message> out;
    ASSERT_TRUE(reader.read(std::vector<char>(clientBytes->written.begin() + before, clientBytes->written.end()), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, MT_VIDEO_FRAME);
    EXPECT_EQ(out[0].payload.substr(VideoFrameHeader::HEADER_LENGTH), frame.data);
}

// Enciphers one message as a receiver would with these nonces.
std::string receiverMessage(std::uint16_t type, const std::string& payload, unsigned long long cipherNonce,
                            unsigned long long macNonce)
{
    // Builds a message with the library's crypto objects, in the same layout IndependentReader
    // reads.
    CryptoPPSalsaEncryption salsa;
    CryptoPPVMACAuthentication mac;
    salsa.setKeyAsBase64(base64(kCipherKey));
    mac.setKeyAsBase64(base64(kMacKey));
    salsa.setNonce(cipherNonce);
    mac.setNonce(macNonce);
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string message(4 + 2 + length + 16, '\0');
    auto* m = reinterpret_cast<unsigned char*>(&message[0]);
    // The length field counts the type, payload and tag: 2 + length + 16.
    wire::put32(m, 2 + length + 16);
    wire::put16(m + 4, type);
    salsa.encryptDecrypt(reinterpret_cast<const unsigned char*>(payload.data()), length, m + 6);
    // The tag covers the length field, the type and the cipher text, and is written after them.
    mac.calculateVMAC(m, 6 + length, m + 6 + length);
    return message;
}

TEST_F(MediaPair, ASecondAcceptInstallsItsNonces)
{
    client.start(clientBytes);
    clientBytes->inject(plainMessage(1, acceptPayload(1, 10, 20, 30, 40)));
    clientBytes->pumpOnce();
    ASSERT_TRUE(client.isEncryptionActive());
    // The second accept comes enciphered under the first one's receiving nonces.
    clientBytes->inject(receiverMessage(1, acceptPayload(1, 500, 600, 700, 800), 20, 40));
    // The second accept is read under the first accept's receiving nonces, 20 and 40. It raises a
    // second "encryption" event instead of ending the stream.
    clientBytes->pumpOnce();
    EXPECT_EQ(clientEvents.count("disconnected:shutdown"), 0);
    EXPECT_EQ(clientEvents.count("encryption"), 2);

    // The sender now sends under 500 / 700 and reads under 600 / 800.
    const size_t before = clientBytes->written.size();
    // The alive message is read under the new sending nonces, 500 and 700.
    ASSERT_TRUE(client.sendAliveMessage());
    IndependentReader reader(500, 700);
    std::vector<IndependentReader::Message> out;
    ASSERT_TRUE(reader.read(std::vector<char>(clientBytes->written.begin() + before, clientBytes->written.end()), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, MT_ALIVE);
    VideoFirHeader fir;
    fir.requestValue = 3;
    unsigned char head[VideoFirHeader::HEADER_LENGTH];
    ASSERT_TRUE(fir.serializeHeader(head, sizeof head));
    clientBytes->inject(
        receiverMessage(MT_FULL_INTRA_REQUEST, std::string(reinterpret_cast<char*>(head), sizeof head), 600, 800));
    clientBytes->pumpOnce();
    // A FIR enciphered under the new receiving nonces, 600 and 800, is accepted.
    EXPECT_EQ(clientEvents.count("fir:3"), 1);
    EXPECT_EQ(clientEvents.count("disconnected:shutdown"), 0);
}

TEST_F(MediaPair, TheServerSideWantsAUsableNonceRange)
{
    // The range with start 5 and size 3 is refused.
    EXPECT_FALSE(server.setNonceRange(5, 3));
    client.start(clientBytes);
    server.start(serverBytes);
    EXPECT_TRUE(serverBytes->written.empty()); // no accept with all-zero nonces
    EXPECT_EQ(serverEvents.count("disconnected:shutdown"), 1);
    EXPECT_FALSE(server.isEncryptionActive());
}

TEST_F(MediaPair, IncomingFramingEdges)
{
    struct Case
    {
        // The case name, which also appears in the failure trace.
        const char* name;
        // Whether the stream pair runs the encrypted handshake; otherwise only a plain client is
        // started.
        bool encrypted;
        // Produces the bytes to inject into the client.
        std::function<std::string(MediaPair&)> bytes;
        // Whether these bytes must make the client report a shutdown.
        bool shutDown;
    };
    auto encryptedOf = [](std::uint16_t type, const std::string& payload) {
        return [type, payload](MediaPair& pair) {
            // Let the library's server end frame it, then take the bytes.
            pair.clientBytes->dropWrites = true;
            // Drops the client's writes, then captures exactly what the server writes for one
            // alive or audio message.
            const size_t before = pair.serverBytes->written.size();
            if (type == 5)
                pair.server.sendAliveMessage();
            else
                pair.server.sendAudioPacket(reinterpret_cast<const unsigned char*>(payload.data()),
                                            static_cast<unsigned>(payload.size()));
            return std::string(pair.serverBytes->written.begin() + before, pair.serverBytes->written.end());
        };
    };
    // A 4-byte length field followed by `body` bytes of 0x05.
    auto withLength = [](std::uint32_t length, size_t body) {
        return [length, body](MediaPair&) {
            std::string out(4, '\0');
            wire::put32(reinterpret_cast<unsigned char*>(&out[0]), length);
            return out + std::string(body, '\x05');
        };
    };
    // Length 17 is below the 18 bytes of type and tag, and 1,048,577 is refused from the length
    // field alone. A plain length under 2 cannot hold the type. An unknown type, or audio shorter
    // than its header, is ignored without a shutdown.
    const Case cases[] = {
        {"encrypted alive is 22 bytes", true, encryptedOf(5, ""), false},
        {"encrypted length 17", true, withLength(17, 17), true},
        {"length 1,048,577", true, withLength(1048577, 1), true},
        {"length 1,048,576 is read", false, withLength(1048576, 1048576), false},
        {"plain length 1", false, withLength(1, 1), true},
        {"plain length 0", false, withLength(0, 1), true},
        {"plain unknown type", false, [](MediaPair&) { return plainMessage(77, "x"); }, false},
        {"plain audio shorter than its header", false, [](MediaPair&) { return plainMessage(100, "short"); }, false},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) { // a fresh connection; the streams free the old one when they start again
            clientBytes = new MemoryChannel;
            serverBytes = new MemoryChannel;
            MemoryChannel::pair(*clientBytes, *serverBytes);
            serverBytes->client = false;
        }
        first = false;
        // In the plain cases the server's end of the channel is never started, so the case frees
        // it itself, and clearing serverBytes keeps the fixture's destructor from freeing it too.
        std::unique_ptr<MemoryChannel> unusedServerEnd;
        if (c.encrypted) {
            open();
        } else {
            // The server is stopped, so the client receives nothing but the injected bytes.
            server.stop();
            client.start(clientBytes);
            unusedServerEnd.reset(serverBytes);
            serverBytes = nullptr;
        }
        const std::string wireBytes = c.bytes(*this);
        if (std::string(c.name) == "encrypted alive is 22 bytes") {
            EXPECT_EQ(wireBytes.size(), 22u);
        }
        const int shutdowns = clientEvents.count("disconnected:shutdown");
        // Drops anything already queued, such as the server's delivered copy, so the case bytes
        // arrive alone.
        clientBytes->inbox.clear();
        clientBytes->inject(wireBytes);
        clientBytes->pumpOnce();
        EXPECT_EQ(clientEvents.count("disconnected:shutdown"), shutdowns + (c.shutDown ? 1 : 0));
        // The client is stopped and the pointer cleared, so the next case allocates a fresh
        // channel pair.
        client.stop();
        clientBytes = nullptr;
    }
    // No case may produce a video frame.
    EXPECT_TRUE(clientEvents.frames.empty());
}

TEST_F(MediaPair, PartialAndBatchedMessagesAreReadInOrder)
{
    client.start(clientBytes);
    // Each FIR message is 8 bytes: a 4-byte length of 4, the 2-byte type 60 and a 2-byte request
    // value.
    const std::string firTwice =
        plainMessage(60, std::string("\x00\x01", 2)) + plainMessage(60, std::string("\x00\x02", 2));
    // Four bytes are not enough to take the length field.
    clientBytes->inject(std::string("\0\0\0", 3));
    // With only three bytes the length cannot be read, so all of them stay in the inbox.
    clientBytes->pumpOnce();
    EXPECT_EQ(clientBytes->inbox.size(), 3u);
    clientBytes->inbox.clear();

    // A stream with no keys set reads plain messages, here plain FIRs.
    DataPacketStreamClientSide plain(&platform);
    plain.setEventListener(&clientEvents);
    auto* channel = new MemoryChannel;
    MemoryChannel other;
    MemoryChannel::pair(*channel, other);
    plain.start(channel);
    channel->inject(firTwice.substr(0, 7));
    channel->pumpOnce();
    // Seven bytes: the 4-byte length is consumed, and the 2 type bytes plus 1 body byte wait.
    EXPECT_EQ(channel->inbox.size(), 3u); // the length field was taken, the body waits
    channel->inject(firTwice.substr(7));
    // The rest completes the first message and carries the whole second one; both are reported in
    // order.
    channel->pumpOnce();
    EXPECT_EQ(clientEvents.count("fir:1"), 1);
    EXPECT_EQ(clientEvents.count("fir:2"), 1);
}

TEST_F(MediaPair, AListenerMayDeleteTheStreamWhileMessagesAreWaiting)
{
    auto* stream = new DataPacketStreamClientSide(&platform);
    RecordingStreamListener events;
    stream->setEventListener(&events);
    // The test keeps the channel: deleting a stream deletes the channels it owns.
    MemoryChannel channel;
    // The channel lives on the test's stack, so the stream is started on it but must not free it.
    MemoryChannel other;
    MemoryChannel::pair(channel, other);
    stream->start(&channel, false);
    VideoFrameHeader h = header(1, 2);
    unsigned char head[20];
    h.serializeHeader(head, 20);
    // A plain video message carrying a 20-byte header and 2 payload bytes.
    const std::string frame = plainMessage(50, std::string(reinterpret_cast<char*>(head), 20) + "ab");
    events.onFrame = [&] {
        delete stream;
        stream = nullptr;
    };
    // Three frames arrive in one read. The stream is deleted during the first callback, so the
    // later two must never be reported.
    channel.inject(frame + frame + frame);
    channel.pumpOnce(); // must not touch the stream after the first frame
    EXPECT_EQ(events.frames.size(), 1u);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(MediaPair, FramesFromASendingThreadAndAlivesFromThePollThreadShareOneLock)
{
    open();
    std::vector<std::string> data;
    for (unsigned n = 0; n < 200; ++n)
        data.push_back(bytes(3000 + n, n));
    // 200 frames of 3000 to 3199 bytes from a second thread.
    std::thread sender([&] {
        for (unsigned n = 0; n < data.size(); ++n) {
            VideoFrameHeader h = header(n + 1, static_cast<unsigned>(data[n].size()));
            client.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>(data[n].data()),
                                   static_cast<unsigned>(data[n].size()));
        }
    });
    // Alive messages from this thread, as the timer sends them; nothing is read meanwhile.
    for (int i = 0; i < 400; ++i) {
        // 400 alive messages interleaved with the frames, with 500 ms advances four times. Nothing
        // is pumped until the sender thread ends.
        client.sendAliveMessage();
        if (i % 100 == 0)
            platform.advance(500);
    }
    sender.join();
    // All frames arriving intact and in order shows that no two messages interleaved on the wire
    // and that the nonces followed the write order. Otherwise a tag check would fail and end the
    // stream.
    pump();
    ASSERT_EQ(serverEvents.frames.size(), data.size());
    for (size_t n = 0; n < data.size(); ++n)
        EXPECT_TRUE(serverEvents.frames[n].data == data[n]) << n;
    EXPECT_EQ(serverEvents.count("disconnected:shutdown"), 0);
}

namespace
{
// Runs work on its own thread; a deadlock there ends the test program
// instead of hanging the run.
void withinSeconds(int seconds, const std::function<void()>& work)
{
    // The promise is shared, so the detached thread can still set it after this function returns.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the work did not end within %d s\n", seconds);
        // _Exit ends the process without unwinding, since the detached thread still refers to the
        // caller's locals.
        std::_Exit(1);
    }
}

// Stops the stream from its loss report, as the media channel adaptor does.
class StoppingListener : public RecordingStreamListener
{
public:
    // Stops the stream from inside the loss report.
    void disconnectedEvent(std::string reason) override
    {
        RecordingStreamListener::disconnectedEvent(reason);
        if (stream)
            stream->stop();
    }
    DataPacketStream* stream = nullptr;
};
} // namespace

// A channel reports a failed write from inside the write, with the send lock
// held; the listener that stops the stream then must not wait for that lock.
TEST_F(MediaPair, ALossRaisedInsideAWriteIsReportedOnceAfterTheSendLock)
{
    // The first failed write comes either from the alive timer or from a video frame.
    for (const bool fromTimer : {false, true}) {
        SCOPED_TRACE(fromTimer ? "alive message from the timer" : "video frame");
        FakePlatform local;
        StoppingListener events;
        MemoryChannel bytesIn;
        MemoryChannel peer;
        MemoryChannel::pair(bytesIn, peer);
        DataPacketStreamClientSide stream(&local);
        events.stream = &stream;
        stream.setEventListener(&events);
        stream.setKeys(base64(kCipherKey), base64(kMacKey));
        stream.start(&bytesIn, false);
        bytesIn.inject(plainMessage(1, acceptPayload(1, 10, 20, 30, 40)));
        bytesIn.pumpOnce();
        ASSERT_TRUE(stream.isEncryptionActive());
        // With both flags set, the channel reports a loss from inside the failing write itself.
        bytesIn.failWrites = true;
        bytesIn.lossOnFailedWrite = true;
        VideoFrameHeader h = header(1, 3);
        withinSeconds(10, [&] {
            if (fromTimer)
                local.advance(ALIVE_SEND_INTERVAL_MS);
            else
                EXPECT_FALSE(stream.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>("abc"), 3));
            // Later frames are dropped without a second report.
            EXPECT_FALSE(stream.sendVideoPacket(&h, reinterpret_cast<const unsigned char*>("abc"), 3));
            // Ten more seconds of timers must bring no second report.
            local.advance(10000);
        });
        EXPECT_EQ(events.count("disconnected:write failed"), 1);
        // The expected events are exactly one "encryption" followed by one "write failed" loss.
        EXPECT_EQ(events.events.size(), 2u) << "encryption, then one loss";
        EXPECT_EQ(bytesIn.getEventListener(), nullptr); // stopped
    }
}
