// Renderer requests into the local media server, over loopback as a
// renderer sends them: the process's server runs on 127.0.0.1 serving a
// small file to 127.0.0.1; each input is written on a fresh connection,
// which then closes its sending side, and the answer is read to the end.
// "@URL@" in the input stands for the registered file's path (its token
// cannot be guessed), so request lines, headers and byte ranges of the real
// file are reached. Fails on any sanitizer report (the server runs in this
// process) or an answer that is not HTTP.
#include "dlna/playback/LocalMediaServer.h"

#include "support/ScratchPath.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct Server
{
    unsigned short port = 0;
    std::string urlPath;

    Server()
    {
        const std::string file = scratchPath("/tmp", "veylis-fuzz-media", ".mp4");
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            for (int i = 0; i < 3000; ++i)
                std::fputc(i & 0xff, f);
            std::fclose(f);
        }
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            const unsigned short candidate =
                static_cast<unsigned short>(20000 + (getpid() * 7 + attempt * 131) % 30000);
            if (LocalMediaServer::Instance().Init(candidate) == 0)
                port = candidate;
        }
        if (port == 0 || !LocalMediaServer::Instance().Register(file, "127.0.0.1", "127.0.0.1", urlPath))
            std::abort();
    }
};

std::string withUrl(std::string bytes, const std::string& url)
{
    for (size_t at = bytes.find("@URL@"); at != std::string::npos; at = bytes.find("@URL@", at + url.size()))
        bytes.replace(at, 5, url);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server* server = new Server();
    if (size > 16384)
        return 0;
    const std::string request = withUrl(std::string(reinterpret_cast<const char*>(data), size), server->urlPath);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return 0;
    }
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!answer.empty() && answer.compare(0, 5, "HTTP/") != 0)
        std::abort();
    return 0;
}
