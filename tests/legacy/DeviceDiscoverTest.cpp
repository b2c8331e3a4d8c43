/*
 * Tests CmdClient::DeviceDiscover with a fake receiver inside a private network namespace, and
 * checks that a reversed port range is refused. The worker thread leaves the host's network,
 * brings loopback up, and binds a second local address from which a helper thread sends junk, a
 * truncated packet, a packet with a corrupted byte and a valid announcement to both ports. The
 * test then expects exactly one result, carrying the sender's address. Without permission for the
 * namespace the test is skipped.
 */
#include "FakeLegacyReceiver.h"
#include "legacy/CmdClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace
{

// Brings the loopback interface of the calling thread's network namespace up.
bool loopbackUp()
{
    // A fresh namespace starts with loopback down; the flags are read first so that setting IFF_UP
    // keeps the others unchanged.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

void sendTo(int fd, const std::string& bytes, unsigned short port)
{
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The probe is a broadcast, so the whole discovery runs on a thread that
// moved into a network namespace of its own: nothing reaches the machine's
// interfaces. Answers come as unicast datagrams from a second local address.
TEST(LegacyDiscover, AnswersAreTakenInOncePerReceiver)
{
    bool namespaced = false;
    int result = 1;
    std::vector<CmdClient::DevAnnounceType> found;
    std::thread worker([&] {
        // unshare moves only this thread; on failure namespaced stays false and the test is
        // skipped after join.
        if (unshare(CLONE_NEWNET) != 0 || !loopbackUp())
            return;
        namespaced = true;
        const int answerer = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from;
        std::memset(&from, 0, sizeof from);
        from.sin_family = AF_INET;
        // The sender's source address is what the test later expects in found[0].address.
        inet_pton(AF_INET, "127.0.1.70", &from.sin_addr);
        ASSERT_EQ(bind(answerer, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        std::thread receiver([&] {
            // The delay lets DeviceDiscover start listening before the answers arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string good = FakeLegacyReceiver::AnnouncementBytes(0x0127, 0xA0, "Lobby", 8080, true);
            sendTo(answerer, std::string(100, 'K'), 21047);
            sendTo(answerer, "PLPS", 21047);
            std::string wrongMagic = good;
            // Changing one byte of a valid announcement gives a packet that must be rejected.
            wrongMagic[3] = 'X';
            sendTo(answerer, wrongMagic, 21047);
            sendTo(answerer, good, 21047);
            // The same valid announcement reaches both ports of the range, so a duplicate must be
            // merged into one entry.
            sendTo(answerer, good, 21048);
        });
        CmdClient client;
        const bool stop = false;
        result = client.DeviceDiscover(found, stop, false, 21047, 21048, 1, false);
        receiver.join();
        ::close(answerer);
    });
    worker.join();
    if (!namespaced)
        GTEST_SKIP() << "no permission for a private network namespace";
    EXPECT_EQ(result, 0);
    ASSERT_EQ(found.size(), 1u) << "duplicates and malformed answers add nothing";
    EXPECT_EQ(found[0].Name(), "Lobby");
    EXPECT_EQ(found[0].imagePort, 8080);
    const unsigned char expected[4] = {127, 0, 1, 70};
    EXPECT_EQ(std::memcmp(found[0].address, expected, 4), 0);
    // The announcement is built with its last argument true, yet the test expects no feature bits
    // for this version.
    EXPECT_EQ(found[0].featureBits, 0) << "version 0x0127 loses its offers";
}

TEST(LegacyDiscover, AnEmptyPortRangeIsRefused)
{
    CmdClient client;
    std::vector<CmdClient::DevAnnounceType> found;
    const bool stop = false;
    // A start port above the end port is refused, and the message quotes the range.
    EXPECT_EQ(client.DeviceDiscover(found, stop, true, 21050, 21049, 1, false), -6528104);
    EXPECT_NE(std::string(client.GetErrorMessage()).find("[21050, 21049]"), std::string::npos);
}

} // namespace
