/*
 * Tests LocalMediaServer directly over real loopback sockets. SetUp writes a 300000-byte patterned
 * file, starts the singleton on port 1041 and registers the file for a serving address and a
 * renderer address, getting back a generated URL path. Fetch makes one connection per request from
 * a chosen source to a chosen destination, so a test can act as the registered renderer, as
 * another peer, or reach the server through another local address. TearDown shuts the singleton
 * down, so each test starts with a fresh server.
 */
#include "common/TempDir.h"
#include "dlna/playback/LocalMediaServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr unsigned short kPort = 1041;

// One request over a fresh connection from `from` to `to`; the whole answer.
std::string Fetch(const std::string& from, const std::string& to, const std::string& target,
                  const std::string& extra = "", const char* method = "GET")
{
    // Returns the raw answer with headers; socket, bind or connect failure gives an empty string,
    // which is how a stopped server shows.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kPort);
    inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        // extra must end in CRLF; "Connection: close" lets the read loop end when the server
        // closes.
        std::string request = std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + to + "\r\n" + extra +
            "Connection: close\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

std::string Body(const std::string& answer)
{
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class DlnaMediaServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        content.resize(300000);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        path = dir.file("clip.mp4");
        // The temporary stream is flushed and closed at the end of the statement, before Register,
        // which refuses a missing file.
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(LocalMediaServer::Instance().Init(kPort), 0);
        ASSERT_TRUE(LocalMediaServer::Instance().Register(path, "127.0.0.1", "127.0.0.2", url));
    }
    void TearDown() override { LocalMediaServer::Instance().Shutdown(); }

    TempDir dir;
    std::string content;
    std::string path;
    std::string url;
};

TEST_F(DlnaMediaServer, ServesTheFileWholeAndByRange)
{
    EXPECT_EQ(url.rfind(".mp4"), url.size() - 4);
    EXPECT_GT(url.size(), 32u);
    std::string whole = Fetch("127.0.0.2", "127.0.0.1", url);
    EXPECT_EQ(whole.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << whole.substr(0, 200);
    EXPECT_NE(whole.find("Content-Type: video/mp4\r\n"), std::string::npos);
    EXPECT_NE(whole.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_TRUE(Body(whole) == content);

    struct Row
    {
        const char* range;
        size_t first;
        size_t length;
    };
    // The ranges are a closed range, one open to the end, the suffix "-5" for bytes 299995 to
    // 299999, and an end past the file that is clipped to 299999, giving 200000 bytes.
    const Row rows[] = {{"bytes=10-19", 10, 10},
                        {"bytes=299990-", 299990, 10},
                        {"bytes=-5", 299995, 5},
                        {"bytes=100000-999999", 100000, 200000}};
    for (const Row& row : rows) {
        std::string part = Fetch("127.0.0.2", "127.0.0.1", url, std::string("Range: ") + row.range + "\r\n");
        EXPECT_EQ(part.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << row.range;
        EXPECT_TRUE(Body(part) == content.substr(row.first, row.length)) << row.range;
    }
    // A start equal to the file size is one past the last byte and gets 416.
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.1", url, "Range: bytes=300000-\r\n").rfind("HTTP/1.1 416", 0), 0u);
    // HEAD reports the whole file's length but sends no body.
    std::string head = Fetch("127.0.0.2", "127.0.0.1", url, "", "HEAD");
    EXPECT_NE(head.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(Body(head), "");
}

TEST_F(DlnaMediaServer, RefusesOtherPeersPathsAndAddresses)
{
    // A peer other than the registered renderer gets 403, and so does the renderer when it
    // connects through another local address.
    EXPECT_EQ(Fetch("127.0.0.3", "127.0.0.1", url).rfind("HTTP/1.1 403", 0), 0u);
    // The renderer, but on a local address that does not face it.
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.4", url).rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.1", "/clip.mp4").rfind("HTTP/1.1 404", 0), 0u);
    std::string guessed = url;
    // Toggling the first character after "/" gives a path that was never issued, which gets 404
    // like an unknown name.
    guessed[1] = guessed[1] == 'a' ? 'b' : 'a';
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.1", guessed).rfind("HTTP/1.1 404", 0), 0u);
    // Only GET and HEAD are served; POST gets 405.
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.1", url, "", "POST").rfind("HTTP/1.1 405", 0), 0u);
}

// Two renderers play at once, each from its own registration; the server
// stops only when the last registration is withdrawn.
TEST_F(DlnaMediaServer, EachRendererHasItsOwnFileAndTheLastStopsTheServer)
{
    std::string second = dir.file("song.wav");
    std::ofstream(second, std::ios::binary) << "RIFF";
    std::string secondUrl;
    ASSERT_TRUE(LocalMediaServer::Instance().Register(second, "127.0.0.1", "127.0.0.3", secondUrl));
    EXPECT_NE(secondUrl, url);
    EXPECT_TRUE(Body(Fetch("127.0.0.2", "127.0.0.1", url)) == content);
    std::string answer = Fetch("127.0.0.3", "127.0.0.1", secondUrl);
    // The Content-Type follows the file's extension, here .wav.
    EXPECT_NE(answer.find("Content-Type: audio/wav\r\n"), std::string::npos);
    EXPECT_EQ(Body(answer), "RIFF");
    // Neither renderer gets the other's file.
    EXPECT_EQ(Fetch("127.0.0.3", "127.0.0.1", url).rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.1", secondUrl).rfind("HTTP/1.1 404", 0), 0u);

    // Withdrawing succeeds once; a repeat for the same URL returns false.
    EXPECT_TRUE(LocalMediaServer::Instance().DeregisterByURL(url));
    EXPECT_FALSE(LocalMediaServer::Instance().DeregisterByURL(url));
    // The first renderer's playback is over: the second still plays.
    EXPECT_FALSE(LocalMediaServer::Instance().StopWhenUnused());
    EXPECT_EQ(Fetch("127.0.0.2", "127.0.0.1", url).rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(Body(Fetch("127.0.0.3", "127.0.0.1", secondUrl)), "RIFF");
    EXPECT_FALSE(LocalMediaServer::Instance().Register(dir.file("missing.mp4"), "127.0.0.1", "127.0.0.2", url));

    EXPECT_TRUE(LocalMediaServer::Instance().DeregisterByURL(secondUrl));
    // Once the last registration is gone, StopWhenUnused stops the server, and a fetch then fails
    // to connect and returns an empty string.
    EXPECT_TRUE(LocalMediaServer::Instance().StopWhenUnused());
    EXPECT_FALSE(LocalMediaServer::Instance().IsRunning());
    EXPECT_EQ(Fetch("127.0.0.3", "127.0.0.1", secondUrl), "");
}

} // namespace
