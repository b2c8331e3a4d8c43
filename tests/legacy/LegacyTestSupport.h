#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

// True when nothing on this machine holds any of the ports on the address.
inline bool legacyAddressFree(const std::string& address)
{
    for (unsigned short port : {3268, 389, 515, 1688, 3300, 3301, 8080}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        // Without root the privileged ports cannot be probed; only a port
        // in use counts against the address.
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EADDRINUSE;
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// Each test binds its fake receiver on an address of its own in 127.0.1.x,
// so the client's fixed ports never clash when CTest runs tests in parallel.
// When another run on this machine (another build tree) holds the preferred
// address, the next free one in the range is taken instead.
inline std::string legacyAddress(int host)
{
    for (int k = 0; k < 254; ++k) {
        const std::string address = "127.0.1." + std::to_string((host - 1 + k * 37) % 254 + 1);
        if (legacyAddressFree(address))
            return address;
    }
    return "127.0.1." + std::to_string(host);
}

// Polls a condition for at most timeoutMs.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}
