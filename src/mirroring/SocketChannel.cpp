/*
 * Carries a channel's bytes over one TCP socket descriptor kept in a SocketHolder. OpenSocket
 * races connects to every listed port through ConnectRace and configures each attempt with
 * ConfigSocket. It stores the winning descriptor under m_closeLock, the same lock Disconnect and
 * ReleaseSocket take, so replacing, closing and handing away the descriptor never interleave.
 * Write, WriteGather and the Read overloads check only that a descriptor is held and then pass
 * straight to the holder. Host, ports and time-out are remembered only after a successful open,
 * and Reconnect replays them.
 */
#include "mirroring/SocketChannel.h"
#include "common/ErrorCodes.h"

#include "common/ConnectRace.h"
#include "common/PlatformCompat.h"
#include "common/ReceiverWait.h"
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
// A readiness wait's longest sleep: a close shuts the socket down, which
// ends the wait at once, so this only bounds how late a thread that lost its
// channel another way notices.
constexpr int kReadyWaitMs = 250;
constexpr int kConnectPassMs = 30;
constexpr int kReadSliceMs = 30;

// Stands in for a cancel flag on the Read overloads that take none: a function-local static that
// stays true, so those reads end only on data, error or time-out.
const std::atomic<bool>& alwaysGoing()
{
    static const std::atomic<bool> going{true};
    return going;
}
} // namespace

SocketChannel::SocketChannel()
{
    m_channelType = 1;
    // Ignoring SIGPIPE makes a write to a peer that has closed fail with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

SocketChannel::SocketChannel(int socket) : SocketChannel()
{
    m_socket.Set(socket);
}

SocketChannel::~SocketChannel()
{
    m_host.clear();
    Disconnect();
}

int SocketChannel::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_closeLock);
    return m_socket.Close();
}

int SocketChannel::ReleaseSocket()
{
    std::lock_guard<std::mutex> lock(m_closeLock);
    return m_socket.Release();
}

int SocketChannel::Write(const char* data, int len, int flags)
{
    if (m_socket.Get() < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    return m_socket.SendOnce(data, len, flags);
}

long SocketChannel::WriteGather(const struct iovec* parts, int count)
{
    if (m_socket.Get() < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    return m_socket.SendGather(parts, count);
}

int SocketChannel::Read(char* buf, int len, int flags)
{
    // Without a given time-out, the read uses the readMs value configured in NativeTimings.
    return Read(buf, len, flags, alwaysGoing(), NativeTimings::Get().readMs);
}

int SocketChannel::Read(char* buf, int len, int flags, int timeoutMs)
{
    return Read(buf, len, flags, alwaysGoing(), timeoutMs);
}

int SocketChannel::Read(char* buf, int len, int flags, const std::atomic<bool>& keepGoing, int timeoutMs)
{
    if (m_socket.Get() < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    return m_socket.Recv(
        buf, len, flags, [&keepGoing] { return keepGoing.load(); }, timeoutMs);
}

bool SocketChannel::IsConnected(struct sockaddr* local)
{
    int fd = m_socket.Get();
    struct sockaddr_storage addr
    {
    };
    socklen_t addrLen = sizeof(addr);
    // The channel counts as connected when the descriptor is open and getsockname succeeds. When
    // local is given it receives addrLen bytes, up to the size of a sockaddr_storage, so the
    // caller's buffer must have that much room.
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
    int fd = m_socket.Get();
    if (fd >= 0)
        ConfigSocket(fd);
}

// A failed option is only logged, so the socket still connects with default settings. TCP_NODELAY
// sends small writes at once. Both time-outs come from m_sndRcvTimeout in whole seconds, so a
// value set by SetSndRcvTimeout also reaches sockets opened later.
void SocketChannel::ConfigSocket(int socket)
{
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_OOBINLINE) failed %d", errno);
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(TCP_NODELAY) failed %d", errno);
    struct timeval tv
    {
    };
    tv.tv_sec = m_sndRcvTimeout.load();
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_SNDTIMEO) failed %d", errno);
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        RFX_LOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_RCVTIMEO) failed %d", errno);
}

int SocketChannel::WaitReady(short events)
{
    int fd = m_socket.Get();
    if (fd < 0)
        return -EBADF;
    struct pollfd pfd
    {
        fd, events, 0
    };
    int ready = poll(&pfd, 1, kReadyWaitMs);
    // A signal to the process is no fault of the connection: not ready yet.
    if (ready < 0 && errno == EINTR)
        return 1;
    if (ready < 0)
        return -errno;
    // POLLHUP and POLLERR also make poll return above zero, so a dead connection reports ready (2)
    // and the following read or write sees the error. 1 means not ready within kReadyWaitMs; a
    // negative value is -errno.
    if (ready > 0)
        return 2;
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
    int fd = m_socket.Get();
    if (fd < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    // Kept so that ConfigSocket applies the same time-outs to a socket opened by a later
    // OpenSocket or Reconnect.
    m_sndRcvTimeout = seconds;
    struct timeval tv
    {
    };
    tv.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return 0;
}

int SocketChannel::Reconnect()
{
    RFX_LOG(LOGLEVEL_DEBUG, "ReConnect %s sock:%d this:%p", m_host.c_str(), m_socket.Get(), static_cast<void*>(this));
    if (m_host.empty())
        return RFX_RECORD(ErrorCode::kInitObject, "m_strHost", "");
    if (m_socket.Get() < 0)
        return RFX_RECORD(ErrorCode::kInitObject, "Invalid m_Socket", "");
    // OpenSocket refuses while a descriptor is held, so the old one is given up first. The cancel
    // flag is then cleared so that a cancel aimed at an earlier connect does not end this one.
    Disconnect();
    m_cancelConnect = false;
    // These are copies because OpenSocket assigns to m_host and m_ports from its arguments, which
    // would otherwise be these same members.
    std::string host = m_host;
    std::vector<unsigned short> ports = m_ports;
    return OpenSocket(host.c_str(), ports, m_connectTimeout);
}

int SocketChannel::OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds)
{
    // The cancel flag is not cleared here: a cancel issued while the attempts
    // are being started still ends the connect.
    if (m_socket.Get() >= 0)
        return RFX_RECORD(ErrorCode::kNetworkThreadBusy, "", "");
    if (ports.empty())
        return RFX_RECORD(ErrorCode::kEmptyPortList, "", "");

    // One race for every connection (ConnectRace): a refused or failed
    // attempt drops out, and the race ends once none is left.
    ConnectRace::Options options;
    // Seconds become milliseconds: the default m_connectTimeout of 10 gives the race 10000 ms.
    options.timeoutMs = timeoutSeconds * 1000;
    options.configure = [this](int fd) { ConfigSocket(fd); };
    ReceiverWait::CheckNotWindowThread("SocketChannel::OpenSocket");
    options.cancel = &m_cancelConnect;
    options.hurryWhenCancelled = true;
    const ConnectRace::Result race = ConnectRace::Run(host, ports, options);
    if (race.outcome == ConnectRace::Outcome::BadAddress)
        return RFX_RECORD(ErrorCode::kNoTcpConnection, "", "");
    // A socket-level failure returns its errno negated, the same form WaitReady uses.
    if (race.outcome == ConnectRace::Outcome::SocketError)
        return RFX_RECORD(-race.error, "", "");
    if (race.outcome != ConnectRace::Outcome::Connected)
        return RFX_RECORD(ErrorCode::kNoTcpConnection, host, ConnectRace::PortList(ports).c_str());
    const int winner = race.fd;
    const size_t winnerIndex = race.portIndex;
    {
        // The descriptor is set under m_closeLock so it cannot interleave with a concurrent
        // Disconnect or ReleaseSocket.
        std::lock_guard<std::mutex> lock(m_closeLock);
        m_socket.Set(winner);
    }
    RFX_LOG(LOGLEVEL_INFO, "OpenSocket use port# %hu sock:%d this:%p", ports[winnerIndex], winner,
            static_cast<void*>(this));
    m_host = host;
    m_ports = ports;
    m_connectTimeout = timeoutSeconds;
    return RFX_RECORD_OK();
}

} // namespace Reflexon2
