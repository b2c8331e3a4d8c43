#pragma once

// Each test binds its fake receivers on a loopback address of its own, so the
// client's fixed ports never clash between tests that CTest runs at once or
// between build trees on one machine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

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

// Holds the address for this process until it exits, through a lock on a
// file of its own: two tests that CTest starts at once may both find the
// ports free before either has bound them. The descriptor is closed on exec,
// so a program a test starts does not keep the lock after the test.
inline bool reserveLoopbackAddress(const std::string& address)
{
    const std::string dir = "/tmp/veylis-loopback-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    const int fd = ::open((dir + "/" + address).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true; // nowhere to keep the lock: the port check alone decides
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true; // left open: the lock ends with the process
    ::close(fd);
    return false;
}

// The test's address 127.0.<subnet>.<host>; when another run holds it or one
// of the ports there, the next free address in the range, stepping by 37.
// Asked again for the same host, the process gets the same address back.
inline std::string loopbackAddress(int subnet, int host, std::initializer_list<unsigned short> ports)
{
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::string> taken;
    std::lock_guard<std::mutex> guard(lock);
    const auto known = taken.find({subnet, host});
    if (known != taken.end())
        return known->second;
    const std::string prefix = "127.0." + std::to_string(subnet) + ".";
    for (int k = 0; k < 254; ++k) {
        const std::string address = prefix + std::to_string((host - 1 + k * 37) % 254 + 1);
        const bool ours = std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return t.second == address; });
        if (ours || !loopbackPortsFree(address, ports) || !reserveLoopbackAddress(address))
            continue;
        taken[{subnet, host}] = address;
        return address;
    }
    return prefix + std::to_string(host);
}
