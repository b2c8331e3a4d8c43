#pragma once

#include "FakeLegacyReceiver.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

// Runs `body` on a thread in a network namespace of its own with only its
// loopback up, so the receiver's fixed ports (3268, 1688, the image port)
// belong to this test alone; threads the body starts are there too.
inline void runIsolated(const std::function<void()>& body)
{
    std::thread worker([&] {
        bool isolated = unshare(CLONE_NEWNET) == 0;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        isolated = isolated && fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags |= IFF_UP;
        isolated = isolated && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!isolated) {
            ADD_FAILURE() << "cannot make a network namespace: these tests need root";
            return;
        }
        body();
    });
    worker.join();
}

// The announcement the fake answers to the connect-to-device request, with
// a custom name and login-code flag of the test's choosing.
inline std::string announcementWith(uint16_t version, uint8_t featureBits, const std::string& customName,
                                    uint8_t loginCodeFlag, uint16_t imagePort = 8080)
{
    std::string bytes = FakeLegacyReceiver::AnnouncementBytes(version, featureBits, "FakeRx", imagePort, false);
    std::memset(&bytes[98], 0, 16);
    std::memcpy(&bytes[98], customName.data(), customName.size() < 16 ? customName.size() : 16);
    bytes[97] = static_cast<char>(loginCodeFlag);
    return bytes;
}
