// The mirroring tests bind fixed loopback addresses on the receiver's fixed
// port. Several builds of the tree may run them at once on one machine, so
// the test process first moves into a network namespace of its own (with
// only its loopback up) when the system lets it; otherwise it stays in the
// shared one. This runs before main, while the process has one thread.
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
bool bringLoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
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
    int shared = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (shared < 0)
        return false;
    bool isolated = unshare(CLONE_NEWNET) == 0;
    if (isolated && !bringLoopbackUp()) {
        // A namespace without loopback is worse than the shared one.
        setns(shared, CLONE_NEWNET);
        isolated = false;
    }
    close(shared);
    return isolated;
}

const bool g_isolated = isolateNetwork();
} // namespace
