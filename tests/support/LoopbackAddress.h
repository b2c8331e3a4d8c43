#pragma once

// Each test binds its fake receivers on a loopback address of its own, so the
// client's fixed ports never clash between tests that CTest runs at once or
// between build trees on one machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>

// True when nothing on this machine holds any of the ports on the address.
// Without root the privileged ports cannot be probed: only a port in use
// counts against the address.
inline bool loopbackPortsFree(const std::string& address, std::initializer_list<unsigned short> ports)
{
    for (unsigned short port : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EADDRINUSE;
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// The test's address 127.0.<subnet>.<host>; when another run holds one of
// the ports there, the next free address in the range, stepping by 37.
inline std::string loopbackAddress(int subnet, int host, std::initializer_list<unsigned short> ports)
{
    const std::string prefix = "127.0." + std::to_string(subnet) + ".";
    for (int k = 0; k < 254; ++k) {
        const std::string address = prefix + std::to_string((host - 1 + k * 37) % 254 + 1);
        if (loopbackPortsFree(address, ports))
            return address;
    }
    return prefix + std::to_string(host);
}
