/*
 * Tests SocketChannel with raw POSIX sockets on 127.0.2.x loopback addresses. It covers argument
 * checks before any connect, the choice among several ports, peeking and reading, a connect that
 * hangs until it times out or is cancelled, and a readiness wait interrupted by signals. listenOn
 * builds the servers the channel connects to, and connectTo makes non-blocking clients that fill a
 * listener's accept queue. Results are checked against the channel's return values and error
 * codes.
 */
#include "NativeTestSupport.h"
#include "mirroring/SocketChannel.h"
#include "support/InterruptingSignal.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Reflexon2;

namespace
{
// A listening socket on addr:port; backlog 0 and never accepting when
// `stall` is set, so that once the queue is full further connects hang.
int listenOn(const char* addr, unsigned short port, int backlog = 16)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // SO_REUSEADDR lets the same address and port be bound again right after an earlier test
    // closed it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    // On failure the descriptor is closed and -1 is returned; callers assert a non-negative
    // result.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectTo(const char* addr, unsigned short port)
{
    // Non-blocking, so connect returns at once even when the handshake cannot finish; its result
    // is ignored, and the descriptor is kept only to be closed later.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    return fd;
}
} // namespace

using SocketChannelTest = ShortTimings;

TEST_F(SocketChannelTest, RejectsBadArgumentsBeforeConnecting)
{
    SocketChannel channel;
    // An empty port list and a name instead of an address each fail with their own code, and no
    // socket is left (-1).
    EXPECT_EQ(channel.OpenSocket("127.0.2.10", {}, 1), -6528004);
    EXPECT_EQ(channel.OpenSocket("receiver.example", {1234}, 1), -6528001);
    EXPECT_EQ(channel.GetSocket(), -1);
    char byte;
    // Before a successful open, reading, writing and reconnecting all return the same code, and
    // the readiness check is negative.
    EXPECT_EQ(channel.Read(&byte, 1, 0), -6527004);
    EXPECT_EQ(channel.Write(&byte, 1, 0), -6527004);
    EXPECT_LT(channel.IsChannelReadyToRead(), 0);
    EXPECT_EQ(channel.Reconnect(), -6527004);
}

TEST_F(SocketChannelTest, RefusedPortDoesNotWinOverListeningPort)
{
    int listener = listenOn("127.0.2.11", 1234);
    ASSERT_GE(listener, 0);
    SocketChannel channel;
    // Port 1235 refuses at once; 1234 accepts later in the list.
    ASSERT_EQ(channel.OpenSocket("127.0.2.11", {1235, 1234}, 2), 0);
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    ASSERT_EQ(getpeername(channel.GetSocket(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(ntohs(peer.sin_port), 1234);
    // Opening again on a connected channel is refused with its own code.
    EXPECT_EQ(channel.OpenSocket("127.0.2.11", {1234}, 1), -6528005);

    // Only refusals: fails at once with the host and the port list.
    SocketChannel refused;
    // When every port refuses, the call fails and the message names the host and every port tried,
    // each followed by a space.
    EXPECT_EQ(refused.OpenSocket("127.0.2.11", {1236, 1237}, 5), -6528001);
    EXPECT_NE(std::string(refused.GetErrorMessage()).find("IP:127.0.2.11 Port:1236 1237 "), std::string::npos);
    close(listener);
}

TEST_F(SocketChannelTest, EarlierPortWinsAndPeekKeepsBytes)
{
    int first = listenOn("127.0.2.12", 1234);
    int second = listenOn("127.0.2.12", 1235);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    SocketChannel channel;
    // Both ports listen, and the earlier one in the list must win, which is why accept on first
    // finds the connection.
    ASSERT_EQ(channel.OpenSocket("127.0.2.12", {1234, 1235}, 2), 0);
    int served = accept(first, nullptr, nullptr);
    ASSERT_GE(served, 0);
    ASSERT_EQ(send(served, "rfx2live", 8, 0), 8);

    char peeked[8], read[8];
    // MSG_PEEK is passed through: the bytes stay queued, so the plain read gets the same eight.
    EXPECT_EQ(channel.Read(peeked, 8, MSG_PEEK), 8);
    EXPECT_EQ(channel.Read(read, 8, 0), 8);
    EXPECT_EQ(memcmp(peeked, "rfx2live", 8), 0);
    EXPECT_EQ(memcmp(read, "rfx2live", 8), 0);
    // Consumed once: nothing more within the limit.
    EXPECT_EQ(channel.Read(read, 1, 0, 50), 0);

    close(served);
    // With nothing queued, the limited read returns 0; after the peer closes, it also returns 0
    // within the 1000 limit.
    EXPECT_EQ(channel.Read(read, 1, 0, 1000), 0);
    channel.Disconnect();
    // After Disconnect, Reconnect returns the same code as on a never-opened channel.
    EXPECT_EQ(channel.Reconnect(), -6527004);
    close(first);
    close(second);
}

TEST_F(SocketChannelTest, HangingConnectTimesOutOrIsCancelled)
{
    // With backlog 0 and no accept, the four connects below fill the queue, and the 100 ms pause
    // lets them settle, so the channel's own connect cannot complete.
    int stalled = listenOn("127.0.2.13", 1234, 0);
    ASSERT_GE(stalled, 0);
    // Fill the accept queue so that further connects hang.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(connectTo("127.0.2.13", 1234));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    SocketChannel channel;
    // With a limit of 1, the hanging connect fails with the same code as a refusal.
    EXPECT_EQ(channel.OpenSocket("127.0.2.13", {1234}, 1), -6528001);

    SocketChannel cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled.SetCancelConnect(true);
    });
    const auto start = std::chrono::steady_clock::now();
    // A limit of 30 would outlast the test; SetCancelConnect from another thread after 100 ms must
    // end the attempt, checked against the 10 s bound.
    EXPECT_EQ(cancelled.OpenSocket("127.0.2.13", {1234}, 30), -6528001);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    for (int fd : fillers)
        close(fd);
    close(stalled);
}

namespace
{
// Atomic because the handler runs asynchronously on the waiter thread while the main thread reads
// the count.
std::atomic<int> g_signalsSeen{0};
void countSignal(int)
{
    ++g_signalsSeen;
}
} // namespace

// A signal that interrupts the wait for data (a child process ending, say)
// leaves a quiet connection open: the wait reports "not ready yet", never
// an error that would drop the receiver.
TEST_F(SocketChannelTest, ASignalDuringTheWaitIsNoConnectionError)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // pair[1] stays open and silent, so the channel is connected with nothing to read.
    SocketChannel channel(pair[0]);
    g_signalsSeen = 0;
    const InterruptingSignal catcher(SIGUSR2, countSignal);
    ASSERT_TRUE(catcher.Installed());

    std::atomic<bool> stop{false};
    // worst keeps the lowest value the wait returned; it starts at 1, and any lower value means an
    // error was reported.
    std::atomic<int> worst{1};
    std::thread waiter([&] {
        while (!stop) {
            const int ready = channel.IsChannelReadyToRead();
            if (ready < worst)
                worst = ready;
        }
    });
    const pthread_t target = waiter.native_handle();
    // Signals until enough have landed, most of them inside the wait.
    for (int sent = 0; g_signalsSeen < 20 && sent < 2000 && worst >= 1; ++sent) {
        // Each signal is aimed at the waiter thread so it lands during its wait. The loop stops
        // after 20 handled signals, 2000 sends or the first error, with 5 ms between sends.
        pthread_kill(target, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    waiter.join();
    EXPECT_GE(g_signalsSeen.load(), 20);
    // No wait reported a value below 1, and the channel still counts as connected.
    EXPECT_EQ(worst.load(), 1);
    EXPECT_TRUE(channel.IsConnected(nullptr));
    close(pair[1]);
}
