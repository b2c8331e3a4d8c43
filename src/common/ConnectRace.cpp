/*
 * Starts a non-blocking TCP connect to each port of one numeric address, then polls the attempts
 * still open in passes until one completes and passes the optional handshake, the time-out runs
 * out, the cancel flag is set or no attempt is left. Sockets sit in a vector indexed like the port
 * list, with -1 marking a dropped attempt, and each pass rebuilds its poll set from it. On success
 * only the winner stays open.
 */
#include "common/ConnectRace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{

// kStaggerMs spaces the connects, kPassMs bounds each poll and the pause after a pass with nothing
// ready, and kAfterFailureMs pauses after a kept attempt's handshake fails.
constexpr int kStaggerMs = 30;
constexpr int kPassMs = 30;
constexpr int kAfterFailureMs = 2;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool cancelled(const ConnectRace::Options& o)
{
    return o.cancel && o.cancel->load();
}

void setBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

} // namespace

std::string ConnectRace::PortList(const std::vector<unsigned short>& ports)
{
    std::string list;
    for (unsigned short p : ports)
        list += std::to_string(p) + " ";
    return list;
}

ConnectRace::Result ConnectRace::Run(const char* host, const std::vector<unsigned short>& ports, const Options& o)
{
    Result result;
    sockaddr_storage address;
    socklen_t addressLength = 0;
    std::memset(&address, 0, sizeof address);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Only literal IPv4 or IPv6 addresses are accepted; a name or a null host yields BadAddress
    // before any socket exists.
    if (host && inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        addressLength = sizeof(sockaddr_in);
    } else if (host && inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        addressLength = sizeof(sockaddr_in6);
    } else {
        result.outcome = Outcome::BadAddress;
        return result;
    }

    std::vector<int> sockets(ports.size(), -1);
    auto closeAllBut = [&sockets](int keep) {
        for (int s : sockets)
            if (s >= 0 && s != keep)
                ::close(s);
    };
    for (size_t i = 0; i < ports.size(); ++i) {
        const int s = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            result.error = errno;
            // Sockets already opened for earlier ports are closed, so this failure leaves no
            // descriptor behind.
            closeAllBut(-1);
            result.outcome = Outcome::SocketError;
            return result;
        }
        sockets[i] = s;
        if (o.configure)
            o.configure(s);
        setBlocking(s, false);
        if (address.ss_family == AF_INET)
            v4->sin_port = htons(ports[i]);
        else
            v6->sin6_port = htons(ports[i]);
        (void)::connect(s, reinterpret_cast<sockaddr*>(&address), addressLength);
        // The connect's return is ignored; its outcome is read through SO_ERROR once poll reports
        // the socket. No pause follows the last port, nor any once cancelled with
        // hurryWhenCancelled.
        if (i + 1 < ports.size() && !(o.hurryWhenCancelled && cancelled(o)))
            sleepMs(kStaggerMs);
    }

    const ConnectionClock& clock = o.clock ? *o.clock : *ConnectionClock::Steady();
    const uint64_t start = clock.NowMs();
    bool handshakeFailed = false;
    int winner = -1;
    // The time-out counts from after the last connect was started; a timeoutMs of 0 or below runs
    // no pass at all, so the result is NoConnection.
    while (winner < 0 && clock.NowMs() - start < static_cast<uint64_t>(std::max(0, o.timeoutMs)) && !cancelled(o)) {
        std::vector<pollfd> fds;
        std::vector<size_t> index;
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (sockets[i] >= 0) {
                fds.push_back(pollfd{sockets[i], POLLOUT, 0});
                index.push_back(i);
            }
        }
        if (fds.empty())
            break;
        const int ready = ::poll(fds.data(), fds.size(), kPassMs);
        if (ready <= 0) {
            sleepMs(kPassMs);
        } else {
            // Ready sockets are examined in port-list order, so when several complete in the same
            // pass the lowest port index wins. The handshake runs while the socket is still
            // non-blocking.
            for (size_t k = 0; k < fds.size() && winner < 0; ++k) {
                if ((fds[k].revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
                    continue;
                int pending = 0;
                socklen_t len = sizeof pending;
                const bool failed = getsockopt(fds[k].fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0 ||
                    (fds[k].revents & (POLLERR | POLLHUP));
                if (!failed && (!o.handshake || o.handshake(fds[k].fd) >= 0)) {
                    winner = fds[k].fd;
                    result.portIndex = index[k];
                    break;
                }
                // A connection whose greeting may still be arriving stays; a
                // refused or broken connect never recovers, so it leaves the
                // race, which ends once no attempt is left.
                if (o.retryFailed && !failed) {
                    handshakeFailed = true;
                    sleepMs(kAfterFailureMs);
                } else {
                    ::close(fds[k].fd);
                    sockets[index[k]] = -1;
                    // With retryFailed off, a refused attempt leaves handshakeFailed false, so a
                    // race in which every port refuses ends as NoConnection; a rejected handshake
                    // sets it.
                    handshakeFailed = handshakeFailed || !failed || o.retryFailed;
                }
            }
        }
    }
    closeAllBut(winner);
    if (winner < 0) {
        result.outcome = handshakeFailed ? Outcome::HandshakeFailed : Outcome::NoConnection;
        return result;
    }
    // Only O_NONBLOCK is cleared; whatever configure set on the socket stays.
    setBlocking(winner, true);
    result.fd = winner;
    result.outcome = Outcome::Connected;
    return result;
}
