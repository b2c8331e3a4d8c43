#include "common/ManualClock.h"
#include "FakeNativeReceiver.h"
#include "NativeTestSupport.h"
#include "mirroring/Reflexon2Client.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/SendScreenStream.h"
#include "support/CapturingLogger.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Reflexon2;

namespace
{
class CountingClient : public Reflexon2Client
{
public:
    ~CountingClient() override { JoinClientThreads(); }
    void OnConnectClose() override
    {
        ++closes;
        Reflexon2Client::OnConnectClose();
    }
    void OnForwardMessage(int id, unsigned long size, const char* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        forwards.emplace_back(id, data ? std::string(data, size) : std::string("<null>"));
    }
    std::vector<std::pair<int, std::string>> Forwards()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return forwards;
    }
    void OnPeerAlive() override
    {
        Reflexon2Client::OnPeerAlive();
        ++peerAlives;
    }
    // Routing is protected by nothing here: tests call it as the JSON-RPC layer would.
    using ClientBase::OpenStream;

    std::atomic<int> closes{0};
    std::atomic<int> peerAlives{0};
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> forwards;
};

fakenative::Options fakeAt(const char* address)
{
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = 100;
    return options;
}
} // namespace

using NativeClientTest = ShortTimings;

TEST_F(NativeClientTest, HandshakeWithConnectReplySendsJsonPayload)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.20"));
    ASSERT_TRUE(fake.Start());
    CountingClient client;
    std::string reply;
    ASSERT_EQ(client.Connect("127.0.2.20", 1234, "hello", 5, reply, 5), 0) << client.GetErrorMessage();
    EXPECT_EQ(reply, "{\"SupportUPC\":true}");
    EXPECT_EQ(client.GetClientID(), 0x01020304u);
    ASSERT_TRUE(fake.WaitHandshake(2000));
    EXPECT_EQ(fake.Payload(), "{\"SupportUPC\":true,\"UserData\":\"hello\"}\n");
    EXPECT_TRUE(client.IsConnected());
    client.Disconnect();
    EXPECT_EQ(client.GetClientID(), 0u);
    EXPECT_TRUE(fake.WaitCommandClosed(2000));
    EXPECT_EQ(client.closes, 0);

    // A connect reply of length 0 is accepted; no user data, no "UserData".
    auto empty = fakeAt("127.0.2.28");
    empty.connectReply = "";
    fakenative::FakeNativeReceiver second(empty);
    ASSERT_TRUE(second.Start());
    ASSERT_EQ(client.Connect("127.0.2.28", 1234, nullptr, 0, reply, 5), 0);
    EXPECT_EQ(reply, "");
    ASSERT_TRUE(second.WaitHandshake(2000));
    EXPECT_EQ(second.Payload(), "{\"SupportUPC\":true}\n");
}

TEST_F(NativeClientTest, HandshakeWithoutConnectReplySendsRawUserData)
{
    auto options = fakeAt("127.0.2.21");
    options.sendConnectReply = false;
    fakenative::FakeNativeReceiver fake(options);
    ASSERT_TRUE(fake.Start());
    {
        CountingClient client;
        std::string reply = "stale";
        ASSERT_EQ(client.Connect("127.0.2.21", 1234, "raw-data", 8, reply, 5), 0) << client.GetErrorMessage();
        EXPECT_EQ(reply, "");
        ASSERT_TRUE(fake.WaitHandshake(2000));
        EXPECT_EQ(fake.Payload(), "raw-data");
    }
    // Without user data the payload is empty: the length alone, 0.
    auto quiet = fakeAt("127.0.2.22");
    quiet.sendConnectReply = false;
    fakenative::FakeNativeReceiver second(quiet);
    ASSERT_TRUE(second.Start());
    CountingClient client;
    ASSERT_EQ(client.Connect("127.0.2.22", 1234, nullptr, 0, 5), 0);
    ASSERT_TRUE(second.WaitHandshake(2000));
    EXPECT_EQ(second.PayloadLength(), 0u);
}

TEST_F(NativeClientTest, HandshakeFailuresAreReported)
{
    CountingClient client;
    // Nothing listens: the connect itself fails.
    EXPECT_EQ(client.Connect("127.0.2.23", 1234, nullptr, 0, 1), -6528001);

    auto options = fakeAt("127.0.2.23");
    options.greeting = "rfx2evil";
    fakenative::FakeNativeReceiver fake(options);
    ASSERT_TRUE(fake.Start());
    EXPECT_EQ(client.Connect("127.0.2.23", 1234, nullptr, 0, 5), -6527004);
    EXPECT_NE(std::string(client.GetErrorMessage()).find("alivemsg"), std::string::npos);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(NativeClientTest, KeepAliveFlowsAndSilentReceiverIsDropped)
{
    auto options = fakeAt("127.0.2.24");
    options.keepAliveMs = 0;
    fakenative::FakeNativeReceiver fake(options);
    ASSERT_TRUE(fake.Start());
    CountingClient client;
    ASSERT_EQ(client.Connect("127.0.2.24", 1234, nullptr, 0, 5), 0);
    EXPECT_TRUE(fake.WaitKeepAlives(3, 3000));
    client.SetAliveTimeout(1);
    ASSERT_TRUE(eventually([&] { return client.closes == 1; }, 5000));
    EXPECT_EQ(client.GetErrorCode(), -6528102);
    EXPECT_TRUE(fake.WaitCommandClosed(2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(client.closes, 1);
}

TEST_F(NativeClientTest, TalkingReceiverStaysAlive)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.25"));
    ASSERT_TRUE(fake.Start());
    auto clock = std::make_shared<ManualClock>();
    CountingClient client;
    client.SetClock(clock);
    ASSERT_EQ(client.Connect("127.0.2.25", 1234, nullptr, 0, 5), 0);
    client.SetAliveTimeout(1);
    // Three time-outs pass on the clock. A keep-alive is due only once the
    // clock moved, so one sent after the move proves the client judged the
    // receiver at the new time; the receiver is heard again after the move
    // (the second report after it began after it) before the next one.
    ASSERT_TRUE(fake.WaitKeepAlives(1, 5000)) << "the first goes out at once";
    for (int step = 0; step < 5; ++step) {
        const int sent = fake.KeepAlivesReceived();
        clock->Advance(600);
        const int heard = client.peerAlives;
        ASSERT_TRUE(fake.WaitKeepAlives(sent + 1, 5000)) << step;
        ASSERT_TRUE(eventually([&] { return client.peerAlives > heard + 1; }, 5000)) << step;
        ASSERT_EQ(client.closes, 0) << step;
    }
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(NativeClientTest, PeerCloseGivesExactlyOneCallback)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.26"));
    ASSERT_TRUE(fake.Start());
    CountingClient client;
    client.SetAliveTimeout(20);
    ASSERT_EQ(client.Connect("127.0.2.26", 1234, nullptr, 0, 5), 0);
    SendScreenStream stream;
    client.OpenStream(&stream, 1);
    ASSERT_TRUE(fake.WaitHandshake(2000));
    fake.CloseCommand();
    ASSERT_TRUE(eventually([&] { return client.closes == 1; }));
    EXPECT_EQ(client.GetErrorCode(), -6528002);
    EXPECT_TRUE(eventually([&] { return client.TryJoinThreads(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(client.closes, 1);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(NativeClientTest, ForwardedMessagesBothWays)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.27"));
    ASSERT_TRUE(fake.Start());
    CountingClient client;
    ASSERT_EQ(client.Connect("127.0.2.27", 1234, nullptr, 0, 5), 0);
    ASSERT_TRUE(fake.WaitHandshake(2000));

    EXPECT_EQ(client.ForwardMessage(7, 3, "abc"), 0);
    EXPECT_EQ(client.ForwardMessage(0x77446624, 0, nullptr), 0);
    ASSERT_TRUE(fake.WaitForwards(2, 2000));
    EXPECT_EQ(fake.Forwards()[0].id, 7u);
    EXPECT_EQ(fake.Forwards()[0].data, "abc");
    EXPECT_EQ(fake.Forwards()[1].id, 0x77446624u);
    EXPECT_EQ(fake.Forwards()[1].data, "");

    using fakenative::Be32;
    // Garbage before a frame is skipped; an empty message has no data pointer.
    fake.SendOnCommand("\x01\x02noise" + std::string("rfx2cmd1\xC0", 9) + Be32(2) + Be32(11) + "hi");
    fake.SendOnCommand(std::string("rfx2cmd1\xC0", 9) + Be32(0) + Be32(12));
    ASSERT_TRUE(eventually([&] { return client.Forwards().size() == 2; }));
    EXPECT_EQ(client.Forwards()[0], std::make_pair(11, std::string("hi")));
    EXPECT_EQ(client.Forwards()[1], std::make_pair(12, std::string("<null>")));

    // A length beyond the limit ends the connection with an error.
    fake.SendOnCommand(std::string("rfx2cmd1\xC0", 9) + Be32(0x7fffffff) + Be32(13));
    ASSERT_TRUE(eventually([&] { return client.closes == 1; }));
    EXPECT_EQ(client.GetErrorCode(), -6527014);
}

namespace
{
class SelfDestroyingStream : public SendScreenStream
{
public:
    bool OnRequestFullFrame() override
    {
        delete this;
        return false;
    }
};
} // namespace

namespace
{
// Reads forwarded bodies on the test's thread: the connection starts no thread.
class DirectReader : public Reflexon2Client
{
public:
    ~DirectReader() override { JoinClientThreads(); }
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }
};
} // namespace

TEST_F(NativeClientTest, ForwardedBodyGrowsWithWhatArrives)
{
    using fakenative::Be32;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    DirectReader reader;
    ASSERT_EQ(reader.InitSocket(fds[0], true), 0);

    // A whole body spanning several reads arrives intact.
    std::string payload(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 131 + i / 4096);
    const std::string whole = Be32(static_cast<uint32_t>(payload.size())) + Be32(21) + payload;
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < whole.size()) {
            const ssize_t n = send(fds[1], whole.data() + sent, whole.size() - sent, 0);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
    });
    std::string body;
    EXPECT_EQ(reader.RecvForwardMessageData(body), static_cast<int>(whole.size()));
    writer.join();
    EXPECT_TRUE(body == whole);

    // A peer that declares the limit and sends a few bytes before it closes
    // does not make the reader hold the declared size.
    const std::string teaser = Be32(ClientBase::kMaxForwardMessageSize) + Be32(22) + "few bytes";
    ASSERT_EQ(send(fds[1], teaser.data(), teaser.size(), 0), static_cast<ssize_t>(teaser.size()));
    close(fds[1]);
    std::string small;
    EXPECT_LE(reader.RecvForwardMessageData(small), 0);
    EXPECT_LT(small.capacity(), size_t(1024 * 1024));
}

TEST_F(NativeClientTest, RoutingFindsStreamsByIdAndGender)
{
    CountingClient client;
    auto* send = new SendScreenStream;
    RecvScreenStream recv;
    client.OpenStream(send, 5);
    client.OpenStream(&recv, 2);
    std::vector<int> ids;
    client.GetPeerStreamID(ids);
    EXPECT_EQ(ids, (std::vector<int>{2, 5}));

    ScreenParamType param;
    EXPECT_EQ(client.OnStartSend(5, &param), 0);
    EXPECT_TRUE(param.bAudio && param.bVideo);
    EXPECT_EQ(send->GetStreamStatus(), 1);
    EXPECT_EQ(client.OnStartRecv(5, &param, LAYOUT_AUTO), -6529007);
    EXPECT_NE(std::string(client.GetErrorMessage()).find("Incorrect"), std::string::npos);
    EXPECT_EQ(client.OnStartSend(9, &param), -6529006);
    EXPECT_EQ(client.OnRequestFullFrame(5), -6529003);

    // The peer's news for a stream that is gone is dropped: the last error
    // stays what the last failed call left.
    delete send;
    EXPECT_EQ(client.OnStopSend(5), 0);
    EXPECT_EQ(client.OnPointerNotification(5, PointerParamType()), 0);
    EXPECT_EQ(client.GetErrorCode(), -6529003);
    client.GetPeerStreamID(ids);
    EXPECT_EQ(ids, (std::vector<int>{2}));

    // A stream destroyed by its own callback neither deadlocks nor is touched after.
    client.OpenStream(new SelfDestroyingStream, 6);
    EXPECT_EQ(client.OnRequestFullFrame(6), -6529003);
    EXPECT_EQ(client.OnCloseStream(6), -6529006);
}

// A receiver flooding news for a stream that is not open leaves a few log
// lines, not one each: the first of each stream and kind, then one per
// thousand; made-up ids grow neither the log nor the count without bound.
TEST_F(NativeClientTest, DroppedNewsIsLoggedOncePerStreamAndKind)
{
    CapturingLogger logger;
    ASSERT_EQ(logger.Open(nullptr, LOGLEVEL_DEBUG, false), 0);
    CountingClient client;
    client.SetLogger(&logger);
    for (int i = 0; i < 2500; ++i)
        ASSERT_EQ(client.OnPointerNotification(7, PointerParamType()), 0);
    EXPECT_EQ(client.OnMouseNotification(7, 1, 2, false, false, false, 0), 0);
    EXPECT_EQ(client.OnPointerNotification(8, PointerParamType()), 0);
    for (int id = 100; id < 400; ++id)
        EXPECT_EQ(client.OnPointerNotification(id, PointerParamType()), 0);

    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const std::string& line : logger.Lines())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("OnPointerNotification for stream 7 dropped"), 3u);
    EXPECT_EQ(count("OnPointerNotification for stream 7 dropped: Stream not exist!! (2000 so far)"), 1u);
    EXPECT_EQ(count("OnMouseNotification for stream 7 dropped"), 1u);
    EXPECT_EQ(count("OnPointerNotification for stream 8 dropped"), 1u);
    const size_t madeUp = count("dropped") - 5;
    EXPECT_GE(madeUp, 1u);
    EXPECT_LT(madeUp, 100u);
}

TEST_F(NativeClientTest, StreamDestroyedWhileAnotherThreadRoutesToIt)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    class SlowStream : public SendScreenStream
    {
    public:
        SlowStream(std::atomic<bool>& e, std::atomic<bool>& d) : m_entered(e), m_done(d) { }
        bool OnRequestMute(bool) override
        {
            m_entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_done = true;
            return true;
        }
        std::atomic<bool>& m_entered;
        std::atomic<bool>& m_done;
    };
    CountingClient client;
    auto* stream = new SlowStream(entered, done);
    client.OpenStream(stream, 3);
    std::thread router([&] { client.OnRequestMute(3, true); });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    delete stream; // waits for the call on the router thread
    const bool callFinishedFirst = done.load();
    router.join();
    EXPECT_TRUE(callFinishedFirst);
}

TEST_F(NativeClientTest, DisconnectCancelsAConnectInProgress)
{
    // A listener that never accepts, its queue filled, so connects hang.
    int stalled = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(stalled, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1234);
    inet_pton(AF_INET, "127.0.2.29", &sa.sin_addr);
    ASSERT_EQ(bind(stalled, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(listen(stalled, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Cancels issued at several moments of the connect all end it.
    for (int delayMs : {0, 1, 5, 100}) {
        SCOPED_TRACE(delayMs);
        CountingClient client;
        std::atomic<int> result{1};
        std::thread connector([&] { result = client.Connect("127.0.2.29", 1234, nullptr, 0, 30); });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // Repeated: a Disconnect before Connect has begun is Connect's own reset.
        while (result == 1) {
            client.Disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        connector.join();
        EXPECT_EQ(result, -6528001);
    }
    for (int fd : fillers)
        close(fd);
    close(stalled);
}
