/*
 * Moves the process into a new network namespace and raises its loopback interface; when raising
 * it fails, the process rejoins the namespace it started in and the call returns false.
 */
#include "support/NetworkIsolation.h"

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
    // The flags are read first so that setting IFF_UP keeps the interface's other flags as they
    // were.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}
} // namespace

bool isolateTestNetwork()
{
    // Opened before unshare, while this path still names the starting namespace, so setns can go
    // back to it.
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
