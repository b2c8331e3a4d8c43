/*
 * Tests DefaultPacketChannel's framing over a paired MemoryChannel with a FakePlatform for timers
 * and logs. A frame is a 16-byte header followed by the JSON bytes and then the binary bytes. The
 * header holds a 2-byte version, then a 4-byte JSON length and a 4-byte binary length, most
 * significant byte first, and the rest is zero. RecordingListener copies out each received packet.
 * FramingTest connects the channel, and its drain alternates readyReadEvent with platform.advance
 * so the re-entry timer can deliver frames left over from a read.
 */
#include "fixtures/FakePlatform.h"
#include "fixtures/MemoryChannel.h"

#include "unifiedprotocol/core/DefaultPacketChannel.h"
#include "unifiedprotocol/core/Packet.h"
#include "unifiedprotocol/core/PacketChannelEventListener.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// jsonNull tells a frame with no JSON part apart from one whose JSON text is empty.
struct Received
{
    std::string json;
    std::string binary;
    bool jsonNull;
};

class RecordingListener : public PacketChannelEventListener
{
public:
    void packetReceived(Packet* packet) override
    {
        // Copies the bytes so the test can inspect them after the callback has returned.
        packets.push_back({packet->json ? std::string(packet->json, packet->jsonLength) : std::string(),
                           packet->binary ? std::string(packet->binary, packet->binaryLength) : std::string(),
                           packet->json == nullptr});
    }
    void connectedEvent() override { ++connects; }
    void disconnectedEvent(std::string reason) override { reasons.push_back(reason); }

    std::vector<Received> packets;
    std::vector<std::string> reasons;
    int connects = 0;
};

// header(57, 0) gives bytes 0 and 1 as 0 and 1, bytes 2 to 4 as 0 and byte 5 as 57, with the
// binary length and the last six bytes all zero.
std::string header(uint32_t jsonLength, uint32_t binaryLength, uint16_t version = 1)
{
    std::string h(16, '\0');
    h[0] = char(version >> 8);
    h[1] = char(version);
    for (int i = 0; i < 4; ++i) {
        h[2 + i] = char(jsonLength >> (24 - 8 * i));
        h[6 + i] = char(binaryLength >> (24 - 8 * i));
    }
    return h;
}

class FramingTest : public ::testing::Test
{
protected:
    // The channel is handed to packets, which owns it. It is paired with the peer before connect.
    FramingTest() : channel(new MemoryChannel), packets(&platform, channel)
    {
        MemoryChannel::pair(*channel, peer);
        packets.setEventListener(&listener);
        packets.connect();
    }

    // Reads until nothing more arrives, as the poll loop and re-entry timer do.
    void drain()
    {
        // Capped at 1000 turns so a reader that never empties its input cannot loop forever.
        // advance(1) lets a pending re-entry timer fire.
        for (int i = 0; i < 1000 && channel->getBytesAvailable() > 0; ++i) {
            packets.readyReadEvent();
            platform.advance(1);
        }
    }

    FakePlatform platform;
    MemoryChannel peer;
    MemoryChannel* channel; // owned by packets
    DefaultPacketChannel packets;
    RecordingListener listener;
};

} // namespace

TEST_F(FramingTest, WritesTheGoldenFrames)
{
    const std::string json = R"({"jsonrpc":"2.0","method":"base.showMessage","params":{}})";
    ASSERT_EQ(json.size(), 57u);
    Packet packet;
    packet.json = const_cast<char*>(json.data());
    packet.jsonLength = 57;
    // 16 header bytes plus 57 JSON bytes gives 73.
    EXPECT_EQ(packets.sendPacket(&packet), 73);
    const std::string expected =
        std::string("\x00\x01\x00\x00\x00\x39\x00\x00\x00\x00", 10) + std::string(6, '\0') + json;
    EXPECT_EQ(std::string(channel->written.begin(), channel->written.end()), expected);

    channel->written.clear();
    Packet keepAlive;
    // An empty packet is a bare 16-byte header: a keep-alive.
    EXPECT_EQ(packets.sendPacket(&keepAlive), 16);
    EXPECT_EQ(std::string(channel->written.begin(), channel->written.end()),
              std::string("\x00\x01", 2) + std::string(14, '\0'));

    // A binary pointer without JSON writes the binary part alone.
    channel->written.clear();
    char bytes[3] = {'a', 'b', 'c'};
    Packet binaryOnly;
    binaryOnly.binary = bytes;
    binaryOnly.binaryLength = 3;
    // 16 + 3 = 19, and the header's JSON length is 0.
    EXPECT_EQ(packets.sendPacket(&binaryOnly), 19);
    EXPECT_EQ(std::string(channel->written.begin(), channel->written.end()), header(0, 3) + "abc");
}

TEST_F(FramingTest, ReadsFramesWhateverTheirPieces)
{
    const std::string json = R"({"jsonrpc":"2.0","method":"base.showMessage","params":{}})";
    // A version of 7 is accepted, and 57 + 4 payload bytes follow the header.
    const std::string frame = header(57, 4, 7) + json + "\x01\x02\x03\x04";
    // Feeding the frame one byte at a time must still yield exactly one packet, so partial headers
    // and bodies survive between reads.
    for (char byte : frame) {
        channel->inject(std::string(1, byte));
        packets.readyReadEvent();
    }
    ASSERT_EQ(listener.packets.size(), 1u);
    EXPECT_EQ(listener.packets[0].json, json);
    EXPECT_EQ(listener.packets[0].binary, "\x01\x02\x03\x04");

    // Split at 5 and at 16, nothing arrives until the body's first byte does.
    channel->inject(frame.substr(0, 5));
    packets.readyReadEvent();
    channel->inject(frame.substr(5, 11));
    packets.readyReadEvent();
    EXPECT_EQ(listener.packets.size(), 1u);
    channel->inject(frame.substr(16));
    packets.readyReadEvent();
    EXPECT_EQ(listener.packets.size(), 2u);
}

TEST_F(FramingTest, KeepAliveAndBinaryOnlyFrames)
{
    // A frame with both lengths zero is still delivered, with a null json pointer, and is logged
    // as a keep-alive.
    channel->inject(header(0, 0));
    packets.readyReadEvent();
    ASSERT_EQ(listener.packets.size(), 1u);
    EXPECT_TRUE(listener.packets[0].jsonNull);
    EXPECT_TRUE(platform.logged("KEEPALIVE MESSAGE RECEIVED"));

    // A binary-only frame is delivered with a null json and all 10 bytes.
    channel->inject(header(0, 10) + "0123456789");
    packets.readyReadEvent();
    ASSERT_EQ(listener.packets.size(), 2u);
    EXPECT_TRUE(listener.packets[1].jsonNull);
    EXPECT_EQ(listener.packets[1].binary, "0123456789");
}

TEST_F(FramingTest, SecondFrameOfOneReadComesFromTheReentryTimer)
{
    // Both frames arrive in one read. The first is delivered at once, and a single timer is left
    // for the second.
    channel->inject(header(2, 0) + "{}" + header(2, 0) + "[]");
    packets.readyReadEvent();
    ASSERT_EQ(listener.packets.size(), 1u);
    EXPECT_EQ(platform.timers.size(), 1u);
    platform.advance(1);
    ASSERT_EQ(listener.packets.size(), 2u);
    EXPECT_EQ(listener.packets[1].json, "[]");
}

TEST_F(FramingTest, PayloadLimitIsExactAndOversizeClosesTheChannel)
{
    const uint32_t limit = DefaultPacketChannel::MAX_PAYLOAD;
    // 1 JSON byte plus limit - 1 binary bytes is exactly MAX_PAYLOAD, and it is accepted.
    channel->inject(header(1, limit - 1) + std::string(limit, 'x'));
    drain();
    ASSERT_EQ(listener.packets.size(), 1u);
    EXPECT_EQ(listener.packets[0].binary.size(), limit - 1);

    // The body of an oversize frame must never be read as the next header.
    channel->inject(header(1, limit) + header(2, 0) + "{}");
    drain();
    EXPECT_EQ(listener.packets.size(), 1u);
    EXPECT_FALSE(channel->connected);
    EXPECT_EQ(listener.reasons.size(), 1u);
}

TEST_F(FramingTest, LengthsThatOverflowThirtyTwoBitsAreRefused)
{
    // In 32-bit arithmetic 0xFFFFFFFF + 2 wraps to 1. The frame must still be refused and the
    // channel closed.
    channel->inject(header(0xFFFFFFFF, 2) + "{}");
    drain();
    EXPECT_TRUE(listener.packets.empty());
    EXPECT_FALSE(channel->connected);
}

// Destroying the packet channel while its re-entry timer is pending must remove that timer, so a
// later advance delivers nothing more.
TEST(FramingLifetime, DestroyingWithAPendingReentryTimerIsSafe)
{
    FakePlatform platform;
    // Owned by packets and destroyed with it at the end of the inner block.
    auto* channel = new MemoryChannel;
    RecordingListener listener;
    {
        DefaultPacketChannel packets(&platform, channel);
        packets.setEventListener(&listener);
        packets.connect();
        channel->inject(header(2, 0) + "{}" + header(2, 0) + "{}");
        packets.readyReadEvent();
        EXPECT_EQ(platform.timers.size(), 1u);
    }
    EXPECT_TRUE(platform.timers.empty());
    platform.advance(5);
    EXPECT_EQ(listener.packets.size(), 1u);
}
