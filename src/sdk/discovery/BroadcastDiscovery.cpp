#include "sdk/discovery/BroadcastDiscovery.h"

#include "common/PlatformCompat.h"
#include "legacy/CmdClient.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "sdk/discovery/DevAnnounceToBaseStationProperty.h"
#include "sdk/discovery/DiscoveryTimings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Reflexon2
{

DiscoveryTimings& DiscoveryTimings::Get()
{
    static DiscoveryTimings timings;
    return timings;
}

void DiscoveryTimings::Reset()
{
    runUs = 5000000;
    probeMs = 500;
}

namespace
{
struct DiscoveryState
{
    // Guards the discovery-thread pointer, which Start, Stop and the
    // watchdog write.
    std::mutex lock;
    std::unique_ptr<std::thread> discovery;
    std::atomic<bool> stop{false};
    std::thread watchdog;
    std::atomic<bool> watchdogRunning{false};
    // Wakes the watchdog's 100 ms sleep when Stop clears watchdogRunning.
    std::mutex watchdogLock;
    std::condition_variable watchdogWake;
};

// Never destroyed statically: a watchdog that ended its discovery on its own
// stays joinable until the next Start or Stop, and the application's Stop at
// shutdown is what ends it.
DiscoveryState& state()
{
    static DiscoveryState* s = new DiscoveryState;
    return *s;
}

struct BoundSocket
{
    int fd;
    unsigned short port;
};

// Closes every socket of the run, whichever way the thread leaves.
class SocketSet
{
public:
    ~SocketSet()
    {
        for (const BoundSocket& s : sockets)
            ::close(s.fd);
    }
    std::vector<BoundSocket> sockets;
};

void openSockets(SocketSet& set)
{
    for (unsigned short port = BroadcastDiscovery::kFirstPort; port <= BroadcastDiscovery::kLastPort; ++port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const int on = 1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            continue;
        }
        set.sockets.push_back({fd, port});
    }
}

// 255.255.255.255 and the broadcast address of every IPv4 interface whose
// name does not begin with "lo".
std::set<uint32_t> broadcastTargets()
{
    std::set<uint32_t> targets{htonl(INADDR_BROADCAST)};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return targets;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr ||
            std::strncmp(i->ifa_name, "lo", 2) == 0)
            continue;
        if ((i->ifa_flags & IFF_BROADCAST) == 0 || i->ifa_broadaddr == nullptr)
            continue;
        targets.insert(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return targets;
}

void probe(const BoundSocket& from, const std::set<uint32_t>& targets)
{
    for (uint32_t target : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(from.port);
        to.sin_addr.s_addr = target;
        // A target that cannot be reached (no route) is simply skipped.
        (void)::sendto(from.fd, "PLPS", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

// Reads one datagram; reports it when it is a new receiver's announcement.
void takeAnswer(const BoundSocket& socket, std::set<uint32_t>& answered, DiscoveryCallback callback, void* context)
{
    char buffer[CmdClient::kAnnounceSize];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC gives the datagram's real length, so a longer answer is not
    // mistaken for a 128-byte one.
    const ssize_t n =
        ::recvfrom(socket.fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 4 && std::memcmp(buffer, "PLPS", 4) == 0)
        return;
    if (n != CmdClient::kAnnounceSize || std::memcmp(buffer, "KSPP", 4) != 0)
        return;
    std::memcpy(buffer + 4, &from.sin_addr.s_addr, 4);
    if (answered.count(from.sin_addr.s_addr) != 0)
        return;
    CmdClient::DevAnnounceType record;
    if (!CmdClient::TakeInAnnounce(buffer, static_cast<size_t>(n), true, from.sin_addr, record))
        return;
    answered.insert(from.sin_addr.s_addr);
    BaseStationProperty receiver;
    DevAnnounceToBaseStationProperty(receiver, record);
    try {
        callback(&receiver, context);
    } catch (...) {
        // The caller's failure must not end the discovery thread.
    }
}
} // namespace

void BroadcastDiscovery::DiscoveryFunc(DiscoveryCallback callback, void* context)
{
    pthread_setname_np(pthread_self(), "rfx-discovery");
    DiscoveryState& s = state();
    SocketSet set;
    openSockets(set);
    if (set.sockets.empty())
        return;
    const std::set<uint32_t> targets = broadcastTargets();
    std::vector<pollfd> polled;
    for (const BoundSocket& socket : set.sockets)
        polled.push_back({socket.fd, POLLIN, 0});
    std::set<uint32_t> answered;
    size_t probeIndex = 0;
    uint64_t lastProbe = 0;
    bool probed = false;
    while (!s.stop.load()) {
        const uint64_t now = GetTickCount();
        if (!probed || now - lastProbe > static_cast<uint64_t>(DiscoveryTimings::Get().probeMs.load())) {
            probe(set.sockets[probeIndex], targets);
            lastProbe = now;
            probed = true;
            probeIndex = (probeIndex + 1) % set.sockets.size();
        }
        for (pollfd& p : polled)
            p.revents = 0;
        const int ready = ::poll(polled.data(), polled.size(), 0);
        if (ready < 0)
            return;
        if (ready == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            continue;
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            if ((polled[i].revents & POLLIN) != 0 && callback != nullptr)
                takeAnswer(set.sockets[i], answered, callback, context);
            else if ((polled[i].revents & POLLIN) != 0) {
                char drop[1];
                (void)::recv(polled[i].fd, drop, sizeof drop, 0);
            }
        }
    }
}

void BroadcastDiscovery::DiscoveryWatchdog()
{
    pthread_setname_np(pthread_self(), "rfx-disc-watch");
    DiscoveryState& s = state();
    const auto start = std::chrono::steady_clock::now();
    const auto runTime = std::chrono::microseconds(DiscoveryTimings::Get().runUs.load());
    std::unique_lock<std::mutex> wait(s.watchdogLock);
    while (s.watchdogRunning.load()) {
        if (std::chrono::steady_clock::now() - start >= runTime) {
            s.watchdogRunning = false;
            wait.unlock();
            s.stop = true;
            std::thread* discovery = nullptr;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                discovery = s.discovery.get();
            }
            // Only the watchdog and Stop join the thread, and Stop waits for
            // the watchdog first.
            if (discovery != nullptr && discovery->joinable())
                discovery->join();
            std::lock_guard<std::mutex> guard(s.lock);
            s.discovery.reset();
            return;
        }
        s.watchdogWake.wait_for(wait, std::chrono::milliseconds(100), [&] { return !s.watchdogRunning.load(); });
    }
}

int BroadcastDiscovery::Start(DiscoveryCallback callback, void* context)
{
    DiscoveryState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.discovery)
            return kAlreadyRunning;
        s.stop = false;
        s.discovery = std::make_unique<std::thread>(&BroadcastDiscovery::DiscoveryFunc, callback, context);
    }
    // A watchdog that ended the previous discovery on its own is done once
    // the pointer is cleared; collect it before starting the next one.
    if (s.watchdog.joinable())
        s.watchdog.join();
    s.watchdogRunning = true;
    s.watchdog = std::thread(&BroadcastDiscovery::DiscoveryWatchdog);
    return 0;
}

void BroadcastDiscovery::Stop()
{
    DiscoveryState& s = state();
    {
        std::lock_guard<std::mutex> wait(s.watchdogLock);
        s.watchdogRunning = false;
    }
    s.watchdogWake.notify_all();
    if (s.watchdog.joinable())
        s.watchdog.join();
    s.stop = true;
    std::unique_ptr<std::thread> discovery;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        discovery = std::move(s.discovery);
    }
    if (discovery && discovery->joinable())
        discovery->join();
}

bool BroadcastDiscovery::IsRunning()
{
    DiscoveryState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.discovery != nullptr;
}

} // namespace Reflexon2
