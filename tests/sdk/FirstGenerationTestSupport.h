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

// A capability record (answer to 0x80) with its own frame buffer w x h and
// largest picture iw x ih; decodes JPEG and H.264, offers sound.
inline std::string capabilityWith(uint16_t w, uint16_t h, uint16_t iw, uint16_t ih)
{
    std::string c;
    for (uint16_t v : {w, h}) {
        c.push_back(static_cast<char>(v >> 8));
        c.push_back(static_cast<char>(v));
    }
    c.push_back(32);
    c.append(3, '\0');
    for (uint16_t v : {iw, ih}) {
        c.push_back(static_cast<char>(v >> 8));
        c.push_back(static_cast<char>(v));
    }
    c += std::string("\x18\xFF\x18\x01\x10\x1E\x01", 7);
    c.append(18, '\0');
    c += std::string("\x64\x32\x00\x00", 4);
    c += std::string("\x02\x04\x07\x09\x01", 5);
    c.append(20, 'E');
    c.append(256, 'B');
    return c;
}
