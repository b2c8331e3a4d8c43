/*
 * Tests ThdSafeSocket on one end of a Unix stream socketpair while the test reads and writes the
 * other end directly. The tests cover a peek that leaves bytes for the next receive, a receive
 * that returns what arrived when its time limit ends, a send that writes everything or fails after
 * the peer closes, and release, which hands the descriptor back without closing it.
 */
#include "legacy/ThdSafeSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{

// If socketpair fails, both ends stay -1.
struct SocketPair
{
    int ours = -1;
    int peer = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    // Only peer is closed here. ours is closed through the ThdSafeSocket, or by the test itself
    // after release.
    ~SocketPair()
    {
        if (peer >= 0)
            ::close(peer);
    }
};

TEST(ThdSafeSocket, PeekKeepsBytesForTheNextReceive)
{
    SocketPair pair;
    ThdSafeSocket socket(pair.ours);
    ASSERT_EQ(::write(pair.peer, "ABCDEFGHrest", 12), 12);
    char first[8];
    char second[8];
    // MSG_PEEK leaves the eight bytes queued, so the plain receive that follows returns the same
    // ABCDEFGH.
    ASSERT_EQ(socket.recv(first, 8, MSG_PEEK, 1000), 8);
    ASSERT_EQ(socket.recv(second, 8, 0, 1000), 8);
    EXPECT_EQ(std::string(first, 8), "ABCDEFGH");
    EXPECT_EQ(std::string(second, 8), "ABCDEFGH");
    char rest[4];
    ASSERT_EQ(socket.recv(rest, 4, 0, 1000), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");
    socket.close();
}

TEST(ThdSafeSocket, ReceiveReturnsWhatArrivedWhenItsTimeRunsOut)
{
    SocketPair pair;
    ThdSafeSocket socket(pair.ours);
    ASSERT_EQ(::write(pair.peer, std::string(40, 'x').data(), 40), 40);
    char buffer[100];
    const auto start = std::chrono::steady_clock::now();
    // The limit is 200 ms and only 40 of the 100 requested bytes were written, so the call returns
    // 40 rather than waiting for the rest.
    EXPECT_EQ(socket.recv(buffer, 100, 0, 200), 40);
    // Bounded by the caller's limit, not by the socket's own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(pair.peer);
    // Set to -1 so that SocketPair's destructor does not close the descriptor a second time.
    pair.peer = -1;
    EXPECT_EQ(socket.recv(buffer, 10, 0, 200), 0) << "peer closed";
    socket.close();
}

TEST(ThdSafeSocket, SendWritesEverythingOrShutsTheConnectionDown)
{
    SocketPair pair;
    ThdSafeSocket socket(pair.ours);
    const std::string big(4 * 1024 * 1024, 'z');
    std::string received;
    // The peer is drained on another thread while send runs, because the socket buffer fills
    // before 4 MiB has been written.
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < big.size()) {
            const ssize_t n = ::read(pair.peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(socket.send(big.data(), static_cast<int>(big.size()), 0), static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(received.size(), big.size());

    ::close(pair.peer);
    pair.peer = -1;
    // The peer end is closed, so the send fails with -1 and sets errno. close still returns 0
    // afterwards and leaves get() at -1.
    EXPECT_EQ(socket.send("abc", 3, 0), -1);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(socket.close(), 0);
    EXPECT_EQ(socket.get(), -1);
}

TEST(ThdSafeSocket, ReleaseForgetsWithoutClosing)
{
    SocketPair pair;
    ThdSafeSocket socket(pair.ours);
    // release hands back the same descriptor and forgets it. The write that follows succeeds,
    // which shows the descriptor was not closed.
    const int fd = socket.release();
    EXPECT_EQ(fd, pair.ours);
    EXPECT_EQ(socket.get(), -1);
    EXPECT_EQ(::write(fd, "x", 1), 1) << "descriptor still open";
    ::close(fd);
}

} // namespace
