/*
 * Tests NetworkedChannel against a local plain-TCP server. A listener records each callback as a
 * string so the tests can compare the exact order of connected, ready and disconnected events. The
 * first test drives target setup, connect, a write, polled readiness, a read, in and out
 * recording, and a double disconnect. The second covers a channel that never connected and a host
 * given by name.
 */
#include "fixtures/CapturingPlatform.h"
#include "fixtures/TlsTestServer.h"
#include "unifiedprotocol/core/ChannelEventListener.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

using unifiedprotocol::NetworkedChannel;

namespace
{

// Turns each callback into a string; a disconnect carries its reason after the colon.
struct RecordingChannelListener : unifiedprotocol::ChannelEventListener
{
    std::vector<std::string> events;
    void readyReadEvent() override { events.push_back("ready"); }
    void connectedEvent() override { events.push_back("connected"); }
    void disconnectedEvent(std::string reason) override { events.push_back("disconnected:" + reason); }
};

} // namespace

TEST(NetworkedChannelTest, RecordsExactlyWhatWasWrittenAndRead)
{
    TlsTestServer server({"127.0.3.140", "", "", "", false}, [](SSL*, int fd) {
        char in[10];
        if (TlsTestServer::readExactly(nullptr, fd, in, 10))
            TlsTestServer::writeAll(nullptr, fd, "0123456789abcdef", 16);
        TlsTestServer::readExactly(nullptr, fd, in, 1);
    });
    CapturingPlatform platform;
    RecordingChannelListener listener;
    NetworkedChannel channel(&platform, 1, false);
    channel.setEventListener(&listener);
    EXPECT_EQ("", channel.getRemoteAddress());
    channel.setTargetHost("127.0.3.140", server.port());
    // An empty host with port 0 leaves the earlier target in place, since connect still reaches
    // the server.
    channel.setTargetHost("", 0);
    channel.setConnectionTimeout(0);
    EXPECT_EQ("127.0.3.140", channel.getLocalAddress());
    channel.startRecordingIncomingData();
    channel.startRecordingOutgoingData();
    channel.connect();
    ASSERT_EQ((std::vector<std::string>{"connected"}), listener.events);
    EXPECT_EQ("127.0.3.140", channel.getRemoteAddress());
    EXPECT_FALSE(channel.isConnected());

    EXPECT_EQ(10, channel.writeData("abcdefghij", 10));
    // Waits up to 500 × 2 ms for all 16 reply bytes, so readIfAvailable sees the whole reply.
    for (int i = 0; i < 500 && channel.getBytesAvailable() < 16; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    channel.readIfAvailable();
    EXPECT_EQ("ready", listener.events.back());
    char buffer[16];
    EXPECT_EQ(16, channel.read(buffer, 16));
    EXPECT_EQ("abcdefghij", channel.getRecordedOutgoingData());
    EXPECT_EQ("0123456789abcdef", channel.getRecordedIncomingData());

    channel.stopRecordingOutgoingData();
    // Written after recording stopped, so the recorded outgoing data stays "abcdefghij".
    EXPECT_EQ(1, channel.writeData("x", 1));
    EXPECT_EQ("abcdefghij", channel.getRecordedOutgoingData());
    channel.clearRecordedOutgoingData();
    EXPECT_EQ("", channel.getRecordedOutgoingData());
    EXPECT_EQ("0123456789abcdef", channel.getRecordedIncomingData());

    channel.disconnect();
    // The second disconnect adds no event, so the list ends with a single "disconnected:".
    channel.disconnect();
    EXPECT_EQ((std::vector<std::string>{"connected", "ready", "disconnected:"}), listener.events);
    EXPECT_EQ("", channel.getRemoteAddress());
    channel.startRecordingOutgoingData();
    // Once disconnected, a write fails and nothing is recorded, even with recording turned back
    // on.
    EXPECT_EQ(-1, channel.writeData("y", 1));
    EXPECT_EQ("", channel.getRecordedOutgoingData());
}

TEST(NetworkedChannelTest, NeverConnectedAndBadHosts)
{
    CapturingPlatform platform;
    RecordingChannelListener listener;
    NetworkedChannel channel(&platform, 2, false);
    channel.setEventListener(&listener);
    channel.disconnect();
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(0, channel.getBytesAvailable());
    channel.setTargetHost("receiver.example", 6545);
    // A host given by name throws from connect and leaves the listener without events.
    EXPECT_THROW(channel.connect(), boost::system::system_error);
    EXPECT_TRUE(listener.events.empty());
}
