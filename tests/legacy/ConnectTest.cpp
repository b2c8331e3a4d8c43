/*
 * Tests ProtocolBase::OpenSocket against real loopback listeners: argument errors, a choice among
 * several ports, time-outs read from an injected clock, receivers whose accept queue is full, and
 * cancellation from another thread. Listener builds the receiving side and closes its sockets on
 * destruction, so it must outlive the connect it serves. Each test passes a different index to
 * legacyAddress, which keeps listeners on the same ports apart. Tests using ManualClock run
 * OpenSocket on a second thread and move the clock from the test thread.
 */
#include "LegacyTestSupport.h"

#include "legacy/ProtocolBase.h"
#include "common/ManualClock.h"
#include "common/ScaledClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A listening socket; with fill=true its accept queue is stuffed so that
// further connection attempts are silently dropped (a dead receiver).
struct Listener
{
    // Set to -1 when bind or listen fails, so a caller can see that nothing is listening.
    int fd = -1;
    std::vector<int> fillers;
    Listener(const std::string& address, unsigned short port, bool fill = false)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        // A backlog of zero keeps the accept queue as short as the system allows, so the two
        // filler connections are enough to fill it.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        if (fill) {
            for (int i = 0; i < 2; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                fillers.push_back(c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Listener()
    {
        for (int c : fillers)
            ::close(c);
        if (fd >= 0)
            ::close(fd);
    }
};

// Reports the remote port of a connected socket, which shows which port the engine kept; the
// getpeername result is not checked.
unsigned short peerPort(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(LegacyConnect, ArgumentErrorsAreRefusedAtOnce)
{
    ProtocolBase engine;
    EXPECT_EQ(engine.OpenSocket("receiver.local", {3268}, 1), -1) << "host names are not resolved";
    EXPECT_EQ(engine.OpenSocket("", {3268}, 1), -1);
    // An empty port list gets its own code, different from the one for a bad address.
    EXPECT_EQ(engine.OpenSocket("127.0.1.1", {}, 1), -6528004);
    EXPECT_FALSE(engine.IsConnected());
}

TEST(LegacyConnect, TheListeningPortIsChosenAndTheOthersClosed)
{
    const std::string address = legacyAddress(2);
    Listener second(address, 3301);
    ASSERT_GE(second.fd, 0);
    ProtocolBase engine;
    engine.SetClock(std::make_shared<ScaledClock>(10));
    // Only 3301 has a listener, so the connection must end up on the second port.
    ASSERT_EQ(engine.OpenSocket(address.c_str(), {3300, 3301}, 10), 0);
    EXPECT_EQ(peerPort(engine.GetSocket()), 3301);
    EXPECT_EQ(engine.OpenSocket(address.c_str(), {3301}, 10), -6528005) << "already connected";
    engine.CloseConnect();
}

TEST(LegacyConnect, TheEarlierPortWinsWhenBothAccept)
{
    const std::string address = legacyAddress(3);
    Listener a(address, 3300);
    Listener b(address, 3301);
    ProtocolBase engine;
    ASSERT_EQ(engine.OpenSocket(address.c_str(), {3300, 3301}, 2), 0);
    EXPECT_EQ(peerPort(engine.GetSocket()), 3300);
    engine.CloseConnect();
}

// Every port refused: the race ends at once, long before its time-out (the
// connection's clock never moves), and counts the refusals as a failed handshake.
TEST(LegacyConnect, RefusedPortsFailAtOnceAsAFailedHandshake)
{
    auto clock = std::make_shared<ManualClock>();
    ProtocolBase engine;
    engine.SetClock(clock);
    // 1 means "still running", a value OpenSocket is not expected to return.
    std::atomic<int> result{1};
    std::thread connect([&] { result = engine.OpenSocket(legacyAddress(4).c_str(), {3300, 3301}, 10); });
    const auto start = std::chrono::steady_clock::now();
    while (result == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool endedByItself = result != 1;
    // Moves the clock past the time-out so that a race still waiting ends and join cannot hang;
    // endedByItself was read before this.
    clock->Advance(20000);
    connect.join();
    EXPECT_TRUE(endedByItself) << "the race waited for its time-out";
    EXPECT_EQ(result, -6528006);
    EXPECT_FALSE(engine.IsConnected());
}

// A port still connecting keeps the race going until the time-out on the
// connection's own clock, beside a refused one.
TEST(LegacyConnect, TheRaceTimesOutOnTheConnectionsOwnClock)
{
    const std::string address = legacyAddress(7);
    // Port 3301 accepts nothing because its queue is full, while 3300 has no listener and refuses.
    Listener dead(address, 3301, true);
    auto clock = std::make_shared<ManualClock>();
    ProtocolBase engine;
    engine.SetClock(clock);
    std::atomic<int> result{1};
    const auto start = std::chrono::steady_clock::now();
    std::thread connect([&] { result = engine.OpenSocket(address.c_str(), {3300, 3301}, 10); });
    // Far less real time than the 10 s time-out passes while the clock runs past it.
    while (result == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
        // The result may come only from the manual clock: the loop stops after 8 s of real time,
        // below the 10 s time-out.
        clock->Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    connect.join();
    EXPECT_EQ(result, -6528006) << "the refused port counts as a failed handshake";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(LegacyConnect, ADeadReceiverGivesNoConnectionWithThePortList)
{
    const std::string address = legacyAddress(5);
    // Both queues are full, so neither port refuses; the expected code differs from the
    // all-refused case.
    Listener a(address, 3300, true);
    Listener b(address, 3301, true);
    ProtocolBase engine;
    engine.SetClock(std::make_shared<ScaledClock>(33));
    EXPECT_EQ(engine.OpenSocket(address.c_str(), {3300, 3301}, 10), -6528001);
    const std::string message = engine.GetErrorMessage();
    // The error message must name the address and every port that was tried.
    EXPECT_NE(message.find("IP:" + address + " Port:3300 3301  ["), std::string::npos) << message;
}

TEST(LegacyConnect, CancelEndsAConnectWithinAFewSlices)
{
    const std::string address = legacyAddress(6);
    // With the queue full the connect would wait; only the cancel from the other thread, 100 ms
    // in, should end it well inside 5 s.
    Listener a(address, 3300, true);
    ProtocolBase engine;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.CancelConnecting();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.OpenSocket(address.c_str(), {3300}, 10), -6528001);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    canceller.join();
}

} // namespace
