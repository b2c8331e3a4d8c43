// The legacy client's ports are fixed (389, 515, 8080, ...), so a service or
// another build's test run on this machine holding one of them on any address
// would make the fake receivers fail to bind. When the system lets it, the
// test process moves into a network namespace of its own with only its
// loopback up; otherwise it stays in the shared one and the tests fall back
// to free addresses. This runs before main, while the process has one thread.
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

bool isolateNetwork()
{
    const int shared = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (shared < 0)
        return false;
    bool isolated = unshare(CLONE_NEWNET) == 0;
    if (isolated && !loopbackUp()) {
        // A namespace without loopback is worse than the shared one.
        setns(shared, CLONE_NEWNET);
        isolated = false;
    }
    close(shared);
    return isolated;
}

const bool g_isolated = isolateNetwork();
} // namespace
