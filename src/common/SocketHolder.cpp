/*
 * Owns one socket descriptor shared by a sending thread and a receiving thread, each side guarded
 * by its own lock. Sends loop until every byte is out and return negative errno values on failure.
 * Receives poll in short slices and measure their time limit on a ConnectionClock that can be
 * replaced, which lets tests control time-outs. Bytes read with MSG_PEEK are kept in m_peeked and
 * returned first by later reads. Close shuts the socket down before taking both locks, so that a
 * blocked call returns first.
 */
#include "common/SocketHolder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// The longest single poll wait, so keepGoing and the clock are checked at least this often.
constexpr int kSliceMs = 30;
constexpr int kRetryMs = 5;

} // namespace

void SocketHolder::SetClock(std::shared_ptr<ConnectionClock> clock)
{
    std::lock_guard<std::mutex> lock(m_recvLock);
    // Taken under the receive lock because Recv reads m_clock while holding it; a null clock
    // restores the steady clock.
    m_clock = clock ? std::move(clock) : ConnectionClock::Steady();
}

void SocketHolder::Set(int fd)
{
    // Closing first means the old descriptor is not leaked, and its peeked bytes are not served as
    // data from the new one.
    Close();
    std::lock_guard<std::mutex> recvLock(m_recvLock);
    m_peeked.clear();
    m_fd = fd;
}

int SocketHolder::Release()
{
    std::lock_guard<std::mutex> sendLock(m_sendLock);
    std::lock_guard<std::mutex> recvLock(m_recvLock);
    m_peeked.clear();
    // Hands the descriptor out without closing it; from here the caller owns it.
    return m_fd.exchange(-1);
}

int SocketHolder::Close()
{
    const int fd = m_fd.load();
    if (fd < 0)
        return 0;
    // Wake a send or receive blocked on the socket before waiting for its lock.
    ::shutdown(fd, SHUT_RDWR);
    // The send lock is always taken before the receive lock, as in Release, so two callers can
    // never each hold one lock while waiting for the other.
    std::lock_guard<std::mutex> sendLock(m_sendLock);
    std::lock_guard<std::mutex> recvLock(m_recvLock);
    const int old = m_fd.exchange(-1);
    m_peeked.clear();
    return old < 0 ? 0 : ::close(old);
}

void SocketHolder::Shutdown()
{
    const int fd = m_fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int SocketHolder::SendAll(const char* data, int length, int flags)
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    return SendAllLocked(data, length, flags);
}

int SocketHolder::SendAllOrShutdown(const char* data, int length, int flags)
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    const int n = SendAllLocked(data, length, flags);
    // Shutting down after a failed send ends the connection for the receiving side too.
    if (n < 0)
        Shutdown();
    return n;
}

int SocketHolder::SendAllLocked(const char* data, int length, int flags)
{
    const int fd = m_fd.load();
    if (fd < 0)
        return -EBADF;
    int done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE signal.
        const ssize_t n = ::send(fd, data + done, static_cast<size_t>(length - done), flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A send of zero bytes would repeat without end, so it is reported as -EPIPE.
        if (n <= 0)
            return n == 0 ? -EPIPE : -errno;
        done += static_cast<int>(n);
    }
    return done;
}

int SocketHolder::SendOnce(const char* data, int length, int flags)
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    const int fd = m_fd.load();
    if (fd < 0)
        return -EBADF;
    const ssize_t n = ::send(fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    return n < 0 ? -errno : static_cast<int>(n);
}

long SocketHolder::SendGather(const struct iovec* parts, int count)
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    const int fd = m_fd.load();
    if (fd < 0)
        return -EBADF;
    // The caller's array is copied because partial sends move the start and length of its entries.
    std::vector<struct iovec> left(parts, parts + count);
    long total = 0;
    size_t first = 0;
    while (first < left.size()) {
        struct msghdr msg
        {
        };
        msg.msg_iov = &left[first];
        msg.msg_iovlen = left.size() - first;
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A partial message on the wire cannot be taken back: report it.
            return -errno;
        }
        total += n;
        size_t sent = static_cast<size_t>(n);
        // Example: parts of 10, 20 and 30 bytes with 25 sent skip the first part, leaving 15; the
        // second part then starts 15 bytes in with 5 bytes left.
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

int SocketHolder::Recv(char* buffer, int length, int flags, const std::function<bool()>& keepGoing, int limitMs)
{
    std::lock_guard<std::mutex> lock(m_recvLock);
    const int fd = m_fd.load();
    if (fd < 0)
        return -EBADF;
    if (length <= 0)
        return 0;
    const bool peek = (flags & MSG_PEEK) != 0;
    // Bytes kept by an earlier peek are served first; a peek leaves them stored, while a read
    // removes them.
    int got = std::min<int>(length, static_cast<int>(m_peeked.size()));
    std::memcpy(buffer, m_peeked.data(), static_cast<size_t>(got));
    if (!peek)
        m_peeked.erase(0, static_cast<size_t>(got));
    const ConnectionClock& clock = *m_clock;
    const long long start = static_cast<long long>(clock.NowMs());
    while (got < length) {
        // Elapsed time is measured on the connection's clock; with limitMs 100 on the steady
        // clock, each poll waits at most 30 ms until 100 ms have passed.
        const long long remaining = static_cast<long long>(limitMs) - (static_cast<long long>(clock.NowMs()) - start);
        if (remaining <= 0 || (keepGoing && !keepGoing()))
            break;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(remaining, kSliceMs)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (ready == 0)
            continue;
        // MSG_PEEK is removed because a peek here is carried out by storing the bytes in m_peeked,
        // which consumes them from the socket.
        const ssize_t n = ::recv(fd, buffer + got, static_cast<size_t>(length - got), flags & ~MSG_PEEK);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
                continue;
            }
            return -errno;
        }
        if (peek)
            m_peeked.append(buffer + got, static_cast<size_t>(n));
        got += static_cast<int>(n);
    }
    // The result can be shorter than length when the time limit ends or keepGoing returns false.
    return got;
}
