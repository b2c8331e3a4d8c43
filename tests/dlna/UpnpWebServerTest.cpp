/*
 * Runs ILibWebServer on a ChainRunner chain whose clock reads the fixture's `now`, and talks to
 * the server over raw loopback sockets. The tests check keep-alive ordering, closing requests, a
 * missing Host, virtual directories, HEAD, the idle timeout and refused bodies. onSession gives
 * each session onReceive and a disconnect counter. onReceive logs each target into the global
 * ServerLog and answers "re:" plus the target, unless Hold is set; then it parks the session for
 * the test to answer later. g_log points at the fixture's log from SetUp until the chain has
 * stopped in TearDown.
 */
#include "dlna/upnp/ILibWebServer.h"

#include "support/ChainRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

// What the user of the server saw; the answers it gives are chosen per target.
struct ServerLog
{
    std::mutex Lock;
    std::vector<std::string> Targets;
    std::atomic<int> Disconnects{0};
    // Holds the sessions parked while Hold was set; they are answered later from the chain thread.
    std::vector<ILibWebServer_Session*> Waiting; // requests left unanswered for the test
    // Read and written under Lock in onReceive, but the test changes it from inside an onChain
    // task.
    bool Hold = false;
};

// The routines receive no user pointer for this log, so they reach it through this global.
ServerLog* g_log = nullptr;

void answer(ILibWebServer_Session* session, const std::string& body)
{
    ILibHTTPPacket* reply = ILibCreateEmptyPacket();
    ILibSetVersion(reply, "1.1", 3);
    ILibSetStatusCode(reply, 200, "OK", 2);
    const std::string length = std::to_string(body.size());
    ILibAddHeaderLine(reply, "Content-Length", 14, length.c_str(), static_cast<int>(length.size()));
    // The copy includes the terminating NUL, so Body is a C string while BodyLength leaves the NUL
    // out.
    reply->Body = static_cast<char*>(std::malloc(body.size() + 1));
    std::memcpy(reply->Body, body.c_str(), body.size() + 1);
    reply->BodyLength = static_cast<int>(body.size());
    ILibWebServer_Send(session, reply);
}

void onReceive(ILibWebServer_Session* session, int, ILibHTTPPacket* header, char*, int* consumed, int length, int done)
{
    *consumed = length;
    if (done == 0)
        return;
    const std::string target(header->DirectiveObj, static_cast<size_t>(header->DirectiveObjLength));
    {
        std::lock_guard<std::mutex> lock(g_log->Lock);
        g_log->Targets.push_back(target);
        if (g_log->Hold) {
            g_log->Waiting.push_back(session);
            return;
        }
    }
    // HEAD gets a streamed header and then an empty final body call. The test expects a chunked
    // header with no closing chunk after it.
    if (header->DirectiveLength == 4 && std::strncmp(header->Directive, "HEAD", 4) == 0) {
        ILibWebServer_StreamHeader_Raw(session, 200, "OK", nullptr, ILibAsyncSocket_MemoryOwnership_STATIC);
        ILibWebServer_StreamBody(session, nullptr, 0, ILibAsyncSocket_MemoryOwnership_STATIC, 1);
        return;
    }
    answer(session, "re:" + target);
}

void onDirectory(ILibWebServer_Session* session, ILibHTTPPacket* header, char*, int* consumed, int length, int done,
                 void*)
{
    *consumed = length;
    if (done == 0)
        return;
    const std::string target(header->DirectiveObj, static_cast<size_t>(header->DirectiveObjLength));
    {
        std::lock_guard<std::mutex> lock(g_log->Lock);
        g_log->Targets.push_back("dir:" + target);
    }
    answer(session, "dir");
}

void onSession(ILibWebServer_Session* session, void*)
{
    session->OnReceive = onReceive;
    // The lambda captures nothing, so it converts to the function pointer the session field takes.
    session->OnDisconnect = [](ILibWebServer_Session*) { ++g_log->Disconnects; };
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // On a failed connect the socket is closed and -1 is returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `expected` bytes arrived, the peer closed, or 5 s passed.
std::string readSome(int fd, size_t expected, bool* closed = nullptr)
{
    std::string out;
    char buffer[4096];
    while (out.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts at most 5000 ms. A timeout ends the loop and returns whatever was read
        // so far.
        if (::poll(&p, 1, 5000) != 1)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed != nullptr)
                *closed = true;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

bool peerClosed(int fd)
{
    bool closed = false;
    // Reads up to 1 MiB and reports true only if recv returned 0 or an error before a 5 s wait ran
    // out.
    readSome(fd, 1 << 20, &closed);
    return closed;
}

std::string reply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class WebServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_log = &log;
        runner = std::make_unique<ChainRunner>([this](ILibChain* chain) {
            // The server's timers see only this value, so a test moves time by changing `now`.
            ILibChain_SetClock(chain, [this] { return now.load(); });
            server = ILibWebServer_Create(chain, 5, 0, onSession, nullptr);
        });
        // This empty task returns only after setup has run on the chain, so `server` is set before
        // its port is read.
        runner->onChain([] {});
        port = ILibWebServer_GetPortNumber(server);
    }
    void TearDown() override
    {
        runner.reset();
        g_log = nullptr;
    }

    std::atomic<int64_t> now{5000};
    ServerLog log;
    std::unique_ptr<ChainRunner> runner;
    ILibWebServer* server = nullptr;
    int port = 0;
};

} // namespace

TEST_F(WebServerTest, KeepAliveRequestsAreReadOnlyAfterTheAnswer)
{
    log.Hold = true;
    const int fd = connectTo(port);
    const std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(log.Lock);
        return log.Targets.size() == 1;
    }));
    // One more round trip on the chain gives the server a chance to read /b before the check that
    // it has not.
    runner->onChain([] {});
    {
        std::lock_guard<std::mutex> l(log.Lock);
        EXPECT_EQ(log.Targets, (std::vector<std::string>{"/a"})); // /b waits for /a's answer
    }
    // Hold is cleared before answering /a, so /b, read after that answer, goes through the normal
    // reply path.
    runner->onChain([&] {
        log.Hold = false;
        answer(log.Waiting.at(0), "re:/a");
    });
    EXPECT_EQ(readSome(fd, reply("re:/a").size() + reply("re:/b").size()), reply("re:/a") + reply("re:/b"));
    ::close(fd);
}

TEST_F(WebServerTest, CloseRequestsAndOldVersionsEndTheConnection)
{
    for (const std::string& request : {std::string("GET /c HTTP/1.1\r\nHost: x\r\nConnection: CLOSE\r\n\r\n"),
                                       std::string("GET /c HTTP/1.0\r\n\r\n")}) {
        const int fd = connectTo(port);
        ::send(fd, request.data(), request.size(), 0);
        EXPECT_EQ(readSome(fd, reply("re:/c").size()), reply("re:/c"));
        EXPECT_TRUE(peerClosed(fd)) << request;
        ::close(fd);
    }
}

TEST_F(WebServerTest, MissingHostGetsTheFixedRefusal)
{
    const int fd = connectTo(port);
    const std::string request = "GET /x HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    const std::string expected = "HTTP/1.1 400 Bad Request (Missing Host Field)\r\n\r\n";
    EXPECT_EQ(readSome(fd, expected.size()), expected);
    std::lock_guard<std::mutex> l(log.Lock);
    EXPECT_TRUE(log.Targets.empty());
    ::close(fd);
}

TEST_F(WebServerTest, VirtualDirectoriesTakeTheirPrefixOff)
{
    runner->onChain([&] { ILibWebServer_RegisterVirtualDirectory(server, "media", 5, onDirectory, nullptr); });
    // Registering "media" a second time is expected to return 1.
    EXPECT_EQ(ILibWebServer_RegisterVirtualDirectory(server, "media", 5, onDirectory, nullptr), 1);
    const int fd = connectTo(port);
    const std::string requests =
        "GET /media/clip.mp4 HTTP/1.1\r\nHost: x\r\n\r\nGET /other/x HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, requests.data(), requests.size(), 0);
    readSome(fd, reply("dir").size() + reply("re:/other/x").size());
    std::lock_guard<std::mutex> l(log.Lock);
    // The directory routine is expected to see the target with "/media" taken off; the other path
    // reaches onReceive unchanged.
    EXPECT_EQ(log.Targets, (std::vector<std::string>{"dir:/clip.mp4", "/other/x"}));
    ::close(fd);
}

TEST_F(WebServerTest, HeadAnsweredWithoutTheLastChunk)
{
    const int fd = connectTo(port);
    const std::string request = "HEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    EXPECT_EQ(readSome(fd, head.size() + reply("re:/after").size()), head + reply("re:/after"));
    ::close(fd);
}

TEST_F(WebServerTest, SilentConnectionsCloseAfterTheIdleTime)
{
    const int fd = connectTo(port);
    ASSERT_TRUE(waitFor([&] {
        bool open = false;
        runner->onChain([&] { open = true; });
        return open;
    }));
    runner->onChain([] {});
    // Time is moved to 1 ms short of the idle limit, and the following task lets the chain run its
    // timers at that time.
    now += ILibWebServer_IdleTimeoutMs - 1;
    runner->onChain([] {});
    pollfd p{fd, POLLIN, 0};
    // A poll with zero timeout finds neither data nor a close.
    EXPECT_EQ(::poll(&p, 1, 0), 0); // still open one millisecond before
    now += 1;
    runner->onChain([] {});
    // One more millisecond reaches the limit, and the server is expected to close the connection.
    EXPECT_TRUE(peerClosed(fd));
    ::close(fd);
}

TEST_F(WebServerTest, RefusedBodiesCloseOnlyTheirConnection)
{
    // One body is longer than an int can hold; the other has the invalid chunk size "zz". Each is
    // expected to close its connection.
    const std::string refused[] = {
        "GET /big HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\nabcd",
        "POST /chunks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabcd\r\n",
    };
    int disconnects = 0;
    for (const std::string& request : refused) {
        const int fd = connectTo(port);
        ::send(fd, request.data(), request.size(), 0);
        EXPECT_TRUE(peerClosed(fd)) << request;
        ::close(fd);
        ++disconnects;
        // The loop waits for the server to count this disconnect before it opens the next
        // connection.
        EXPECT_TRUE(waitFor([&] { return log.Disconnects == disconnects; })) << request;
    }
    // A fresh connection afterwards is still expected to be served normally.
    const int fd = connectTo(port);
    const std::string request = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    EXPECT_EQ(readSome(fd, reply("re:/after").size()), reply("re:/after"));
    ::close(fd);
}
