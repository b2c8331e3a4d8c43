/*
 * Runs a CmdClient subclass against a FakeLegacyReceiver that speaks the command protocol, and
 * checks the connect handshake, the byte layout of requests and answers, event acknowledgements,
 * keep-alive and time-outs, and how the client holds up on broken input. Session pairs one
 * receiver with one client. Ready() runs the usual order of connect, announcement and capability
 * record, which the later requests depend on. Tests that need time to pass either run the client's
 * clock faster with ScaledClock or step a ManualClock by hand. The receiver records each frame, so
 * tests can wait for a frame by code and index and then check its body.
 */
#include "LegacyTestSupport.h"
#include "common/ManualClock.h"
#include "common/ScaledClock.h"

#include "FakeLegacyReceiver.h"
#include "legacy/CmdClient.h"

#include "common/Logger.h"
#include "support/CapturingLogger.h"
#include "support/InterruptingSignal.h"
#include "support/SecretLeak.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace
{

// Enciphers by XOR so tests can see which bytes went through the hook.
class TestClient : public CmdClient
{
public:
    // Stops the client's threads while this derived part still exists, because those threads call
    // the overrides below, and they touch its counters.
    ~TestClient() override { StopThreads(); }
    // XOR with 0x5A is its own inverse, so a test can build an expected enciphered block by XORing
    // the plain bytes once.
    void Crypt(int direction, char* data, unsigned long length) override
    {
        ++cryptCalls;
        lastCryptDirection = direction;
        for (unsigned long i = 0; i < length; ++i)
            data[i] ^= 0x5A;
    }
    void OnConnectClose() override
    {
        // The base handling runs first; the counter goes up only after it.
        CmdClient::OnConnectClose();
        ++closeReports;
    }
    void OnPeerAlive() override
    {
        CmdClient::OnPeerAlive();
        ++aliveStamps;
    }
    // Only counts each keep-alive tick, so a test can step a manual clock one tick at a time and
    // wait until the thread has acted.
    void OnAliveTick() override { ++aliveTicks; }
    // Atomic because the client's threads write these counters while the test thread reads them.
    std::atomic<int> cryptCalls{0};
    std::atomic<int> aliveStamps{0};
    std::atomic<int> aliveTicks{0};
    std::atomic<int> lastCryptDirection{0};
    std::atomic<int> closeReports{0};
};

// Session::Start listens only on 3268, the first port given to OpenConnect.
const std::vector<unsigned short> kPorts{3268, 389};

// Members are destroyed in reverse order, so the client goes before the receiver it is connected
// to. Each test passes its own host number.
struct Session
{
    // speed > 1 runs this client's clock that many times faster than real time.
    explicit Session(int host, double speed = 1) : fake(legacyAddress(host))
    {
        if (speed != 1)
            client.SetClock(std::make_shared<ScaledClock>(speed));
    }
    bool Start() { return fake.StartCommand({3268}); }
    int Connect() { return client.OpenConnect(fake.Address().c_str(), kPorts, 10); }
    // Connect and take in the announcement and the capability record.
    void Ready()
    {
        ASSERT_TRUE(Start());
        ASSERT_EQ(Connect(), 0);
        CmdClient::DevAnnounceType record;
        ASSERT_EQ(client.ConnectToDeviceThruIP(record), 0);
        CmdClient::DeviceCapType cap;
        ASSERT_EQ(client.GetDeviceCap(cap), 0);
    }
    // Counts every frame of that code that the receiver has recorded so far.
    int CountFrames(uint8_t code)
    {
        int n = 0;
        for (const auto& f : fake.Frames())
            n += f.code == code;
        return n;
    }
    FakeLegacyReceiver fake;
    TestClient client;
};

// The client's own address as four network-order bytes, the form in which the login records carry
// it.
std::string localAddressBytes(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return std::string(reinterpret_cast<const char*>(&a.sin_addr.s_addr), 4);
}

TEST(LegacyCmdClient, ConnectsWithASplitRollAndTakesInTheReceiverRecords)
{
    Session s(10);
    // The handshake answer arrives in two pieces, so the client has to put the word together
    // across reads.
    s.fake.SetHandshakeReply({"plpal", "iveROLL"}, 40);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_TRUE(s.client.IsConnected());
    // Before the announcement is taken in, the version reads 0 and the limited-FHD flag is set;
    // the capability record clears it below.
    EXPECT_EQ(s.client.GetReceiverVersion(), 0);
    EXPECT_TRUE(s.client.IsLimitedFHD());
    EXPECT_FALSE(s.client.IsStartPlayAckImage());

    CmdClient::DevAnnounceType record;
    ASSERT_EQ(s.client.ConnectToDeviceThruIP(record), 0);
    EXPECT_EQ(record.Version(), 302);
    EXPECT_EQ(s.client.GetReceiverVersion(), 302);
    EXPECT_EQ(record.Name(), "FakeRx");
    EXPECT_EQ(record.firstPort, 3268);
    EXPECT_EQ(record.imagePort, 8080);
    in_addr expected;
    inet_pton(AF_INET, s.fake.Address().c_str(), &expected);
    EXPECT_EQ(std::memcmp(record.address, &expected.s_addr, 4), 0) << "the peer address replaces the wire one";

    CmdClient::DeviceCapType cap;
    ASSERT_EQ(s.client.GetDeviceCap(cap), 0);
    EXPECT_EQ(cap.w, 1920);
    EXPECT_EQ(cap.h, 1080);
    EXPECT_EQ(cap.codecs, (std::vector<unsigned char>{4, 7}));
    EXPECT_EQ(cap.single, 9);
    ASSERT_EQ(cap.list2.size(), 1u);
    EXPECT_EQ(cap.block[255], 'B');
    EXPECT_EQ(cap.max_vol, 100);
    EXPECT_TRUE(s.client.IsH264Preferred());
    EXPECT_TRUE(s.client.IsInputInjectionEnabled());
    EXPECT_FALSE(s.client.IsLimitedFHD());

    char status[2] = {9, 9};
    EXPECT_EQ(s.client.GetDeviceStatus(status), 0);
    EXPECT_EQ(status[1], 1);
    std::string value;
    const char name[32] = "name";
    EXPECT_EQ(s.client.GetValue(name, value, 10), 0);
    EXPECT_EQ(value, std::string(32, 'v'));
    EXPECT_EQ(s.client.GetSenderCount(), 2);
    EXPECT_EQ(s.client.TestPort(515), 1);
    char key[4];
    EXPECT_EQ(s.client.GetKey(key), 0);
    EXPECT_EQ(std::string(key, 4), "KEY1");
    s.client.CloseConnect();
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_TRUE(s.fake.WaitDisconnected(3000));
}

TEST(LegacyCmdClient, AWrongRollNeverPasses)
{
    Session s(11, 10);
    s.fake.SetHandshakeReply({"plpaliveROLX"});
    ASSERT_TRUE(s.Start());
    // The last byte of the handshake word is wrong, so the connect fails with this code.
    EXPECT_EQ(s.client.OpenConnect(s.fake.Address().c_str(), kPorts, 5), -6528006);
    EXPECT_FALSE(s.client.IsConnected());
}

TEST(LegacyCmdClient, LoginRecordsAreByteExact)
{
    Session s(12);
    s.fake.SetAnnouncement(302, 0x20); // partial encryption only
    s.Ready();
    const std::string local = localAddressBytes(s.client.GetSocket());

    EXPECT_EQ(s.client.Login("alice", "7391"), 1);
    FakeLegacyReceiver::Frame login;
    ASSERT_TRUE(s.fake.WaitFrame(0x84, 2000, &login));
    // A plain login body is 60 bytes: the name from 0, the local address at 48 and the PIN at 52,
    // zeros elsewhere.
    std::string expected(60, '\0');
    std::memcpy(&expected[0], "alice", 5);
    expected.replace(48, 4, local);
    std::memcpy(&expected[52], "7391", 4);
    EXPECT_EQ(login.body, expected);
    EXPECT_EQ(s.client.GetEncryptionMode(), 0) << "plain login decides no encryption";

    s.fake.SetAnswer(0x92, std::string(1, '\xFF'));
    char pid[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    EXPECT_EQ(s.client.LoginEx(std::string(60, 'u').c_str(), "1234", CmdClient::OSType(2), CmdClient::AppType(3),
                               CmdClient::PointInputType(1), true, 0x01020304, pid, true),
              255);
    // An answer of 0xFF sets mode 2 here, and the 16-byte block is enciphered once in direction 1.
    EXPECT_EQ(s.client.GetEncryptionMode(), 2);
    EXPECT_EQ(s.client.cryptCalls, 1);
    EXPECT_EQ(s.client.lastCryptDirection, 1);
    FakeLegacyReceiver::Frame ex;
    ASSERT_TRUE(s.fake.WaitFrame(0x92, 2000, &ex));
    ASSERT_EQ(ex.body.size(), 128u);
    // The enciphered block holds the local address, the PIN at 4, and the OS, app and pointer
    // types and the flag at 12 to 15, before the XOR.
    std::string plain(16, '\0');
    plain.replace(0, 4, local);
    std::memcpy(&plain[4], "1234", 4);
    plain[12] = 2;
    plain[13] = 3;
    plain[14] = 1;
    plain[15] = 1;
    for (char& c : plain)
        c ^= 0x5A;
    EXPECT_EQ(ex.body.substr(0, 48), std::string(48, 'u')) << "the name is cut to 48 bytes, no terminator";
    EXPECT_EQ(ex.body.substr(48, 16), plain);
    EXPECT_EQ(ex.body.substr(64, 14),
              std::string("\x01\x00\x01\x02\x03\x04"
                          "ABCDEFGH",
                          14));
    EXPECT_EQ(ex.body[78], 1);
    EXPECT_EQ(ex.body[79], 0);
    EXPECT_EQ(ex.body.substr(80), std::string(48, '\0'));

    // A receiver of version 294-297 had its offers cleared at intake.
    s.fake.SetAnnouncement(295, 0xA0);
    CmdClient::DevAnnounceType record;
    ASSERT_EQ(s.client.ConnectToDeviceThruIP(record), 0);
    EXPECT_EQ(s.client.LoginEx("bob", "1234", CmdClient::OSType(0), CmdClient::AppType(0), CmdClient::PointInputType(0),
                               false, 1, pid, true),
              255);
    // With the offers cleared, mode 1 is chosen and Crypt is not called again.
    EXPECT_EQ(s.client.GetEncryptionMode(), 1);
    EXPECT_EQ(s.client.cryptCalls, 1) << "nothing enciphered in mode 1";
}

TEST(LegacyCmdClient, SecretsNeverReachTheLog)
{
    char path[] = "/tmp/veylis-legacy-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Logger logger;
    ASSERT_EQ(logger.Open(path, 800, false), 0);
    {
        Session s(13);
        s.client.SetLogger(&logger);
        s.Ready();
        s.client.Login("alice", "7391");
        s.client.Login("alice", "2947");
        s.client.SupervisorLogin("s3cretPw");
        char pid[8] = {0};
        s.client.LoginEx("carol", "5555", CmdClient::OSType(0), CmdClient::AppType(0), CmdClient::PointInputType(0),
                         false, 1, pid, false);
        // An incoming login event carries a PIN at byte 52 as well; the client answers it with
        // 0x85.
        std::string loginEvent(80, '\0');
        std::memcpy(&loginEvent[52], "8642", 4);
        s.fake.SendEvent(0x84, loginEvent);
        ASSERT_TRUE(s.fake.WaitFrame(0x85, 3000));
        s.client.CloseConnect();
    }
    logger.Close();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    const std::string log = text.str();
    EXPECT_NE(log.find("Login alice"), std::string::npos) << "the log is written";
    // Each PIN and password, including the one the receiver sent, must be absent from the log in
    // any form that containsSecret checks for.
    for (const char* secret : {"7391", "2947", "s3cretPw", "5555", "8642"})
        EXPECT_FALSE(containsSecret(log, secret)) << secret;
}

TEST(LegacyCmdClient, EventsAreAcknowledgedExactly)
{
    Session s(14);
    s.Ready();
    struct Row
    {
        uint8_t event;
        std::string body;
        // Each row is an event code and body, with the answer code and body it must produce, or -1
        // for none.
        int ack; // -1: none
        std::string ackBody;
    };
    std::string forward(32, '\0');
    forward[3] = 7;
    forward[7] = 3;
    std::string forwardNoReply = forward;
    // Only byte 8 differs, and with it set the forward gets no answer.
    forwardNoReply[8] = 1;
    const std::vector<Row> rows = {
        {0x86, std::string(1, '\x05'), 0x87, std::string(1, '\x05')},
        {0x70, std::string(15, 'r'), 0x71, std::string(1, '\x01') + std::string(14, '\0')},
        {0x94, std::string(1, '\x07'), 0x95, std::string(1, '\x07')},
        {0x88, std::string(1, '\x00'), 0x89, std::string(1, '\x01')},
        {0x96, std::string(64, 'n'), 0x97, std::string(1, '\x01')},
        {0xC0, forward + "abc", 0xC1, std::string(16, '\0')},
        {0xC0, forwardNoReply + "abc", -1, ""},
        {0xF0, std::string(7, 'a'), -1, ""},
        {0xF1, std::string(19, 'k'), -1, ""},
        {0xF2, std::string(7, 'm'), -1, ""},
        {0xF3, std::string(7, 't'), -1, ""},
        {0xF5, std::string("\x00\x01\x00\x02", 4) + std::string(12, '\0') + "hi", -1, ""},
        {0xC3, std::string(1, '\x01'), -1, ""},
        {0x9A, std::string(1, '\x10'), 0x9B, std::string(1, '\x01')},
    };
    std::vector<FakeLegacyReceiver::Frame> expected;
    for (const Row& row : rows) {
        ASSERT_TRUE(s.fake.SendEvent(row.event, row.body));
        if (row.ack >= 0)
            expected.push_back({static_cast<uint8_t>(row.ack), row.ackBody});
    }
    // The last row is 0x9B, so its arrival means every earlier event was handled; answers are told
    // apart by their odd codes.
    ASSERT_TRUE(s.fake.WaitFrame(0x9B, 3000));
    std::vector<FakeLegacyReceiver::Frame> acks;
    for (const auto& f : s.fake.Frames())
        if (f.code & 1)
            acks.push_back(f);
    ASSERT_EQ(acks.size(), expected.size());
    for (size_t i = 0; i < acks.size(); ++i) {
        EXPECT_EQ(acks[i].code, expected[i].code) << i;
        EXPECT_EQ(acks[i].body, expected[i].body) << i;
    }
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IDLE);

    // A stop of image play does not end a video; it is still acknowledged.
    s.client.SetStatus(CmdClient::STATUS_VIDEO_PLAY);
    ASSERT_TRUE(s.fake.SendEvent(0x88, std::string(1, '\0')));
    // The last argument 1 waits for the second 0x89 frame, the one this event produced.
    ASSERT_TRUE(s.fake.WaitFrame(0x89, 3000, nullptr, 1));
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_VIDEO_PLAY);
}

TEST(LegacyCmdClient, ASilentReceiverIsDroppedAfterTheAliveTimeout)
{
    Session s(15, 50); // the 20 s alive time-out lasts 400 ms
    // The receiver stops answering keep-alive probes; the client must drop the link on its own and
    // report the close just once.
    s.fake.SetRollReplies(false);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.Connect(), 0);
    EXPECT_TRUE(eventually([&] { return !s.client.IsConnected(); }, 5000));
    EXPECT_TRUE(s.fake.WaitDisconnected(3000));
    EXPECT_TRUE(eventually([&] { return s.client.closeReports == 1; }, 1000));
}

TEST(LegacyCmdClient, AnAnsweringReceiverIsKeptAlive)
{
    Session s(16);
    auto clock = std::make_shared<ManualClock>();
    s.client.SetClock(clock);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.Connect(), 0);
    // 30 s on the clock, one and a half alive time-outs; a probe after each
    // step proves the keep-alive thread judged the peer at that time. The
    // clock may move before the thread first waits or while a probe is on
    // its way: neither may cost a probe. The clock moves on only once the
    // client has read the answer: the receiver answered at once, and a jump
    // that outpaced the client's reading would stand for a client that did
    // not read for the whole alive time-out.
    for (int step = 0; step < 10; ++step) {
        const int probes = s.fake.RockCount();
        const int stamps = s.client.aliveStamps;
        clock->Advance(3000);
        ASSERT_TRUE(eventually([&] { return s.fake.RockCount() > probes; }, 5000)) << step;
        ASSERT_TRUE(eventually([&] { return s.client.aliveStamps > stamps; }, 5000)) << step;
    }
    EXPECT_TRUE(s.client.IsConnected());
    EXPECT_EQ(s.client.closeReports, 0);
}

// Atomic because the signal handler writes it.
std::atomic<int> g_aliveSignals{0};
void countAliveSignal(int)
{
    ++g_aliveSignals;
}

// The id of this process's thread with that name, or 0.
pid_t threadNamed(const std::string& name)
{
    // Linux-only: each thread has a folder under /proc/self/task named by its id; "." and ".."
    // have no comm file, so the read fails for them.
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string got;
        if (std::getline(comm, got) && got == name) {
            found = static_cast<pid_t>(std::atoi(entry->d_name));
            break;
        }
    }
    closedir(tasks);
    return found;
}

// True while the thread waits in poll.
bool threadPolls(pid_t tid)
{
    // The file starts with the number of the system call the thread is blocked in; a running
    // thread shows text there, which fails to parse and gives false.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// Fills the socket's send buffer until no room comes back: the receiver
// does not read, so every later send waits for room.
bool fillSendBuffer(int fd)
{
    const int small = 4096;
    // A small send buffer fills in a few sends; the 256 MiB cap ends the loop with false on a
    // socket that never fills.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0)
        return false;
    const std::string filler(4096, 'x');
    for (long sent = 0; sent < (256L << 20);) {
        // MSG_DONTWAIT makes a full buffer return EAGAIN instead of blocking; MSG_NOSIGNAL keeps a
        // closed peer from raising SIGPIPE.
        const ssize_t n = ::send(fd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Acknowledgements on their way may still free some room.
        pollfd pfd{fd, POLLOUT, 0};
        // Only 200 ms with no room counts as full.
        if (::poll(&pfd, 1, 200) == 0)
            return true;
    }
    return false;
}

// A signal that reaches the keep-alive thread while its probe waits for
// room (a receiver that stopped reading for a while) ends neither the
// thread nor the connection: the probe is tried again at the next tick.
TEST(LegacyCmdClient, ASignalWhileAProbeWaitsForRoomKeepsTheKeepAlive)
{
    Session s(18);
    auto clock = std::make_shared<ManualClock>();
    s.client.SetClock(clock);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.Connect(), 0);
    // With the receiver no longer reading and the buffer full, each probe's send has to wait in
    // poll for room.
    ASSERT_TRUE(s.fake.StopCommandReads(5000));
    ASSERT_TRUE(fillSendBuffer(s.client.GetSocket()));
    const pid_t alive = threadNamed("lgcy-alive");
    ASSERT_NE(alive, 0);

    g_aliveSignals = 0;
    const InterruptingSignal catcher(SIGUSR2, countAliveSignal);
    ASSERT_TRUE(catcher.Installed());

    // Tick by tick (the alive time-out is 20 s, this stays under 14 s), a
    // signal into each probe's wait that is caught in time.
    int sent = 0;
    // Fifteen ticks of 900 stay under 13.5 s, inside the 20 s alive time-out; the loop also ends
    // once four signals are in or the thread's id changes.
    for (int tick = 0; tick < 15 && sent < 4 && threadNamed("lgcy-alive") == alive; ++tick) {
        const int ticks = s.client.aliveTicks;
        clock->Advance(900); // one keep-alive tick
        if (!eventually([&] { return s.client.aliveTicks > ticks; }, 5000))
            break; // the thread is gone: the checks below say so
        // tgkill sends the signal to that one thread, and only while it is seen waiting in poll.
        if (eventually([&] { return threadPolls(alive); }, 500) && syscall(SYS_tgkill, getpid(), alive, SIGUSR2) == 0)
            ++sent;
        // The wait is over (or the thread gone) before the clock moves on.
        eventually([&] { return !threadPolls(alive); }, 5000);
    }
    // A signal still pending when the handler goes would end the process.
    EXPECT_TRUE(eventually([&] { return g_aliveSignals >= sent; }, 5000));

    EXPECT_EQ(threadNamed("lgcy-alive"), alive) << "the keep-alive thread ended";
    EXPECT_GE(sent, 4);
    EXPECT_TRUE(s.client.IsConnected());
    EXPECT_EQ(s.client.closeReports, 0);
}

TEST(LegacyCmdClient, AMissingAnswerTimesOutAndALateOneIsSkipped)
{
    Session s(17, 20);
    s.Ready();
    // At 20 times speed a 700 ms delay is 14 s on the client's clock, past its 10 s wait.
    s.fake.SetAnswerDelay(0x82, 700); // 14 s on the client's clock
    char status[2];
    EXPECT_EQ(s.client.GetDeviceStatus(status), -6528101);
    const std::string message = s.client.GetErrorMessage();
    // rfind with position 0 tests that the message starts with this text.
    EXPECT_EQ(message.rfind("GetDeviceStatus command failed to receive response packet within 10 seconds. [", 0), 0u)
        << message;
    // Let the late answer go out before the next request (the fake answers in order).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(s.client.GetSenderCount(), 2) << "the late answer does not disturb the next request";
    EXPECT_TRUE(s.client.IsConnected());
}

struct BadInput
{
    const char* name;
    std::string bytes;
    // Whether the receiver closes the connection after sending the bytes.
    bool closeAfter;
    // Whether the client must stay connected and keep serving requests afterwards.
    bool survives;
};

// The int is the host number for each case's Session.
class LegacyBadInput : public ::testing::TestWithParam<std::pair<int, BadInput>>
{
};

std::string cmdFrame(uint8_t code, const std::string& body)
{
    // An 8-byte prefix with two zero bytes at its end, then the code byte, then the body.
    return std::string("plpcmd\0\0", 8) + static_cast<char>(code) + body;
}

TEST_P(LegacyBadInput, NeverCrashesOrHangsTheClient)
{
    const BadInput& input = GetParam().second;
    Session s(GetParam().first, 20);
    s.Ready();
    ASSERT_TRUE(s.fake.SendRaw(input.bytes));
    if (input.closeAfter)
        s.fake.CloseClient();
    if (input.survives) {
        // Survival means a later event still gets its answer and a request is still served.
        ASSERT_TRUE(s.fake.SendEvent(0x86, std::string(1, '\x02')));
        ASSERT_TRUE(s.fake.WaitFrame(0x87, 3000)) << input.name;
        EXPECT_TRUE(s.client.IsConnected());
        EXPECT_EQ(s.client.GetSenderCount(), 2);
    } else {
        // The report comes after the client marks itself closed: wait for the report.
        EXPECT_TRUE(eventually([&] { return s.client.closeReports >= 1; }, 5000)) << input.name;
        EXPECT_FALSE(s.client.IsConnected());
        EXPECT_LT(s.client.GetErrorCode(), 0);
        EXPECT_EQ(s.client.closeReports, 1);
    }
}

std::string hugeForward()
{
    std::string head(32, '\0');
    // Bytes 4 to 7 of the forward header, all 0xFF, give the length the case name calls 4 GiB.
    head.replace(4, 4, "\xFF\xFF\xFF\xFF", 4);
    return cmdFrame(0xC0, head);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyBadInput,
    ::testing::Values(
        std::make_pair(20, BadInput{"garbage between frames", "xyz\x01\x02plpc" + cmdFrame(0x9A, "\x01"), false, true}),
        std::make_pair(21, BadInput{"unknown code", cmdFrame(0xF4, "abcd"), false, true}),
        std::make_pair(22, BadInput{"4 GiB length", hugeForward(), false, false}),
        std::make_pair(23, BadInput{"truncated frame then close", cmdFrame(0x84, std::string(10, 'x')), true, false}),
        std::make_pair(24, BadInput{"close mid-prefix", std::string("plpc"), true, false}),
        std::make_pair(25, BadInput{"keep-alive word cut short", std::string("plpaliveRO"), true, false})),
    [](const ::testing::TestParamInfo<std::pair<int, BadInput>>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'.
        std::string n = info.param.second.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(LegacyCmdClient, ImagePlayRequestsKeepTheirStatusRules)
{
    Session s(30);
    s.Ready();
    // Stopping with nothing playing returns 1 and sends nothing.
    EXPECT_EQ(s.client.StopPlayImage(0, false), 1);
    EXPECT_EQ(s.CountFrames(0x88), 0) << "nothing to stop, nothing sent";

    s.fake.SetAnswer(0x86, std::string(1, '\0'));
    EXPECT_EQ(s.client.StartPlayImage(1), 0);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IDLE);
    s.fake.SetAnswer(0x86, std::string(1, '\x01'));
    EXPECT_EQ(s.client.StartPlayImage(1), 1);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IMAGE_PLAY);
    EXPECT_EQ(s.client.PausePlayImage(0), 1);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IMAGE_PAUSED);
    EXPECT_EQ(s.client.StopPlayImage(0, false), 1);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IDLE);
    // With true the stop goes out although the status is idle, giving the second 0x88 frame.
    EXPECT_EQ(s.client.StopPlayImage(0, true), 1);
    EXPECT_EQ(s.CountFrames(0x88), 2);

    s.client.SetIgnoreNCC(true);
    // With the check set to be ignored, CheckNCC returns 1 and sends no request.
    EXPECT_EQ(s.client.CheckNCC(), 1);
    EXPECT_EQ(s.CountFrames(0x8A), 0);
}

TEST(LegacyCmdClient, FrameBufferForwardAndInputRequests)
{
    Session s(31);
    s.fake.SetAnnouncement(301, 0);
    s.Ready();
    unsigned short w = 3840, h = 2160;
    unsigned char abpp = 24, cs = 1, cd = 7;
    EXPECT_EQ(s.client.SetFrameBuffer(w, h, abpp, cs, true, cd, 10, 20, 0), 0);
    FakeLegacyReceiver::Frame fb;
    ASSERT_TRUE(s.fake.WaitFrame(0xBA, 2000, &fb));
    // Below version 302 a 3840 × 2160 request is cut to 1920 × 1080 (0x0780, 0x0438), and the
    // caller's w is changed to match.
    EXPECT_EQ(fb.body.substr(0, 4), std::string("\x07\x80\x04\x38", 4)) << "1920 x 1080 below version 302";
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(cd, 7) << "cd 7 echoed";

    s.fake.SetAnnouncement(302, 0);
    CmdClient::DevAnnounceType record;
    ASSERT_EQ(s.client.ConnectToDeviceThruIP(record), 0);
    w = 3840;
    h = 2160;
    // From version 302 the receiver's answer sets the size, the bits per pixel and the colour
    // space the caller gets back.
    s.fake.SetAnswer(0xBA, std::string("\x0F\x00\x08\x70\x20\x02\x00\x00", 8) + std::string(13, '\0'));
    EXPECT_EQ(s.client.SetFrameBuffer(w, h, abpp, cs, false, cd, 0, 0, 0), 0);
    ASSERT_TRUE(s.fake.WaitFrame(0xBA, 2000, &fb, 1));
    EXPECT_EQ(fb.body.substr(0, 4), std::string("\x0F\x00\x08\x70", 4));
    EXPECT_EQ(abpp, 32);
    EXPECT_EQ(cs, 2);
    EXPECT_EQ(cd, 7) << "cd 0 in the answer keeps the caller's";

    std::string reply = "keep";
    EXPECT_EQ(s.client.ForwardMessage(5, 3, "abc", reply, true), 0);
    // A forward sent with no-reply set leaves the caller's reply string as it was.
    EXPECT_EQ(reply, "keep");
    s.fake.SetAnswer(0xC0, std::string("\x00\x00\x00\x05", 4) + std::string(12, '\0') + "hello");
    EXPECT_EQ(s.client.ForwardMessage(6, 2, "hi", reply, false), 0);
    EXPECT_EQ(reply, "hello");
    FakeLegacyReceiver::Frame fwd;
    ASSERT_TRUE(s.fake.WaitFrame(0xC0, 2000, &fwd));
    // The body holds the first argument (5) and the second (3) as big-endian words, byte 8 set to
    // 1 for no reply, then the text from byte 32.
    EXPECT_EQ(fwd.body.substr(0, 9), std::string("\x00\x00\x00\x05\x00\x00\x00\x03\x01", 9));
    EXPECT_EQ(fwd.body.substr(32), "abc");

    EXPECT_GT(s.client.SendMouseEvent(true, false, true, 5, -3, 0), 0);
    FakeLegacyReceiver::Frame mouse;
    ASSERT_TRUE(s.fake.WaitFrame(0xF2, 2000, &mouse));
    // The buttons (true, false, true) give 0x05, dx 5 gives 0x05 and dy -3 gives 0xFD.
    EXPECT_EQ(mouse.body, std::string("\x05\x05\xFD\x00", 4));

    s.fake.SetAnswer(0xAC, std::string("\xFF\xFF\xFF\xFF", 4));
    // An answer of all 0xFF bytes is returned as an error code; 0x00000400 gives 1024.
    EXPECT_EQ(s.client.GetVideoPos(), -6528103);
    s.fake.SetAnswer(0xAC, std::string("\x00\x00\x04\x00", 4));
    EXPECT_EQ(s.client.GetVideoPos(), 1024);
    EXPECT_EQ(s.client.GetVideoDuration(), 4096);

    s.fake.SetAnnouncement(297, 0);
    ASSERT_EQ(s.client.ConnectToDeviceThruIP(record), 0);
    // Version 297 takes neither mouse nor input events.
    EXPECT_EQ(s.client.SendMouseEvent(true, false, false, 0, 0, 0), -6527005);
    EXPECT_EQ(s.client.SendInputEvent(1, 2, 3), -6527005);
}

TEST(LegacyCmdClient, CapabilityPredicatesFollowVersionAndFeatureBytes)
{
    Session s(32);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.Connect(), 0);
    struct Row
    {
        uint16_t v;
        uint8_t f1, f2, f3;
        // The seven capability checks expected for each version and set of three feature bytes.
        bool preBufNotice, videoPos, videoDuration, fbChangeable, hwScaler, sendInput, injection;
    } rows[] = {
        {278, 0, 0, 0, true, true, true, false, false, false, false},
        {279, 0, 0, 0, false, false, false, false, false, false, false},
        {281, 0x08, 0x02, 0, false, false, false, true, false, false, false},
        {280, 0x08, 0x02, 0, false, false, false, true, true, false, false},
        {297, 0, 0, 1, false, false, false, false, false, false, false},
        {298, 0x07, 0, 1, true, true, true, false, false, true, true},
    };
    for (const Row& r : rows) {
        s.fake.SetAnnouncement(r.v, 0);
        s.fake.SetCapability(r.f1, r.f2, r.f3);
        CmdClient::DevAnnounceType record;
        CmdClient::DeviceCapType cap;
        ASSERT_EQ(s.client.ConnectToDeviceThruIP(record), 0);
        ASSERT_EQ(s.client.GetDeviceCap(cap), 0);
        EXPECT_EQ(s.client.IsPreBufDoneNotice(), r.preBufNotice) << r.v;
        EXPECT_EQ(s.client.IsGetVideoPos(), r.videoPos) << r.v;
        EXPECT_EQ(s.client.IsGetVideoDuration(), r.videoDuration) << r.v;
        EXPECT_EQ(s.client.IsFrameBufferChangeable(), r.fbChangeable) << r.v;
        EXPECT_EQ(s.client.IsHardwareScaler(), r.hwScaler) << r.v;
        EXPECT_EQ(s.client.IsSendInputEvent(), r.sendInput) << r.v;
        EXPECT_EQ(s.client.IsInputInjectionEnabled(), r.injection) << r.v;
    }
    struct QueueRow
    {
        uint16_t v;
        unsigned short expected;
    } queueRows[] = {{289, 3}, {285, 10}, {282, 0}};
    unsigned short time = 100;
    for (const QueueRow& r : queueRows) {
        s.fake.SetAnnouncement(r.v, 0);
        CmdClient::DevAnnounceType record;
        ASSERT_EQ(s.client.ConnectToDeviceThruIP(record), 0);
        EXPECT_GE(s.client.SetPreBufTime(time, true, false), 0);
        EXPECT_EQ(s.client.GetPreBufIbQueueSize(), r.expected) << r.v;
    }
}

TEST(LegacyCmdClient, VideoRequestsBodiesAndStates)
{
    Session s(33);
    s.Ready();
    s.client.SetStatus(CmdClient::STATUS_VIDEO_PLAY);
    // Each pause call toggles the status between playing and paused.
    EXPECT_EQ(s.client.PauseVideo(0, "abcd"), 1);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_VIDEO_PAUSED);
    EXPECT_EQ(s.client.PauseVideo(0, "abcd"), 1);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_VIDEO_PLAY);
    FakeLegacyReceiver::Frame pause;
    ASSERT_TRUE(s.fake.WaitFrame(0xA4, 2000, &pause));
    // The first argument, the name length 4 as a little-endian 16-bit value, then the name.
    EXPECT_EQ(pause.body,
              std::string("\x00\x04\x00"
                          "abcd",
                          7));

    EXPECT_EQ(s.client.SeekVideo(2, 0x01020304, "xy"), 1);
    FakeLegacyReceiver::Frame seek;
    ASSERT_TRUE(s.fake.WaitFrame(0xAA, 2000, &seek));
    EXPECT_EQ(seek.body,
              std::string("\x02\x04\x03\x02\x01\x00\x00\x00\x00\x02\x00"
                          "xy",
                          13));
    // This event ends the wait that the seek started, so requests go through again.
    s.fake.SendEvent(0x9A, std::string(1, '\xB6'));
    ASSERT_TRUE(eventually([&] { return s.client.GetSenderCount() == 2; }));

    EXPECT_EQ(s.client.SetPreBufTime(500, false, false), 1);
    // The same pre-buffer time a second time returns 0 and sends no new 0x8E frame.
    EXPECT_EQ(s.client.SetPreBufTime(500, false, false), 0);
    EXPECT_EQ(s.CountFrames(0x8E), 1);

    s.client.SetStatus(CmdClient::STATUS_IDLE);
    // Stopping while idle returns 1 and sends no stop.
    EXPECT_EQ(s.client.StopVideo(0, "abcd", nullptr), 1);
    EXPECT_EQ(s.CountFrames(0xA2), 0);
}

TEST(LegacyCmdClient, PlayVideoWaitsForPreBufferingUntilTheReceiverSaysDone)
{
    Session s(34);
    s.fake.SetAnnouncement(279, 0);
    s.fake.SetCapability(0x01, 0, 0); // reports the end of pre-buffering
    s.Ready();
    EXPECT_EQ(s.client.PlayVideo(0, 1, "/media/clip.mp4"), 1);
    FakeLegacyReceiver::Frame play;
    ASSERT_TRUE(s.fake.WaitFrame(0xA0, 2000, &play));
    ASSERT_EQ(play.body.size(), 260u);
    // The play body is 260 bytes: the two arguments, the path length 15 little-endian, then the
    // path.
    EXPECT_EQ(play.body.substr(0, 4), std::string("\x00\x01\x0F\x00", 4));
    EXPECT_EQ(play.body.substr(4, 15), "/media/clip.mp4");
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_VIDEO_PLAY);
    // Until this event, requests fail with this code instead of waiting.
    EXPECT_EQ(s.client.GetSenderCount(), -6527002) << "requests wait for the pre-buffer";
    s.fake.SendEvent(0x9A, std::string(1, '\xB6'));
    EXPECT_TRUE(eventually([&] { return s.client.GetSenderCount() == 2; }));
}

TEST(LegacyCmdClient, AStopEventDuringThePreBufferWaitDoesNotDeadlock)
{
    Session s(35);
    s.fake.SetAnnouncement(279, 0);
    s.fake.SetCapability(0x01, 0, 0);
    s.Ready();
    EXPECT_EQ(s.client.MuteUnmuteVolume(), 0) << "muted while no video plays";
    EXPECT_EQ(s.client.PlayVideo(0, 1, "clip"), 1);
    // The wait thread ends with a sound toggle that needs the request lock
    // while the dispatcher, handling the stop, joins it.
    std::string stop(263, '\0');
    // The stop event carries the name length in byte 1 and the name from byte 3.
    stop[1] = 4;
    std::memcpy(&stop[3], "clip", 4);
    ASSERT_TRUE(s.fake.SendEvent(0xA2, stop));
    ASSERT_TRUE(s.fake.WaitFrame(0xA3, 5000));
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IDLE);
    EXPECT_TRUE(eventually([&] { return s.client.GetSenderCount() == 2; }));
    // A second play while the previous wait thread may still be ending.
    EXPECT_EQ(s.client.PlayVideo(0, 1, "clip"), 1);
    // A play while the pre-buffer wait of the one before is still open is refused with this code.
    EXPECT_EQ(s.client.PlayVideo(0, 1, "clip"), -6527002);
    s.fake.SendEvent(0x9A, std::string(1, '\xB6'));
    EXPECT_TRUE(eventually([&] { return s.client.GetSenderCount() == 2; }));
}

TEST(LegacyCmdClient, UnansweredPlayVideoStopsTheVideoAndRestoresTheStatus)
{
    Session s(36, 20); // 35 s answer time-out lasts 1.75 s
    s.Ready();
    s.fake.SetNoAnswer(0xA0);
    EXPECT_EQ(s.client.PlayVideo(0, 1, "clip"), -6528101);
    EXPECT_EQ(s.client.GetStatus(), CmdClient::STATUS_IDLE);
    FakeLegacyReceiver::Frame stop;
    ASSERT_TRUE(s.fake.WaitFrame(0xA2, 2000, &stop));
    // The stop after a failed play carries the name, then a trailing 32-bit 1.
    EXPECT_EQ(stop.body,
              std::string("\x00\x04\x00"
                          "clip"
                          "\x01\x00\x00\x00",
                          11));
    EXPECT_NE(std::string(s.client.GetErrorMessage()).find("PlayVideo command failed"), std::string::npos);
}

} // namespace

TEST(LegacyCmdClient, NameAndValueFieldsCarryAllTheirBytes)
{
    Session s(73);
    s.Ready();
    const std::string name("ab\0cd\x01\xFF", 7);
    const std::string value("\0\0v\0w", 5);
    char nameField[32] = {};
    char valueField[32] = {};
    std::memcpy(nameField, name.data(), name.size());
    std::memcpy(valueField, value.data(), value.size());
    nameField[31] = 'z';
    valueField[31] = 'y';
    EXPECT_GE(s.client.ChangeValue(nameField, valueField, 10), 0);
    FakeLegacyReceiver::Frame change;
    ASSERT_TRUE(s.fake.WaitFrame(0x96, 2000, &change));
    // Both fields go out whole, 32 bytes each, including the bytes after an embedded zero and the
    // last byte.
    EXPECT_EQ(change.body, std::string(nameField, 32) + std::string(valueField, 32));

    std::string got;
    EXPECT_EQ(s.client.GetValue(nameField, got, 10), 0);
    FakeLegacyReceiver::Frame get;
    ASSERT_TRUE(s.fake.WaitFrame(0x98, 2000, &get));
    EXPECT_EQ(get.body, std::string(nameField, 32));
}

// Muted during a video: the sound comes back before the volume request,
// which goes out unless the toggle request itself failed.
TEST(LegacyCmdClient, VolumeWhileMutedUnmutesFirst)
{
    struct Case
    {
        const char* what;
        const char* toggleAnswer; // null: the receiver never answers
        int result;
        size_t volumeRequests;
        int soundOnAfter;
    };
    // Each case gives the answer to the sound toggle, the expected result, how many 0xA8 frames go
    // out and the mute state after.
    const Case cases[] = {
        {"granted", "\x01", 1, 2, 1},
        {"refused by the receiver", "\x00", 0, 2, 0},
        {"never answered", nullptr, -6528101, 1, 0},
    };
    int host = 74;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(host++, 20); // the 10 s answer time-out lasts 0.5 s
        s.Ready();
        ASSERT_EQ(s.client.MuteUnmuteVolume(), 0) << "muted while no video plays";
        s.client.SetStatus(CmdClient::STATUS_VIDEO_PLAY);
        if (c.toggleAnswer)
            s.fake.SetAnswer(0xA8, std::string(c.toggleAnswer, 1));
        else
            s.fake.SetNoAnswer(0xA8);
        EXPECT_EQ(s.client.SetVideoVol(50), c.result);
        FakeLegacyReceiver::Frame toggle;
        ASSERT_TRUE(s.fake.WaitFrame(0xA8, 2000, &toggle));
        // The toggle is the first 0xA8 frame and carries 0xFF; the volume request is the second
        // and carries 50 (0x32).
        EXPECT_EQ(toggle.body, std::string(1, '\xFF'));
        if (c.volumeRequests == 2) {
            FakeLegacyReceiver::Frame volume;
            ASSERT_TRUE(s.fake.WaitFrame(0xA8, 2000, &volume, 1));
            EXPECT_EQ(volume.body, std::string(1, '\x32'));
        }
        // When the toggle gets no answer, the volume request never goes out.
        EXPECT_EQ(s.CountFrames(0xA8), static_cast<int>(c.volumeRequests));
        EXPECT_EQ(s.client.GetMuteState(), c.soundOnAfter);
    }
}

// Call lines at INFO, lines about the answer at DEBUG.
TEST(LegacyCmdClient, RequestLinesUseTheirLevels)
{
    CapturingLogger logger;
    // A null path captures the lines in memory instead of writing a file.
    ASSERT_EQ(logger.Open(nullptr, LOGLEVEL_VERBOSE, false), 0);
    {
        Session s(77);
        s.client.SetLogger(&logger);
        s.Ready();
        char field[32] = "k";
        s.client.ChangeValue(field, field, 10);
        s.client.GetSenderCount();
        s.client.CloseConnect();
    }
    const std::vector<std::string> lines = logger.Lines();
    struct Expect
    {
        const char* start;
        const char* tag;
    };
    const Expect expected[] = {
        {"ConnectToDeviceThruIP [", "INFO  "}, {"DevAnnounce FakeRx", "DEBUG "},
        {"partial encryption ", "DEBUG "},     {"GetDeviceCap [", "INFO  "},
        {"ChangeValue 6B00", "INFO  "},        {"ChangeValue RET ", "DEBUG "},
        {"GetSenderCount [", "INFO  "},        {"GetSenderCount SCNT_RET ", "DEBUG "},
    };
    for (const Expect& e : expected) {
        // Each line is found by the text after "| ", and the level tag must come directly before
        // that.
        const std::string text = std::string("| ") + e.start;
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
        ASSERT_NE(line, lines.end()) << e.start;
        EXPECT_NE(line->find(std::string(e.tag) + text), std::string::npos) << *line;
    }
}
