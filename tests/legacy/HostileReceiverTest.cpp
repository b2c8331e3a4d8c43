// The legacy client against receivers that misbehave on purpose, and the
// thread rule: any callback may close, reconnect or destroy its client.
#include "LegacyTestSupport.h"

#include "FakeLegacyReceiver.h"
#include "legacy/CmdClient.h"

#include "common/Logger.h"
#include "common/ManualClock.h"
#include "common/ScaledClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{

const std::vector<unsigned short> kPorts{3268, 389};

// A client whose callbacks run a test-chosen action once.
class HookClient : public CmdClient
{
public:
    explicit HookClient(std::atomic<bool>* destroyed = nullptr) : m_destroyed(destroyed) { }
    ~HookClient() override
    {
        StopThreads();
        if (m_destroyed)
            *m_destroyed = true;
    }
    void OnConnectClose() override
    {
        CmdClient::OnConnectClose();
        ++closeReports;
        Run(onClose);
    }
    int OnStartPlayImage(unsigned char* param) override
    {
        const int r = CmdClient::OnStartPlayImage(param);
        Run(onEvent);
        return r;
    }
    void OnAliveTick() override { ++aliveTicks; }
    int OnDeviceNotice(unsigned char* notice) override
    {
        {
            std::unique_lock<std::mutex> lock(m_gateLock);
            m_gateCond.wait_for(lock, std::chrono::seconds(20), [this] { return !gateClosed; });
        }
        ++notices;
        return CmdClient::OnDeviceNotice(notice);
    }
    void OnForwardMessage(int id, unsigned long length, const char* data, std::string& reply) override
    {
        {
            std::unique_lock<std::mutex> lock(m_gateLock);
            m_gateCond.wait_for(lock, std::chrono::seconds(20), [this] { return !gateClosed; });
        }
        ++forwards;
        CmdClient::OnForwardMessage(id, length, data, reply);
    }
    void OpenGate()
    {
        {
            std::lock_guard<std::mutex> lock(m_gateLock);
            gateClosed = false;
        }
        m_gateCond.notify_all();
    }

    void SetOnClose(std::function<void(HookClient*)> action)
    {
        std::lock_guard<std::mutex> lock(m_actionLock);
        onClose = std::move(action);
    }
    void SetOnEvent(std::function<void(HookClient*)> action)
    {
        std::lock_guard<std::mutex> lock(m_actionLock);
        onEvent = std::move(action);
    }

    std::function<void(HookClient*)> onClose;
    std::function<void(HookClient*)> onEvent;
    std::atomic<int> closeReports{0};
    std::atomic<int> notices{0};
    std::atomic<int> forwards{0};
    std::atomic<int> aliveTicks{0};
    bool gateClosed = false;

private:
    void Run(std::function<void(HookClient*)>& action)
    {
        std::function<void(HookClient*)> once;
        {
            // Also orders the test's earlier calls before the action (the
            // trigger itself travels through the kernel, unseen by TSan).
            std::lock_guard<std::mutex> lock(m_actionLock);
            once.swap(action);
        }
        if (once)
            once(this); // may delete this: nothing after it touches the client
    }

    std::atomic<bool>* m_destroyed;
    std::mutex m_actionLock;
    std::mutex m_gateLock;
    std::condition_variable m_gateCond;
};

std::string cmdFrame(uint8_t code, const std::string& body)
{
    return std::string("plpcmd\0\0", 8) + static_cast<char>(code) + body;
}

enum class Trigger { PeerCloses, AliveTimeout, Event };

const char* triggerName(Trigger t)
{
    switch (t) {
    case Trigger::PeerCloses:
        return "peer closes";
    case Trigger::AliveTimeout:
        return "alive time-out";
    case Trigger::Event:
        return "receiver event";
    }
    return "?";
}

void pull(FakeLegacyReceiver& fake, Trigger trigger)
{
    switch (trigger) {
    case Trigger::PeerCloses:
        fake.CloseClient();
        break;
    case Trigger::AliveTimeout:
        fake.SetRollReplies(false);
        break;
    case Trigger::Event:
        fake.SendEvent(0x86, std::string(1, '\x02'));
        break;
    }
}

} // namespace

TEST(LegacyThreadRule, ACallbackMayDestroyItsClient)
{
    int host = 60;
    for (Trigger trigger : {Trigger::PeerCloses, Trigger::AliveTimeout, Trigger::Event}) {
        SCOPED_TRACE(triggerName(trigger));
        FakeLegacyReceiver fake(legacyAddress(host++));
        ASSERT_TRUE(fake.StartCommand({3268}));
        std::atomic<bool> destroyed{false};
        auto* client = new HookClient(&destroyed);
        client->SetClock(std::make_shared<ScaledClock>(50)); // the 20 s alive time-out lasts 400 ms
        ASSERT_EQ(client->OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
        auto destroy = [](HookClient* self) { delete self; };
        if (trigger == Trigger::Event)
            client->SetOnEvent(destroy);
        else
            client->SetOnClose(destroy);
        pull(fake, trigger);
        EXPECT_TRUE(eventually([&] { return destroyed.load(); }, 5000));
        if (!destroyed)
            delete client;
        EXPECT_TRUE(fake.WaitDisconnected(3000));
    }
}

TEST(LegacyThreadRule, ACallbackMayReconnectItsClient)
{
    int host = 63;
    for (Trigger trigger : {Trigger::PeerCloses, Trigger::AliveTimeout, Trigger::Event}) {
        SCOPED_TRACE(triggerName(trigger));
        FakeLegacyReceiver fake(legacyAddress(host++));
        ASSERT_TRUE(fake.StartCommand({3268}));
        HookClient client;
        client.SetClock(std::make_shared<ScaledClock>(50));
        ASSERT_EQ(client.OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
        std::atomic<int> reconnected{1};
        auto reconnect = [&reconnected, &fake](HookClient* self) {
            reconnected = self->OpenConnect(fake.Address().c_str(), kPorts, 10);
        };
        if (trigger == Trigger::Event)
            client.SetOnEvent(reconnect);
        else
            client.SetOnClose(reconnect);
        pull(fake, trigger);
        ASSERT_TRUE(eventually([&] { return fake.ConnectionCount() >= 2 && reconnected == 0; }, 5000));
        if (trigger == Trigger::AliveTimeout)
            fake.SetRollReplies(true);
        // The new connection stays up after the callback returned: it answers.
        EXPECT_EQ(client.GetSenderCount(), 2);
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST(LegacyHostileReceiver, AnEventFloodKeepsTheQueueBounded)
{
    struct Case
    {
        const char* name;
        uint8_t code;
        std::string body;
        int count;
    };
    std::string forward(32, '\0');
    const std::string big(4 * 1024 * 1024, 'f');
    forward[4] = static_cast<char>(big.size() >> 24);
    forward[5] = static_cast<char>(big.size() >> 16);
    forward[6] = static_cast<char>(big.size() >> 8);
    forward[7] = static_cast<char>(big.size());
    forward[8] = 1; // no reply
    const Case cases[] = {
        {"many small events", 0x9A, std::string(1, '\x01'), 3000},
        {"fewer large events", 0xC0, forward + big, 40}, // 160 MiB in all
    };
    int host = 66;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLegacyReceiver fake(legacyAddress(host++));
        ASSERT_TRUE(fake.StartCommand({3268}));
        HookClient client;
        client.gateClosed = true; // the dispatcher is stuck in the first handler
        ASSERT_EQ(client.OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
        std::string burst;
        for (int i = 0; i < c.count; ++i)
            burst += cmdFrame(c.code, c.body);
        ASSERT_TRUE(fake.SendRaw(burst));
        // Everything sent was either queued or dropped (one is in the
        // handler). A handler whose gate waited out its bound has taken
        // events off the queue: a slow read of the flood counts them too.
        ASSERT_TRUE(eventually(
            [&] {
                const auto stats = client.GetEventQueueStats();
                const auto handled = static_cast<size_t>(client.notices.load() + client.forwards.load());
                return stats.events + stats.dropped + handled + 1 >= static_cast<size_t>(c.count);
            },
            180000));
        const auto stats = client.GetEventQueueStats();
        EXPECT_LE(stats.events, CmdClient::kMaxQueuedEvents);
        EXPECT_LE(stats.peakBytes, CmdClient::kMaxQueuedEventBytes);
        EXPECT_GT(stats.dropped, 0u);
        client.OpenGate();
        EXPECT_TRUE(eventually([&] { return client.GetEventQueueStats().events == 0; }, 30000));
        EXPECT_TRUE(client.IsConnected());
        EXPECT_EQ(client.GetSenderCount(), 2) << "the connection keeps working";
    }
}

TEST(LegacyHostileReceiver, GarbageIsLoggedOncePerRunWithItsLength)
{
    char path[] = "/tmp/veylis-legacy-garbage-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Logger logger;
    ASSERT_EQ(logger.Open(path, 800, false), 0);
    {
        FakeLegacyReceiver fake(legacyAddress(68));
        ASSERT_TRUE(fake.StartCommand({3268}));
        HookClient client;
        client.SetLogger(&logger);
        ASSERT_EQ(client.OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
        ASSERT_TRUE(fake.SendRaw(std::string(65536, 'x') + cmdFrame(0x9A, "\x01")));
        ASSERT_TRUE(eventually([&] { return client.notices == 1; }, 5000));
    }
    logger.Close();
    std::ifstream in(path);
    std::string line;
    int garbageLines = 0;
    bool lengthLogged = false;
    while (std::getline(in, line)) {
        if (line.find("unknown prefix") != std::string::npos) {
            ++garbageLines;
            lengthLogged = lengthLogged || line.find("skipped 65536 bytes") != std::string::npos;
        }
    }
    std::remove(path);
    EXPECT_EQ(garbageLines, 1);
    EXPECT_TRUE(lengthLogged);
}

TEST(LegacyHostileReceiver, AnAliveTimeoutRecordsTheLostConnection)
{
    FakeLegacyReceiver fake(legacyAddress(69));
    fake.SetRollReplies(false);
    ASSERT_TRUE(fake.StartCommand({3268}));
    HookClient client;
    client.SetClock(std::make_shared<ScaledClock>(50));
    ASSERT_EQ(client.OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
    ASSERT_TRUE(eventually([&] { return client.closeReports == 1; }, 5000));
    EXPECT_EQ(client.GetErrorCode(), -6528102);
    EXPECT_FALSE(client.IsConnected());
}

TEST(LegacyHostileReceiver, NoEncryptionIsAnnouncedWithoutACipher)
{
    FakeLegacyReceiver fake(legacyAddress(70));
    fake.SetAnnouncement(302, 0xA0); // offers partial and full encryption
    fake.SetAnswer(0x92, std::string(1, '\x01'));
    ASSERT_TRUE(fake.StartCommand({3268}));
    HookClient client; // no Crypt of its own
    ASSERT_EQ(client.OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
    CmdClient::DevAnnounceType record;
    ASSERT_EQ(client.ConnectToDeviceThruIP(record), 0);
    char pid[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    EXPECT_EQ(client.LoginEx("bob", "1234", CmdClient::OSType(0), CmdClient::AppType(0), CmdClient::PointInputType(0),
                             false, 1, pid, true),
              1);
    EXPECT_EQ(client.GetEncryptionMode(), 1);
    FakeLegacyReceiver::Frame ex;
    ASSERT_TRUE(fake.WaitFrame(0x92, 2000, &ex));
    ASSERT_EQ(ex.body.size(), 128u);
    EXPECT_EQ(ex.body.substr(52, 4), "1234") << "the code is sent as it is, since nothing enciphered it";
    EXPECT_EQ(ex.body[78], 0);
    EXPECT_EQ(ex.body[79], 0);
}

// The in-memory receive side used by the fuzz harness: frames, events and
// their handlers exactly as on a connection, and the end of the bytes ends it.
TEST(LegacyReadFromMemory, FramesAndEventsAsOnAConnection)
{
    HookClient client;
    client.ReadFromMemory(std::string(300, 'x') + cmdFrame(0x86, "\x02") + cmdFrame(0x9A, "\x01") + "plpcm");
    EXPECT_EQ(client.GetStatus(), CmdClient::STATUS_IMAGE_PLAY);
    EXPECT_EQ(client.notices, 1);
    EXPECT_EQ(client.GetEventQueueStats().events, 0u);
    EXPECT_FALSE(client.IsConnected());
}

// Handlers of bytes read from memory run with no lock of the reader held: one
// that sets the prefixes again must not hang the reading thread.
TEST(LegacyReadFromMemory, AHandlerMaySetThePrefixes)
{
    auto* client = new HookClient;
    client->SetOnEvent([](HookClient* c) { c->SetCmdPrefix("plpcmd\0\0", 8); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([client, done] {
        client->ReadFromMemory(cmdFrame(0x86, "\x02") + cmdFrame(0x9A, "\x01"));
        *done = true;
    });
    if (!eventually([&] { return done->load(); }, 20000)) {
        reader.detach(); // the client stays allocated for the stuck thread
        FAIL() << "the handler's call into its client did not return";
    }
    reader.join();
    EXPECT_EQ(client->GetStatus(), CmdClient::STATUS_IMAGE_PLAY);
    EXPECT_EQ(client->notices, 1) << "the frame after the handler's call is still read";
    delete client;
}

namespace
{
// Reads one payload as a reader of the network thread does, from bytes in memory.
class PayloadReader : public CmdClient
{
public:
    explicit PayloadReader(std::string bytes) { m_Socket.UseMemoryPeer(std::move(bytes)); }
    ~PayloadReader() override { m_Socket.EndMemoryPeer(); }
    using ProtocolBase::RecvExact;
};
} // namespace

TEST(LegacyPayload, GrowsWithWhatArrives)
{
    // A payload spanning several reads arrives whole.
    std::string payload(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 131 + i / 4096);
    PayloadReader whole(payload + "next");
    std::string out;
    EXPECT_EQ(whole.RecvExact(out, payload.size()), static_cast<int>(payload.size()));
    EXPECT_TRUE(out == payload);

    // A declared size at the limit followed by a few bytes and the close is
    // not held at its declared size.
    PayloadReader teaser("few bytes");
    std::string small;
    EXPECT_EQ(teaser.RecvExact(small, CmdClient::kMaxPeerPayload), 0);
    EXPECT_LT(small.capacity(), size_t(1024 * 1024));
}

// The keep-alive time-out runs on the connection's own clock: a silent
// receiver is kept up to the 20 s time-out and dropped past it, and a client
// on another clock is not touched.
TEST(LegacyClock, TheAliveTimeOutRunsOnTheConnectionsOwnClock)
{
    FakeLegacyReceiver fake(legacyAddress(71));
    fake.SetRollReplies(false);
    ASSERT_TRUE(fake.StartCommand({3268}));
    FakeLegacyReceiver other(legacyAddress(72));
    other.SetRollReplies(false);
    ASSERT_TRUE(other.StartCommand({3268}));

    auto clock = std::make_shared<ManualClock>();
    HookClient client;
    client.SetClock(clock);
    ASSERT_EQ(client.OpenConnect(fake.Address().c_str(), kPorts, 10), 0);
    HookClient steady; // its 20 s time-out is 20 real seconds
    ASSERT_EQ(steady.OpenConnect(other.Address().c_str(), kPorts, 10), 0);

    // Ticks come 900 ms apart on the clock; the one at exactly 20 s of
    // silence still keeps the receiver.
    int ticks = client.aliveTicks;
    clock->Advance(19100);
    ASSERT_TRUE(eventually([&] { return client.aliveTicks > ticks; }, 5000));
    ticks = client.aliveTicks;
    clock->Advance(900);
    ASSERT_TRUE(eventually([&] { return client.aliveTicks > ticks; }, 5000));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.closeReports, 0);

    clock->Advance(900);
    ASSERT_TRUE(eventually([&] { return client.closeReports == 1; }, 5000));
    EXPECT_EQ(client.GetErrorCode(), -6528102);
    EXPECT_TRUE(steady.IsConnected());
    EXPECT_EQ(steady.closeReports, 0);
}
