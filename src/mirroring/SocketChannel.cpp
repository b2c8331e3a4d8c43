#include "mirroring/SocketChannel.h"
#include "common/ErrorCodes.h"

#include "common/ConnectRace.h"
#include "common/PlatformCompat.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace Reflexon2
{

namespace
{
constexpr int kReadyWaitMs = 30;
constexpr int kReadySleepMs = 2;
constexpr int kConnectPassMs = 30;
constexpr int kReadSliceMs = 30;

const std::atomic<bool>& alwaysGoing()
{
    static const std::atomic<bool> going{true};
    return going;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace

SocketChannel::SocketChannel()
{
    m_channelType = 1;
    signal(SIGPIPE, SIG_IGN);
}

SocketChannel::SocketChannel(int socket) : SocketChannel()
{
    m_fd = socket;
}

SocketChannel::~SocketChannel()
{
    m_host.clear();
    Disconnect();
}

int SocketChannel::CloseLocked()
{
    int fd = m_fd.load();
    if (fd < 0)
        return 0;
    // Wake a read or send blocked on the socket before waiting for its lock.
    shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvLock(m_recvLock);
    m_fd = -1;
    m_peeked.clear();
    return close(fd);
}

int SocketChannel::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_closeLock);
    return CloseLocked();
}

int SocketChannel::ReleaseSocket()
{
    std::lock_guard<std::mutex> lock(m_closeLock);
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvLock(m_recvLock);
    m_peeked.clear();
    return m_fd.exchange(-1);
}

int SocketChannel::Write(const char* data, int len, int flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendLock);
    int fd = m_fd.load();
    if (fd < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    ssize_t n = send(fd, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    return n < 0 ? -errno : static_cast<int>(n);
}

long SocketChannel::WriteGather(const struct iovec* parts, int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendLock);
    int fd = m_fd.load();
    if (fd < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    std::vector<struct iovec> left(parts, parts + count);
    long total = 0;
    size_t first = 0;
    while (first < left.size()) {
        struct msghdr msg {};
        msg.msg_iov = &left[first];
        msg.msg_iovlen = left.size() - first;
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A partial message on the wire cannot be taken back: report it.
            return -errno;
        }
        total += n;
        size_t sent = static_cast<size_t>(n);
        while (first < left.size() && sent >= left[first].iov_len) {
            sent -= left[first].iov_len;
            ++first;
        }
        if (first < left.size()) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + sent;
            left[first].iov_len -= sent;
        }
    }
    return total;
}

int SocketChannel::Read(char* buf, int len, int flags)
{
    return Read(buf, len, flags, alwaysGoing(), NativeTimings::Get().readMs);
}

int SocketChannel::Read(char* buf, int len, int flags, int timeoutMs)
{
    return Read(buf, len, flags, alwaysGoing(), timeoutMs);
}

int SocketChannel::Read(char* buf, int len, int flags, const std::atomic<bool>& keepGoing, int timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    int fd = m_fd.load();
    if (fd < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    if (len <= 0)
        return 0;
    const bool peek = (flags & MSG_PEEK) != 0;
    int got = std::min<int>(len, static_cast<int>(m_peeked.size()));
    memcpy(buf, m_peeked.data(), static_cast<size_t>(got));
    if (!peek)
        m_peeked.erase(0, static_cast<size_t>(got));
    const unsigned long long start = GetTickCount();
    while (got < len) {
        long long remaining = static_cast<long long>(timeoutMs) - static_cast<long long>(GetTickCount() - start);
        if (remaining <= 0 || !keepGoing.load())
            break;
        struct pollfd pfd {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(std::min<long long>(remaining, kReadSliceMs)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (ready == 0)
            continue;
        ssize_t n = recv(fd, buf + got, static_cast<size_t>(len - got), flags & ~MSG_PEEK);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                sleepMs(5);
                continue;
            }
            return -errno;
        }
        if (peek)
            m_peeked.append(buf + got, static_cast<size_t>(n));
        got += static_cast<int>(n);
    }
    return got;
}

bool SocketChannel::IsConnected(struct sockaddr* local)
{
    int fd = m_fd.load();
    struct sockaddr_storage addr {};
    socklen_t addrLen = sizeof(addr);
    if (fd >= 0 && getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &addrLen) == 0) {
        if (local)
            memcpy(local, &addr, addrLen);
        return true;
    }
    RFX_RECORD(ErrorCode::kConnectionLost, "", "");
    return false;
}

void SocketChannel::Configure()
{
    int fd = m_fd.load();
    if (fd >= 0)
        ConfigSocket(fd);
}

void SocketChannel::ConfigSocket(int socket)
{
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_OOBINLINE) failed %d", errno);
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(TCP_NODELAY) failed %d", errno);
    struct timeval tv {};
    tv.tv_sec = m_sndRcvTimeout.load();
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_SNDTIMEO) failed %d", errno);
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_RCVTIMEO) failed %d", errno);
}

int SocketChannel::WaitReady(short events)
{
    int fd = m_fd.load();
    if (fd < 0)
        return -EBADF;
    struct pollfd pfd {fd, events, 0};
    int ready = poll(&pfd, 1, kReadyWaitMs);
    if (ready < 0)
        return -errno;
    if (ready > 0)
        return 2;
    sleepMs(kReadySleepMs);
    return 1;
}

int SocketChannel::IsChannelReadyToRead()
{
    return WaitReady(POLLIN);
}

int SocketChannel::IsChannelReadyToWrite()
{
    return WaitReady(POLLOUT);
}

int SocketChannel::SetSndRcvTimeout(int seconds)
{
    int fd = m_fd.load();
    if (fd < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    m_sndRcvTimeout = seconds;
    struct timeval tv {};
    tv.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return 0;
}

int SocketChannel::Reconnect()
{
    RFX_LOG(LOGLEVEL_DEBUG, "ReConnect %s sock:%d this:%p", m_host.c_str(), m_fd.load(), static_cast<void*>(this));
    if (m_host.empty())
        return RFX_RECORD(ErrorCode::kInitObject, "m_strHost", "");
    if (m_fd.load() < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    Disconnect();
    m_cancelConnect = false;
    std::string host = m_host;
    std::vector<unsigned short> ports = m_ports;
    return OpenSocket(host.c_str(), ports, m_connectTimeout);
}

int SocketChannel::OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds)
{
    // The cancel flag is not cleared here: a cancel issued while the attempts
    // are being started still ends the connect.
    if (m_fd.load() >= 0)
        return RFX_RECORD(ErrorCode::kNetworkThreadBusy, "", "");
    if (ports.empty())
        return RFX_RECORD(ErrorCode::kEmptyPortList, "", "");

    // One race for every connection (ConnectRace): a refused or failed
    // attempt drops out, and the race ends once none is left.
    ConnectRace::Options options;
    options.timeoutMs = timeoutSeconds * 1000;
    options.configure = [this](int fd) { ConfigSocket(fd); };
    options.idle = [] { PeekAllMessage(0); };
    options.cancel = &m_cancelConnect;
    options.hurryWhenCancelled = true;
    const ConnectRace::Result race = ConnectRace::Run(host, ports, options);
    if (race.outcome == ConnectRace::Outcome::BadAddress)
        return RFX_RECORD(ErrorCode::kNoTcpConnection, "", "");
    if (race.outcome == ConnectRace::Outcome::SocketError)
        return RFX_RECORD(-race.error, "", "");
    if (race.outcome != ConnectRace::Outcome::Connected)
        return RFX_RECORD(ErrorCode::kNoTcpConnection, host, ConnectRace::PortList(ports).c_str());
    const int winner = race.fd;
    const size_t winnerIndex = race.portIndex;
    {
        std::lock_guard<std::mutex> lock(m_closeLock);
        m_fd = winner;
        m_peeked.clear();
    }
    RFX_LOG(LOGLEVEL_INFO, "OpenSocket use port# %hu sock:%d this:%p", ports[winnerIndex], winner, static_cast<void*>(this));
    m_host = host;
    m_ports = ports;
    m_connectTimeout = timeoutSeconds;
    return RFX_RECORD_OK();
}

} // namespace Reflexon2
