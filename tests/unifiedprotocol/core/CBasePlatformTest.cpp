/*
 * Tests the platform base's timer list, log and text helpers on a hand-driven clock, the CTimer
 * heap's id numbering, and BoostThread's start and stop rules. The file ends with two protocol
 * engines reaching CONNECTED while a real poll thread drives them. ManualPlatform's clock moves
 * only when a test adds to `now`, so checkTimerElapsed fires exactly what the test has made due.
 * Callback turns timerEvent into a lambda, so a test can count firings or change timers from
 * inside a dispatch. In the last test, one mutex guards each call into the engines and each poll
 * pass, the same way the client layer does.
 */
#include "fixtures/EnginePair.h"

#include "unifiedprotocol/core/BoostThread.h"
#include "unifiedprotocol/core/CBasePlatform.h"
#include "unifiedprotocol/core/CTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace unifiedprotocol;

namespace
{

// A CBasePlatform on a manual clock that keeps its log lines.
class ManualPlatform : public CBasePlatform
{
public:
    // The base reads time only through this lambda, so every test starts at 5000 ms and time
    // advances only by explicit additions to `now`.
    ManualPlatform() : CBasePlatform([this] { return now.load(); }) { }
    // Keeps every log line in order, so a test can compare lines.back() with an exact text,
    // including any trailing newline.
    void logInternal(PLATFORM_LOGLEVEL, std::string text) override { lines.push_back(text); }
    // A fixed wall clock makes getHRTime's text predictable.
    uint64_t wallClockMs() override { return 1700000000123ull; }

    std::atomic<uint64_t> now{5000};
    std::vector<std::string> lines;
};

// Forwards each timerEvent id to a std::function, so a lambda can count firings or unregister its
// own timer.
class Callback : public PlatformEventListener
{
public:
    explicit Callback(std::function<void(int)> f) : f(std::move(f)) { }
    void timerEvent(int id, void*) override { f(id); }
    std::function<void(int)> f;
};

} // namespace

// A single-shot 1 ms timer registered at 5000 is not due at 5000, fires at 5001 and does not fire
// again at 5011. It has already left the list, so unregistering it afterwards only logs the
// unknown-id line.
TEST(CBasePlatform, SingleShotFiresOnceAndIsForgotten)
{
    ManualPlatform platform;
    int fired = 0;
    Callback listener([&](int) { ++fired; });
    const int id = platform.registerTimer(&listener, 1, nullptr, true);
    EXPECT_GT(id, 0);
    platform.checkTimerElapsed();
    EXPECT_EQ(fired, 0);
    platform.now += 1;
    platform.checkTimerElapsed();
    platform.now += 10;
    platform.checkTimerElapsed();
    EXPECT_EQ(fired, 1);
    platform.unregisterTimer(id);
    EXPECT_EQ(platform.lines.back(), "[CBasePlatform::timerEvent] Unknown timer ID " + std::to_string(id) + "\n");
}

// Steps 700 times by 10 ms, from 5000 to 12000, with a 2000 ms repeating timer. It fires at 7000,
// 9000 and 11000, and the next due time of 13000 is past the end, so there are exactly three
// firings. The callback takes no clock time, so each interval is exactly 2000.
TEST(CBasePlatform, RepeatingTimerCountsFromTheEndOfItsCallback)
{
    ManualPlatform platform;
    std::vector<uint64_t> times;
    Callback listener([&](int) { times.push_back(platform.now); });
    platform.registerTimer(&listener, 2000, nullptr, false);
    for (int i = 0; i < 700; ++i) {
        platform.now += 10;
        platform.checkTimerElapsed();
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], 7000u);
    EXPECT_EQ(times[1], 9000u);
}

// The callback stops its own repeating timer and starts a zero-delay single-shot during the same
// dispatch. The new timer must wait for the next pass, and the stopped timer must stay silent even
// after 100 ms more.
TEST(CBasePlatform, CallbacksMayStartAndStopTimers)
{
    ManualPlatform platform;
    int selfFired = 0;
    int otherFired = 0;
    int self = 0;
    Callback other([&](int) { ++otherFired; });
    Callback selfStopping([&](int id) {
        ++selfFired;
        platform.unregisterTimer(id);
        // A zero-delay timer added during a dispatch runs on the next checkTimerElapsed call, not
        // in the current one.
        platform.registerTimer(&other, 0, nullptr, true); // not due in this pass
    });
    self = platform.registerTimer(&selfStopping, 10, nullptr, false);
    platform.now += 10;
    platform.checkTimerElapsed();
    EXPECT_EQ(selfFired, 1);
    EXPECT_EQ(otherFired, 0);
    platform.now += 100;
    platform.checkTimerElapsed();
    EXPECT_EQ(selfFired, 1);
    EXPECT_EQ(otherFired, 1);
    EXPECT_GT(self, 0);
}

TEST(CBasePlatform, TextsAndLongLogLines)
{
    ManualPlatform platform;
    // The text is built from the fixed wallClockMs value above.
    EXPECT_EQ(platform.getHRTime(), "1700000000123 millisconds");
    EXPECT_EQ(platform.getOS(), "Mac");
    const std::string a = platform.getSessionId();
    EXPECT_EQ(a.size(), 32u);
    // Two calls must give different 32-character ids.
    EXPECT_NE(a, platform.getSessionId());
    const std::string big(5000, 'x');
    // A 5000-character argument must come through log formatting whole, not cut to a fixed buffer
    // size.
    platform.log(Platform::PLATFORM_LOG_DEBUG, "[%s]", big.c_str());
    EXPECT_EQ(platform.lines.back(), "[" + big + "]");
}

// Both timers are 5 ms repeating. Killing id 1 and dispatching at 10 leaves one entry in the heap,
// the still-repeating id 2. killAllTimers then resets numbering, so the next id is 1 again.
TEST(CTimer, KillAllResetsIds)
{
    uint64_t now = 0;
    CTimer timer([&] { return now; });
    auto noop = [](void*, void*) {};
    EXPECT_EQ(timer.startTimer(5, noop, nullptr, false), 1);
    EXPECT_EQ(timer.startTimer(5, noop, nullptr, false), 2);
    timer.killTimer(1);
    now = 10;
    timer.dispatchIfElapsed();
    EXPECT_EQ(timer.heapSize(), 1u);
    timer.killAllTimers();
    EXPECT_EQ(timer.startTimer(5, noop, nullptr, false), 1);
}

namespace
{

// Counts how often Run is entered. Run loops until it is told to stop or is told to end by itself.
class CountingThread : public BoostThread
{
public:
    CountingThread() : BoostThread("upTest") { }
    // Joins before the atomic members are destroyed, so Run never touches freed fields.
    ~CountingThread() override { Join(); }
    void Run() override
    {
        ++runs;
        while (!ShouldStop() && !endByItself)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> runs{0};
    std::atomic<bool> endByItself{false};
};

// The client layer's loop in miniature: fire timers, read channels, sleep.
class PollThread : public BoostThread
{
public:
    PollThread(CBasePlatform& platform, std::mutex& calls, std::function<void()> read)
        : BoostThread("upPoll"), platform(platform), calls(calls), read(std::move(read))
    {
    }
    ~PollThread() override { Join(); }
    void Run() override
    {
        // Each pass holds the shared lock while it fires due timers and reads. It sleeps outside
        // the lock, so the test thread can get its turn.
        while (!ShouldStop()) {
            {
                // The client layer's own lock keeps its calls and this loop apart.
                std::lock_guard<std::mutex> lock(calls);
                platform.checkTimerElapsed();
                // The ready-read mutex is held across the read callback, so the platform's reading
                // side and this read do not overlap.
                platform.LockReadyReadMutex();
                read();
                platform.UnlockReadyReadMutex();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    CBasePlatform& platform;
    std::mutex& calls;
    std::function<void()> read;
};

} // namespace

// Start on a thread whose Run has already returned must not run it again, so runs stays at 1.
TEST(BoostThread, StartDoesNotRestartAnEndedThread)
{
    CountingThread thread;
    thread.endByItself = true;
    thread.Start();
    // Waits up to about one second for the first Run to begin.
    for (int i = 0; i < 500 && thread.runs == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Gives Run time to return before the second Start is tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thread.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(thread.runs, 1);
}

// The test plays the server's authentication by hand: it replies to negotiate, then to verify,
// then lets the client connect. Each step is awaited through the poll thread's timers and reads.
TEST(BoostThread, EnginesConnectOnTheRealPollThread)
{
    // Two engines driven from one poll thread with the real platform and timers.
    CBasePlatform platform;
    // The channels are allocated with new because the packet channels take ownership of them.
    auto* clientBytes = new MemoryChannel;
    auto* serverBytes = new MemoryChannel;
    MemoryChannel::pair(*clientBytes, *serverBytes);
    DefaultPacketChannel clientChannel(&platform, clientBytes);
    DefaultPacketChannel serverChannel(&platform, serverBytes);
    RecordingProtocolListener clientEvents;
    RecordingProtocolListener serverEvents;
    PassiveAuthenticationListener serverAuthentication;
    Protocol client(&platform, true);
    Protocol server(&platform, false);
    ProductConfig config;
    // Both ends get the client's full version set, so they always share a version.
    config.supportedProtocols = client.getSupportedVersions();
    client.configure(config);
    server.configure(config);
    client.setEventListener(&clientEvents);
    server.setEventListener(&serverEvents);

    std::mutex calls; // serialises the test's own calls with the poll thread, as the client layer does
    // Each poll pass moves pending bytes between the two memory channels in both directions.
    PollThread poll(platform, calls, [&] { pumpAll(*clientBytes, *serverBytes); });
    {
        std::lock_guard<std::mutex> lock(calls);
        // The server is started and given its authentication listener before the client starts.
        server.start(&serverChannel);
        server.getAuthenticationModule()->setEventListener(&serverAuthentication);
        client.start(&clientChannel);
    }
    // The poll thread starts only after both engines are started and registered.
    poll.Start();
    // Polls the condition under the lock 1000 times, 5 ms apart, about 5 seconds in all. It
    // returns false on timeout, so the ASSERT fails instead of hanging.
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> lock(calls);
                if (done())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    JsonRpcID negotiate;
    {
        std::lock_guard<std::mutex> lock(calls);
        JsonMessage request;
        request.setMessageType(JSONRPC_REQUEST);
        request.setMethod(AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD);
        Json::Value params(Json::objectValue);
        params["boxTypes"].append("null");
        request.setParams(params);
        // The returned id is kept so the server's reply below can answer this exact request.
        negotiate = client.sendRequestMessage(request, nullptr, nullptr, nullptr, 0);
    }
    ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(server) == "AUTHENTICATION_NEGOTIATING"; }));
    {
        std::lock_guard<std::mutex> lock(calls);
        Json::Value box(Json::objectValue);
        box["boxType"] = "null";
        // The reply must name the same box type the request offered.
        EnginePair::reply(server, negotiate, AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD, box);
    }
    ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(client) == "AUTHENTICATION_PERFORMED"; }));
    JsonRpcID verify;
    {
        std::lock_guard<std::mutex> lock(calls);
        JsonMessage request;
        request.setMessageType(JSONRPC_REQUEST);
        request.setMethod(AuthenticationModule::AUTHENTICATION_VERIFY_METHOD);
        verify = client.sendRequestMessage(request, nullptr, nullptr, nullptr, 0);
    }
    ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(server) == "AUTHENTICATION_VERIFYING"; }));
    {
        std::lock_guard<std::mutex> lock(calls);
        EnginePair::reply(server, verify, AuthenticationModule::AUTHENTICATION_VERIFY_METHOD,
                          Json::Value(Json::objectValue));
    }
    ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(client) == "AUTHENTICATION_VERIFIED"; }));
    {
        std::lock_guard<std::mutex> lock(calls);
        client.connect(false, nullptr);
    }
    ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(client) == "CONNECTED"; }));
    // A keep-alive check passes on the real timers.
    const size_t before = clientBytes->written.size();
    // 16 bytes is one empty frame header, the size of a keep-alive packet in the framing tests, so
    // this waits for one keep-alive.
    EXPECT_TRUE(waitFor([&] { return clientBytes->written.size() >= before + 16; }));
    // Stops the loop. The destructor then joins the thread before the engines and channels go
    // away.
    poll.Stop();
}
