/*
 * Tests drive a ProtocolBase2 engine over a Unix socket pair: the test writes raw frame bytes on
 * one end and the engine's network thread reads the other. TestEngine registers readers that copy
 * each body into vectors under a mutex, so the test thread can poll them with eventually(). The
 * cases check frame parsing, how a close is reported, request and answer timing, and what a reader
 * may do to its own engine. Each test runs under ShortTimings, whose shortened time-outs make the
 * waits below short.
 */
#include "NativeTestSupport.h"
#include "mirroring/ProtocolBase2.h"
#include "mirroring/SocketChannel.h"

#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

using namespace Reflexon2;

namespace
{
// An engine with prefix "testpfx1" whose code 0x05 carries 4 body bytes and
// whose code 0x06 answers requests with 2 bytes.
class TestEngine : public ProtocolBase2
{
public:
    // A frame is the 8-byte prefix, one code byte, then the body, so a 0x05 frame is 8 + 1 + 4 =
    // 13 bytes.
    TestEngine()
    {
        SetCmdPrefix("testpfx1", 8);
        SetCustCmdPrefix("testlive");
        RegisterCommand(
            0x05,
            [this](std::string& body) {
                body.assign(4, '\0');
                // A body is recorded only when all 4 bytes arrived; the count goes back to the
                // engine either way.
                int n = Read(&body[0], 4, 0);
                if (n == 4) {
                    std::lock_guard<std::mutex> lock(mutex);
                    bodies.push_back(body);
                }
                return n;
            },
            [](char*) { return 0; }, false);
        RegisterCommand(
            0x06,
            [this](std::string& body) {
                body.assign(2, '\0');
                int n = Read(&body[0], 2, 0);
                // Unlike code 0x05, the answer is stored even after a short read.
                std::lock_guard<std::mutex> lock(mutex);
                answers.push_back(body);
                return n;
            },
            [](char*) { return 0; }, false);
    }
    // Stopping here, in the derived destructor, ends the network thread before the mutex and
    // vectors its readers touch are destroyed.
    ~TestEngine() override { StopAndJoin(); }

    // The base handler still runs after the count, so counting does not change the engine's own
    // close handling.
    void OnConnectClose() override
    {
        ++closes;
        ProtocolBase2::OnConnectClose();
    }
    std::vector<std::string> Bodies()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bodies;
    }

    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<std::string> answers;
    std::atomic<int> closes{0};
};

// fds[0] goes to the engine and fds[1] stays with the test; only fds[1] is closed here, and a test
// that closes it earlier sets it to -1 so it is not closed twice.
struct Pair
{
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~Pair()
    {
        if (fds[1] >= 0)
            close(fds[1]);
    }
    void Send(const std::string& bytes)
    {
        // ASSERT_EQ inside this helper aborts only Send, not the calling test.
        ASSERT_EQ(send(fds[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    int fds[2] = {-1, -1};
};
} // namespace

using ProtocolBase2Test = ShortTimings;

// Split literals such as "testpfx1\x05" "abcd" stop the hex escape from taking the following hex
// digits, and the explicit lengths keep the 0x05 code byte.
TEST_F(ProtocolBase2Test, SkipsGarbageAndJoinsSplitPrefixes)
{
    Pair pair;
    TestEngine engine;
    ASSERT_EQ(engine.InitSocket(pair.fds[0], true), 0);
    pair.Send("junk\x01");
    pair.Send(std::string("testpfx1\x05"
                          "abcd",
                          13));
    pair.Send("test");
    // The pause makes the split prefix "test" + "pfx1" likely to arrive in two reads, which the
    // engine must join.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.Send(std::string("pfx1\x05"
                          "efgh",
                          9));
    // A code with no handler is skipped as garbage up to the next prefix.
    pair.Send(std::string("testpfx1\x09"
                          "zzzz",
                          13));
    // A bare "testlive" between frames is expected to produce no body and not to break the frames
    // around it.
    pair.Send(std::string("testlive", 8));
    pair.Send(std::string("testpfx1\x05"
                          "ijkl",
                          13));
    ASSERT_TRUE(eventually([&] { return engine.Bodies().size() == 3; }));
    EXPECT_EQ(engine.Bodies()[0], "abcd");
    EXPECT_EQ(engine.Bodies()[1], "efgh");
    EXPECT_EQ(engine.Bodies()[2], "ijkl");
    EXPECT_TRUE(engine.IsRunning());
}

TEST_F(ProtocolBase2Test, PeerCloseNotifiesOnceAndLocalCloseNever)
{
    {
        Pair pair;
        TestEngine engine;
        ASSERT_EQ(engine.InitSocket(pair.fds[0], false), 0);
        // Closing the peer end is what the engine must report, exactly once, through
        // OnConnectClose.
        close(pair.fds[1]);
        pair.fds[1] = -1;
        ASSERT_TRUE(eventually([&] { return engine.closes == 1; }));
        EXPECT_EQ(engine.GetErrorCode(), -6528002);
        EXPECT_TRUE(eventually([&] { return engine.TryJoinThreads(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(engine.closes, 1);
        EXPECT_FALSE(engine.IsConnected());
    }
    {
        Pair pair;
        TestEngine engine;
        ASSERT_EQ(engine.InitSocket(pair.fds[0], false), 0);
        // While the connection is live its threads cannot be joined yet.
        EXPECT_FALSE(engine.TryJoinThreads());
        engine.CloseConnect();
        EXPECT_TRUE(eventually([&] { return engine.TryJoinThreads(); }));
        EXPECT_EQ(engine.closes, 0);
    }
}

// A request goes out as prefix + code 0x04 + "xy", 11 bytes, and the call then waits for a frame
// with code 0x06.
TEST_F(ProtocolBase2Test, RequestCommandWaitsForItsAnswer)
{
    Pair pair;
    TestEngine engine;
    ASSERT_EQ(engine.InitSocket(pair.fds[0], true), 0);
    // Time-out 0: sent, not waited for.
    EXPECT_EQ(engine.RequestCommand(0x04, 0x06, "Probe", "xy", false, 0), 0);
    std::thread answer([&] {
        char request[11];
        // The first 11 bytes are the unawaited request sent above; only the second read is the
        // request being answered.
        ASSERT_EQ(recv(pair.fds[1], request, sizeof(request), MSG_WAITALL), 11);
        ASSERT_EQ(recv(pair.fds[1], request, sizeof(request), MSG_WAITALL), 11);
        EXPECT_EQ(std::string(request, 11),
                  std::string("testpfx1\x04"
                              "xy",
                              11));
        pair.Send(std::string("testpfx1\x06"
                              "ok",
                              11));
    });
    EXPECT_EQ(engine.RequestCommand(0x04, 0x06, "Probe", "xy", false, 2), 0);
    answer.join();
    // No answer in time.
    EXPECT_EQ(engine.RequestCommand(0x04, 0x06, "Probe", "xy", false, 1), -6528101);
    // 13 is the byte count of prefix + code + "body" (8 + 1 + 4).
    EXPECT_EQ(engine.AckCommand(0x05, "Ack", "body", false), 13);
}

namespace
{
// An engine with inline dispatch whose code 0x07 runs the test's action in
// its reader, as a message's handler that reconnects or destroys the
// connection does.
class ActingEngine : public TestEngine
{
public:
    // Code 0x07 has no body, so its frame is just the 9 bytes of prefix and code.
    explicit ActingEngine(std::function<void(ActingEngine*)> action) : m_action(std::move(action))
    {
        RegisterCommand(
            0x07,
            [this](std::string& body) {
                body.clear();
                ++acted;
                // A copy: the action may destroy this engine and its own.
                const auto action = m_action;
                action(this);
                return 1;
            },
            [](char*) { return 0; }, false);
    }
    // The network thread runs m_action: it ends before m_action goes.
    ~ActingEngine() override { StopAndJoin(); }
    std::atomic<int> acted{0};

private:
    std::function<void(ActingEngine*)> m_action;
};
} // namespace

// A reader may destroy its connection or change its prefixes: the network
// thread holds no lock of the connection while the reader runs.
TEST_F(ProtocolBase2Test, AReaderMayDestroyItsConnectionOrChangeItsPrefixes)
{
    {
        Pair pair;
        std::atomic<bool> destroyed{false};
        // The action deletes the engine from inside its own reader; after that the test touches
        // only the flag, never the engine.
        auto* engine = new ActingEngine([&](ActingEngine* self) {
            delete self;
            destroyed = true;
        });
        ASSERT_EQ(engine->InitSocket(pair.fds[0], true), 0);
        pair.Send(std::string("testpfx1\x07", 9));
        EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
    }
    {
        Pair pair;
        // The reader changes the engine's custom prefix while it runs; the 0x05 frame after it
        // must still be parsed.
        ActingEngine engine([](ActingEngine* self) { self->SetCustCmdPrefix("testping"); });
        ASSERT_EQ(engine.InitSocket(pair.fds[0], true), 0);
        pair.Send(std::string("testpfx1\x07", 9));
        ASSERT_TRUE(eventually([&] { return engine.acted == 1; }));
        pair.Send(std::string("testpfx1\x05"
                              "abcd",
                              13));
        EXPECT_TRUE(eventually([&] { return engine.Bodies().size() == 1; })) << "the network thread goes on";
    }
}
