#include "legacy/ThdSafeSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ThdSafeSocket::ThdSafeSocket() : m_descriptor(-1) {}

ThdSafeSocket::ThdSafeSocket(int descriptor) : m_descriptor(descriptor) {}

ThdSafeSocket::~ThdSafeSocket() = default;

int ThdSafeSocket::send(const char* data, int length, int flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_sendLock);
    if (m_memory)
        return length;
    const int fd = m_descriptor.load();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    int done = 0;
    while (done < length) {
        const ssize_t n = ::send(fd, data + done, static_cast<size_t>(length - done),
                                 flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = (n == 0) ? EPIPE : errno;
            ::shutdown(fd, SHUT_RDWR);
            errno = err;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int ThdSafeSocket::recv(char* buffer, int length, int flags, int timeLimitMs)
{
    bool keepGoing = true;
    return recv(buffer, length, flags, keepGoing, timeLimitMs);
}

int ThdSafeSocket::recv(char* buffer, int length, int flags, bool& keepGoing, int timeLimitMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (length <= 0)
        return 0;
    const bool peek = (flags & MSG_PEEK) != 0;
    if (m_memory) {
        // A peer that sent these bytes and closed: too few left reads as the close.
        if (MemoryLeft() < static_cast<size_t>(length))
            return 0;
        std::memcpy(buffer, m_memoryIn.data() + m_memoryPos, static_cast<size_t>(length));
        if (!peek)
            m_memoryPos += static_cast<size_t>(length);
        return length;
    }
    const int buffered = static_cast<int>(m_peekBuffer.size());
    if (buffered >= length) {
        std::memcpy(buffer, m_peekBuffer.data(), static_cast<size_t>(length));
        if (!peek)
            m_peekBuffer.erase(0, static_cast<size_t>(length));
        return length;
    }
    int done = buffered;
    if (buffered > 0) {
        std::memcpy(buffer, m_peekBuffer.data(), static_cast<size_t>(buffered));
        if (!peek)
            m_peekBuffer.clear();
    }
    const int fd = m_descriptor.load();
    const int sysFlags = flags & ~MSG_PEEK;
    const long long start = nowMs();
    for (;;) {
        // Wait no longer than the caller's limit for the next bytes.
        const long long left = timeLimitMs - (nowMs() - start);
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready == 0)
            return done;
        const ssize_t n = ::recv(fd, buffer + done, static_cast<size_t>(length - done), sysFlags);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (n == 0) {
            return 0;
        } else {
            if (peek)
                m_peekBuffer.append(buffer + done, static_cast<size_t>(n));
            done += static_cast<int>(n);
            if (done == length)
                return length;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (nowMs() - start >= timeLimitMs || !keepGoing)
            return done;
    }
}

int ThdSafeSocket::close()
{
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvLock(m_recvLock);
    const int old = m_descriptor.exchange(-1);
    m_peekBuffer.clear();
    if (old < 0)
        return 0;
    return ::close(old);
}

void ThdSafeSocket::shutdown()
{
    const int fd = m_descriptor.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void ThdSafeSocket::UseMemoryPeer(std::string bytes)
{
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvLock(m_recvLock);
    m_memory = true;
    m_memoryIn = std::move(bytes);
    m_memoryPos = 0;
    m_peekBuffer.clear();
}

void ThdSafeSocket::EndMemoryPeer()
{
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvLock(m_recvLock);
    m_memory = false;
    m_memoryIn.clear();
    m_memoryPos = 0;
}

int ThdSafeSocket::get() const
{
    return m_descriptor.load();
}

int ThdSafeSocket::release()
{
    return m_descriptor.exchange(-1);
}

void ThdSafeSocket::set(int descriptor)
{
    close();
    std::lock_guard<std::recursive_mutex> recvLock(m_recvLock);
    m_peekBuffer.clear();
    m_descriptor.store(descriptor);
}

ThdSafeSocket& ThdSafeSocket::operator=(int descriptor)
{
    set(descriptor);
    return *this;
}
