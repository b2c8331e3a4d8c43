/*
 * Runs the UPnP stack's stream, listening and datagram sockets on a chain driven by ChainRunner,
 * with plain blocking POSIX sockets on loopback as the other end. The callbacks write into Record,
 * ServerRecord or DatagramRecord, and the test thread polls these with waitFor. Fields touched
 * from both threads are atomics or guarded by a mutex. Socket calls that must run on the chain
 * thread go through runner.onChain. The cases cover the consumed-bytes protocol of the data
 * routine, buffer growth and its cap, connect failure, copying of caller-owned send data, the
 * server's accept limit and empty datagrams.
 */
#include "dlna/upnp/ILibAsyncServerSocket.h"
#include "dlna/upnp/ILibAsyncSocket.h"
#include "dlna/upnp/ILibAsyncUDPSocket.h"

#include "support/ChainRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// The loopback address in network byte order, the form that sockaddr_in and the ILib calls here
// both take.
uint32_t loopback()
{
    return htonl(INADDR_LOOPBACK);
}

// A plain blocking peer for the socket under test.
struct Listener
{
    int Fd = -1;
    int Port = 0;
    // Binding port 0 lets the kernel choose a free port, which getsockname then reports into Port.
    // The backlog of 4 lets connects complete before accept is called.
    Listener()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = loopback();
        ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(Fd, 4);
        socklen_t length = sizeof addr;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &length);
        Port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(Fd); }
    // Blocks until a peer connects and returns the new descriptor, or -1 on failure.
    int accept() const { return ::accept(Fd, nullptr, nullptr); }
};

// A blocking connect to loopback that returns the connected descriptor, or -1 after closing the
// socket if the connect fails.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = loopback();
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE, and any error or zero return just stops sending.
void sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// What the stream socket's routines saw; `Consume` says how much the data routine takes.
struct Record
{
    // Guards Deliveries, which the data routine appends to on the chain thread while the test
    // thread reads it.
    std::mutex Lock;
    std::vector<std::string> Deliveries;
    std::atomic<int> ConnectResult{1};
    std::atomic<int> Disconnects{0};
    std::atomic<int> Exceeded{0};
    int Consume = -1; // -1 all, otherwise at most this many per call
};

// The data routine records every delivery, including bytes it left unconsumed in earlier calls. It
// then reports how many bytes it consumed, as Consume sets. The user pointer is the Record passed
// to ConnectTo.
void onData(ILibAsyncSocket*, char* buffer, int* consumed, int length, ILibAsyncSocket_OnInterrupt*, void** user, int*)
{
    auto* r = static_cast<Record*>(*user);
    std::lock_guard<std::mutex> lock(r->Lock);
    r->Deliveries.emplace_back(buffer, static_cast<size_t>(length));
    *consumed = r->Consume < 0 ? length : std::min(length, r->Consume);
}

// Stores the connect outcome, which the tests compare with ILibAsyncSocket_CONNECTED or
// ILibAsyncSocket_CONNECT_FAILED.
void onConnect(ILibAsyncSocket*, int connected, void* user)
{
    static_cast<Record*>(user)->ConnectResult = connected;
}

void onDisconnect(ILibAsyncSocket*, void* user)
{
    ++static_cast<Record*>(user)->Disconnects;
}

// Counts calls of the routine registered with SetMaximumBufferSize.
void onExceeded(ILibAsyncSocket*, void* user)
{
    ++static_cast<Record*>(user)->Exceeded;
}

} // namespace

TEST(UpnpAsyncSocket, ConsumptionProtocolKeepsAndRedeliversBytes)
{
    Listener peer;
    Record record;
    // Consuming nothing keeps every byte in the socket's buffer, so the next delivery starts again
    // from those bytes.
    record.Consume = 0;
    ILibAsyncSocket* socket = nullptr;
    ChainRunner runner([&](ILibChain* chain) {
        socket = ILibCreateAsyncSocketModule(chain, 4096, onData, onConnect, onDisconnect, nullptr);
    });
    ASSERT_TRUE(runner.onChain([&] { ILibAsyncSocket_ConnectTo(socket, 0, loopback(), peer.Port, nullptr, &record); }));
    const int fd = peer.accept();
    ASSERT_TRUE(waitFor([&] { return record.ConnectResult.load() == ILibAsyncSocket_CONNECTED; }));

    sendAll(fd, "abc");
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(record.Lock);
        return record.Deliveries.size() == 1;
    }));
    // Changed on the chain thread, where the data routine runs, so its next call sees the new
    // value without a race.
    runner.onChain([&] { record.Consume = 2; });
    sendAll(fd, "def");
    // Old and new bytes come together; consuming 2 at a time calls again at once with the rest.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(record.Lock);
        return record.Deliveries.size() == 4;
    }));
    {
        std::lock_guard<std::mutex> l(record.Lock);
        // Trace: "abc" arrives and none of it is consumed. "def" is appended, so "abcdef" is
        // delivered. Consuming 2 leaves "cdef", then "ef", and the last 2 consumed empty the
        // buffer.
        EXPECT_EQ(record.Deliveries, (std::vector<std::string>{"abc", "abcdef", "cdef", "ef"}));
    }
    ::close(fd);
    // Closing the peer gives one disconnect, after which the socket reports itself free.
    ASSERT_TRUE(waitFor([&] { return record.Disconnects.load() == 1; }));
    EXPECT_EQ(ILibAsyncSocket_IsFree(socket), 1);
}

TEST(UpnpAsyncSocket, BufferGrowsInStepsAndClosesAtItsMaximum)
{
    // 0 skips SetMaximumBufferSize, so the buffer has no cap; 8192 sets a cap below the 10000
    // bytes sent.
    for (int maximum : {0, 8192}) {
        Listener peer;
        Record record;
        // Nothing is consumed, so all 10000 bytes must fit in the buffer at once.
        record.Consume = 0;
        ILibAsyncSocket* socket = nullptr;
        ChainRunner runner([&](ILibChain* chain) {
            socket = ILibCreateAsyncSocketModule(chain, 4096, onData, onConnect, onDisconnect, nullptr);
        });
        runner.onChain([&] {
            if (maximum > 0)
                ILibAsyncSocket_SetMaximumBufferSize(socket, maximum, onExceeded, &record);
            ILibAsyncSocket_ConnectTo(socket, 0, loopback(), peer.Port, nullptr, &record);
        });
        const int fd = peer.accept();
        ASSERT_TRUE(waitFor([&] { return record.ConnectResult.load() == ILibAsyncSocket_CONNECTED; }));
        sendAll(fd, std::string(10000, 'x'));
        if (maximum == 0) {
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard<std::mutex> l(record.Lock);
                // The last delivery holds all 10000 bytes once they are all buffered.
                return !record.Deliveries.empty() && record.Deliveries.back().size() == 10000;
            }));
            int size = 0;
            runner.onChain([&] { size = ILibAsyncSocket_GetBufferSize(socket); });
            // The buffer grows in whole steps of the initial 4096 bytes, and holding 10000 bytes
            // needs at least three of them: 3 × 4096 = 12288.
            EXPECT_EQ(size % 4096, 0);
            EXPECT_GE(size, 4096 * 3);
        } else {
            // Past the cap the socket closes itself, giving one disconnect, one call of the
            // exceeded routine and the close flag set.
            ASSERT_TRUE(waitFor([&] { return record.Disconnects.load() == 1; }));
            EXPECT_EQ(record.Exceeded.load(), 1);
            EXPECT_EQ(ILibAsyncSocket_WasClosedBecauseBufferSizeExceeded(socket), 1);
        }
        ::close(fd);
    }
}

TEST(UpnpAsyncSocket, ConnectFailureAndSendsOnAFreeSocket)
{
    // Binding a listener and then closing it yields a loopback port with nothing listening, so the
    // connect is refused.
    int freePort = 0;
    {
        Listener closed;
        freePort = closed.Port;
    }
    Record record;
    ILibAsyncSocket* socket = nullptr;
    ChainRunner runner([&](ILibChain* chain) {
        socket = ILibCreateAsyncSocketModule(chain, 4096, onData, onConnect, onDisconnect, nullptr);
    });
    runner.onChain([&] { ILibAsyncSocket_ConnectTo(socket, 0, loopback(), freePort, nullptr, &record); });
    // A refused connect is reported through the connect routine and leaves the socket free.
    ASSERT_TRUE(waitFor([&] { return record.ConnectResult.load() == ILibAsyncSocket_CONNECT_FAILED; }));
    EXPECT_EQ(ILibAsyncSocket_IsFree(socket), 1);
    // The buffer is passed with CHAIN ownership and the test makes no further use of it; the send
    // on the free socket returns the closed-socket error.
    char* owned = static_cast<char*>(std::malloc(4));
    EXPECT_EQ(ILibAsyncSocket_Send(socket, owned, 4, ILibAsyncSocket_MemoryOwnership_CHAIN),
              ILibAsyncSocket_SEND_ON_CLOSED_SOCKET_ERROR);
}

TEST(UpnpAsyncSocket, CallerOwnedDataIsCopiedWhenQueued)
{
    Listener peer;
    Record record;
    ILibAsyncSocket* socket = nullptr;
    ChainRunner runner([&](ILibChain* chain) {
        socket = ILibCreateAsyncSocketModule(chain, 4096, onData, onConnect, onDisconnect, nullptr);
    });
    runner.onChain([&] { ILibAsyncSocket_ConnectTo(socket, 0, loopback(), peer.Port, nullptr, &record); });
    const int fd = peer.accept();
    ASSERT_TRUE(waitFor([&] { return record.ConnectResult.load() == ILibAsyncSocket_CONNECTED; }));
    // Far more than the socket buffers take at once: most of it is queued.
    std::string big(8 * 1024 * 1024, 'a');
    const int result =
        ILibAsyncSocket_Send(socket, &big[0], static_cast<int>(big.size()), ILibAsyncSocket_MemoryOwnership_USER);
    // Only part of the data fits into the kernel buffer at once, so the call returns
    // NOT_ALL_DATA_SENT_YET and keeps the rest queued.
    EXPECT_EQ(result, ILibAsyncSocket_NOT_ALL_DATA_SENT_YET);
    std::fill(big.begin(), big.end(), 'b'); // the caller reuses its buffer at once
    // Reading every byte on the peer side shows the queued part came from a copy taken during
    // Send: any 'b' would mean the caller's buffer was read later.
    size_t received = 0;
    bool allA = true;
    char chunk[65536];
    while (received < big.size()) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        for (ssize_t i = 0; i < n; ++i)
            allA = allA && chunk[i] == 'a';
        received += static_cast<size_t>(n);
    }
    EXPECT_TRUE(allA);
    // The queue drains only as the peer reads, so zero pending bytes is checked after the read
    // loop.
    ASSERT_TRUE(waitFor([&] { return ILibAsyncSocket_GetPendingBytesToSend(socket) == 0; }));
    ::close(fd);
}

namespace
{

// Counters bumped by the server routines, which are capture-less lambdas and so reach the record
// through g_server.
struct ServerRecord
{
    std::atomic<int> Connects{0};
    std::atomic<int> Disconnects{0};
};

ServerRecord* g_server = nullptr;

} // namespace

TEST(UpnpAsyncServerSocket, AcceptsOnlyWhileAPoolSocketIsFree)
{
    ServerRecord server;
    g_server = &server;
    ILibAsyncServerSocket* listener = nullptr;
    ChainRunner runner([&](ILibChain* chain) {
        // The data routine consumes every byte it gets, so no data stays buffered.
        listener = ILibCreateAsyncServerSocketModule(
            chain, 1, 0, 4096, [](ILibAsyncServerSocket*, ILibAsyncSocket*, void**) { ++g_server->Connects; },
            [](ILibAsyncServerSocket*, ILibAsyncSocket*, void*) { ++g_server->Disconnects; },
            [](ILibAsyncServerSocket*, ILibAsyncSocket*, char*, int* consumed, int length,
               ILibAsyncServerSocket_OnInterrupt*, void**, int*) { *consumed = length; },
            nullptr, nullptr);
    });
    runner.onChain([] {}); // the listener listens from the first pass on
    const int port = ILibAsyncServerSocket_GetPortNumber(listener);
    // The test expects the listener's port to fall between 50000 and 64999.
    ASSERT_GE(port, 50000);
    ASSERT_LE(port, 64999);
    const int first = connectTo(port);
    ASSERT_TRUE(waitFor([&] { return server.Connects.load() == 1; }));
    const int second = connectTo(port); // completes in the backlog, not accepted yet
    // Two more chain passes give the listener a chance to accept the second peer, which it must
    // not do while the first is still connected.
    runner.onChain([] {});
    runner.onChain([] {});
    EXPECT_EQ(server.Connects.load(), 1);
    ::close(first);
    // Closing the first peer gives one disconnect, and the waiting connect is then accepted.
    ASSERT_TRUE(waitFor([&] { return server.Connects.load() == 2; }));
    EXPECT_EQ(server.Disconnects.load(), 1);
    ::close(second);
    ASSERT_TRUE(waitFor([&] { return server.Disconnects.load() == 2; }));
    // The chain stops before g_server is cleared, so no routine runs against a null pointer.
    runner.stop();
    g_server = nullptr;
}

namespace
{

// Datagrams the UDP socket received, appended on the chain thread and read under Lock by the test
// thread.
struct DatagramRecord
{
    std::mutex Lock;
    std::vector<std::string> Received;
};

} // namespace

TEST(UpnpAsyncUDPSocket, EmptyDatagramsAreIgnoredAndTheSocketStaysOpen)
{
    DatagramRecord record;
    ILibAsyncSocket* socket = nullptr;
    ChainRunner runner([&](ILibChain* chain) {
        // The receive routine copies each payload into the record under its lock.
        socket = ILibAsyncUDPSocket_CreateEx(
            chain, 4096, loopback(), 50000, 65500, 0,
            [](ILibAsyncSocket*, char* buffer, int length, uint32_t, unsigned short, void* user, void*, int*) {
                auto* r = static_cast<DatagramRecord*>(user);
                std::lock_guard<std::mutex> lock(r->Lock);
                r->Received.emplace_back(buffer, static_cast<size_t>(length));
            },
            nullptr, &record);
    });
    ASSERT_NE(socket, nullptr);
    const unsigned short port = ILibAsyncUDPSocket_GetBoundPort(socket);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = loopback();
    to.sin_port = htons(port);
    ::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The empty datagram is sent first, so finding only "hello" once something arrives shows the
    // empty one was skipped, not delivered.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(record.Lock);
        return !record.Received.empty();
    }));
    {
        std::lock_guard<std::mutex> l(record.Lock);
        EXPECT_EQ(record.Received, (std::vector<std::string>{"hello"}));
    }
    // The empty datagram did not close the socket.
    EXPECT_EQ(ILibAsyncSocket_IsFree(socket), 0);

    // Replies go out through the same socket to the given destination.
    sockaddr_in mine{};
    // getsockname reports the local port that the earlier sendto gave fd, and the reply is
    // addressed to that port.
    socklen_t length = sizeof mine;
    ::bind(fd, reinterpret_cast<sockaddr*>(&to), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length);
    char reply[] = "pong";
    // With USER ownership the reply array stays with the caller; the small datagram goes out at
    // once and reports ALL_DATA_SENT.
    EXPECT_EQ(ILibAsyncSocket_SendTo(socket, reply, 4, loopback(), ntohs(mine.sin_port),
                                     ILibAsyncSocket_MemoryOwnership_USER),
              ILibAsyncSocket_ALL_DATA_SENT);
    char buffer[16] = {0};
    // The zeroed buffer makes the four received bytes a terminated string for the comparison.
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 4);
    EXPECT_STREQ(buffer, "pong");
    ::close(fd);
}
