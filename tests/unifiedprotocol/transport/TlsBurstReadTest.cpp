// A TLS peer that sends a burst back to back and then stays silent with the
// connection open: a client that polls for available bytes, as the platform's
// poll thread does, must read all of it, and never be promised bytes that
// cannot be read without waiting.
#include "fixtures/FakePlatform.h"
#include "fixtures/RecordingSocketDelegate.h"
#include "fixtures/TestPki.h"
#include "fixtures/TlsTestServer.h"
#include "unifiedprotocol/core/DefaultPacketChannel.h"
#include "unifiedprotocol/core/Packet.h"
#include "unifiedprotocol/core/PacketChannelEventListener.h"
#include "unifiedprotocol/transport/AsioSocket.h"
#include "unifiedprotocol/transport/CertificateProvider.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include <boost/asio/ssl/context.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using boost::posix_time::seconds;
using unifiedprotocol::CertificateProvider;

namespace
{

const char* const CIPHER = "ECDHE-ECDSA-AES256-GCM-SHA384";
const auto POLL_LIMIT = std::chrono::seconds(20);

// Deterministic filler, different for every byte position and chunk.
std::string pattern(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return out;
}

struct TlsBurstTest : testing::Test
{
    void SetUp() override
    {
        ca = pki.createCa("Burst CA");
        receiver = pki.createLeaf(ca, "receiver");
        CertificateProvider::setTrustedCaFile(ca.certPath);
    }
    void TearDown() override { CertificateProvider::setTrustedCaFile(""); }

    // Writes every chunk with its own SSL_write, back to back, then keeps the
    // connection open without sending until the test ends or the client leaves.
    std::unique_ptr<TlsTestServer> burstServer(const std::string& address, std::vector<std::string> chunks)
    {
        auto finished = this->finished;
        auto written = this->written;
        return std::make_unique<TlsTestServer>(
            TlsTestServer::Options{address, receiver.certPath, receiver.keyPath},
            [chunks = std::move(chunks), finished, written](SSL* ssl, int fd) {
                timeval limit{10, 0};
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                for (const std::string& chunk : chunks) {
                    if (!TlsTestServer::writeAll(ssl, fd, chunk.data(), static_cast<int>(chunk.size())))
                        return;
                }
                *written = true;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!*finished && std::chrono::steady_clock::now() < end) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 20) > 0)
                        return; // the client hung up
                }
            });
    }

    TestPki pki;
    TestPki::Identity ca;
    TestPki::Identity receiver;
    // Lets a test start reading only once the burst has left the peer, as
    // when the poll comes after the peer has sent everything.
    void waitUntilWritten()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!*written && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> written = std::make_shared<std::atomic<bool>>(false);
};

struct Burst
{
    const char* name;
    std::vector<size_t> sizes;
};

std::vector<Burst> bursts()
{
    Burst thumbnails{"thumbnails", {}};
    for (size_t i = 0; i < 20; ++i)
        thumbnails.sizes.push_back(16 + 20000 + (i * 7919) % 45000);
    Burst small{"small writes", {}};
    for (size_t i = 0; i < 400; ++i)
        small.sizes.push_back(1 + (i * 37) % 200);
    // Around the largest record, so that records end on and beside buffer edges.
    Burst edges{"record edges", {16384, 1, 16383, 16385, 2, 32768, 17408, 5, 16384 * 3 + 1, 16, 16384}};
    return {thumbnails, small, edges};
}

} // namespace

TEST_F(TlsBurstTest, PolledSocketReadsTheWholeBurstAndNeverOverPromises)
{
    int host = 180;
    for (const Burst& burst : bursts()) {
        SCOPED_TRACE(burst.name);
        const std::string address = "127.0.3." + std::to_string(host++);
        std::vector<std::string> chunks;
        std::string expected;
        for (size_t i = 0; i < burst.sizes.size(); ++i) {
            chunks.push_back(pattern(burst.sizes[i], static_cast<unsigned>(i)));
            expected += chunks.back();
        }
        *finished = false;
        auto server = burstServer(address, chunks);
        RecordingSocketDelegate delegate;
        auto context = CertificateProvider::generateSslContext();
        AsioSocket socket(&delegate, *context);
        ASSERT_TRUE(socket.addCipherString(CIPHER));
        testing::internal::CaptureStdout();
        const bool connected = socket.connectToHost(address.c_str(), server->port(), seconds(10));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(connected);

        std::string received;
        std::vector<char> buffer;
        const auto end = std::chrono::steady_clock::now() + POLL_LIMIT;
        while (received.size() < expected.size() && std::chrono::steady_clock::now() < end) {
            const int available = socket.getAvailableBytes();
            if (available <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // What was announced is there: the read cannot run into its deadline.
            buffer.resize(static_cast<size_t>(available));
            ASSERT_EQ(available, socket.readData(buffer.data(), available, 0, seconds(5)));
            received.append(buffer.data(), buffer.size());
        }
        ASSERT_EQ(expected.size(), received.size());
        EXPECT_TRUE(expected == received);
        EXPECT_EQ(0, socket.getAvailableBytes());
        EXPECT_EQ((std::vector<std::string>{"connect"}), delegate.events());
        *finished = true;
        socket.disconnect("");
    }
}

// A read longer than what is decrypted takes the decrypted bytes first and
// waits for the rest; bytes that came just before the peer closed stay readable.
TEST_F(TlsBurstTest, ReadSpansDecryptedAndLaterBytesAndSurvivesPeerClose)
{
    TlsTestServer server({"127.0.3.185", receiver.certPath, receiver.keyPath}, [](SSL* ssl, int fd) {
        char go;
        if (TlsTestServer::writeAll(ssl, fd, "hello", 5) && TlsTestServer::readExactly(ssl, fd, &go, 1))
            TlsTestServer::writeAll(ssl, fd, "worldtail", 9);
    });
    RecordingSocketDelegate delegate;
    auto context = CertificateProvider::generateSslContext();
    AsioSocket socket(&delegate, *context);
    ASSERT_TRUE(socket.addCipherString(CIPHER));
    testing::internal::CaptureStdout();
    const bool connected = socket.connectToHost("127.0.3.185", server.port(), seconds(10));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected);

    const auto waitFor = [&socket](int bytes) {
        const auto end = std::chrono::steady_clock::now() + POLL_LIMIT;
        int available = 0;
        while ((available = socket.getAvailableBytes()) < bytes && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return available;
    };
    ASSERT_EQ(5, waitFor(5));
    ASSERT_EQ(1, socket.sendData("g", 1, 0, seconds(5)));
    char data[10];
    ASSERT_EQ(10, socket.readData(data, 10, 0, seconds(5)));
    EXPECT_EQ("helloworld", std::string(data, 10));
    // The peer has sent its last bytes and closed; they are still delivered.
    ASSERT_EQ(4, waitFor(4));
    ASSERT_EQ(4, socket.readData(data, 4, 0, seconds(5)));
    EXPECT_EQ("tail", std::string(data, 4));
    EXPECT_EQ(0, socket.getAvailableBytes());
    EXPECT_EQ((std::vector<std::string>{"connect"}), delegate.events());
    socket.disconnect("");
}

namespace
{

struct PacketCollector : unifiedprotocol::PacketChannelEventListener
{
    std::vector<std::string> packets;
    std::vector<std::string> events;
    void packetReceived(unifiedprotocol::Packet* packet) override
    {
        packets.push_back(std::string(packet->json, packet->jsonLength) + "|" +
                          std::string(packet->binary ? packet->binary : "", packet->binaryLength));
    }
    void connectedEvent() override { events.push_back("connected"); }
    void disconnectedEvent(std::string reason) override { events.push_back("disconnected:" + reason); }
};

std::string frame(const std::string& json, const std::string& binary)
{
    std::string out(16, '\0');
    const auto put32 = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    out[1] = 1;
    put32(2, static_cast<uint32_t>(json.size()));
    put32(6, static_cast<uint32_t>(binary.size()));
    return out + json + binary;
}

} // namespace

// The control channel as the engine runs it: frames cut by the packet channel,
// reads started only by the poll.
TEST_F(TlsBurstTest, PolledControlChannelDeliversEveryThumbnailFrame)
{
    std::vector<std::string> frames;
    std::vector<std::string> expected;
    // Thumbnails of tens of KB, then a few small frames: the tail of the burst
    // is shorter than one read of the TLS stream from the socket.
    for (unsigned i = 0; i < 20; ++i) {
        const std::string json = "{\"method\":\"thumbnail\",\"id\":" + std::to_string(i) + "}";
        const std::string binary = pattern(i < 16 ? 15000 + (i * 6151) % 50000 : 300 * i, i);
        frames.push_back(frame(json, binary));
        expected.push_back(json + "|" + binary);
    }
    auto server = burstServer("127.0.3.184", frames);

    FakePlatform platform;
    PacketCollector collector;
    auto* channel = new unifiedprotocol::NetworkedChannel(&platform, 0, true);
    unifiedprotocol::DefaultPacketChannel packets(&platform, channel);
    packets.setEventListener(&collector);
    channel->setTargetHost("127.0.3.184", server->port());
    testing::internal::CaptureStdout();
    packets.connect();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ((std::vector<std::string>{"connected"}), collector.events);

    waitUntilWritten();
    const auto end = std::chrono::steady_clock::now() + POLL_LIMIT;
    while (collector.packets.size() < expected.size() && std::chrono::steady_clock::now() < end) {
        channel->readIfAvailable();
        platform.advance(1); // the packet channel's re-entry timer
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(expected.size(), collector.packets.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(expected[i] == collector.packets[i]) << "frame " << i;
    EXPECT_EQ((std::vector<std::string>{"connected"}), collector.events);
    *finished = true;
    packets.disconnect();
}
