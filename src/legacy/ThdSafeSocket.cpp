/*
 * Passes sends and receives through a socket descriptor holder, with a switchable in-memory peer.
 * While memory mode is on, sends report every byte written and go nowhere, and receives copy from
 * a byte buffer instead of the socket. Holder failures arrive as negated errno values and are
 * turned into -1 with errno set.
 */
#include "legacy/ThdSafeSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

ThdSafeSocket::ThdSafeSocket() : m_holder(-1)
{
}

ThdSafeSocket::ThdSafeSocket(int descriptor) : m_holder(descriptor)
{
}

ThdSafeSocket::~ThdSafeSocket() = default;

int ThdSafeSocket::send(const char* data, int length, int flags)
{
    {
        std::lock_guard<std::mutex> lock(m_memoryLock);
        if (m_memory)
            return length;
    }
    // A half-written frame would leave the peer out of step.
    const int n = m_holder.SendAllOrShutdown(data, length, flags);
    if (n < 0) {
        // Turn the negated errno from the holder back into the sockets convention of -1 plus
        // errno.
        errno = -n;
        return -1;
    }
    return n;
}

int ThdSafeSocket::recv(char* buffer, int length, int flags, int timeLimitMs)
{
    bool keepGoing = true;
    // keepGoing stays true here, so only the time limit or the peer ends the wait.
    return recv(buffer, length, flags, keepGoing, timeLimitMs);
}

int ThdSafeSocket::recv(char* buffer, int length, int flags, bool& keepGoing, int timeLimitMs)
{
    if (length <= 0)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_memoryLock);
        if (m_memory) {
            // A peer that sent these bytes and closed: too few left reads as the close.
            if (MemoryLeft() < static_cast<size_t>(length))
                return 0;
            // All or nothing: a short buffer consumes no bytes, so a later shorter read can still
            // take them.
            std::memcpy(buffer, m_memoryIn.data() + m_memoryPos, static_cast<size_t>(length));
            // A peek copies the bytes without advancing, as MSG_PEEK does on a real socket.
            if ((flags & MSG_PEEK) == 0)
                m_memoryPos += static_cast<size_t>(length);
            return length;
        }
    }
    // The lambda captures keepGoing by reference, so each check sees its current value, not the
    // value at the call.
    const int n = m_holder.Recv(
        buffer, length, flags, [&keepGoing] { return keepGoing; }, timeLimitMs);
    if (n < 0) {
        errno = -n;
        return -1;
    }
    return n;
}

int ThdSafeSocket::close()
{
    const int r = m_holder.Close();
    return r;
}

void ThdSafeSocket::shutdown()
{
    m_holder.Shutdown();
}

void ThdSafeSocket::UseMemoryPeer(std::string bytes)
{
    std::lock_guard<std::mutex> lock(m_memoryLock);
    m_memory = true;
    m_memoryIn = std::move(bytes);
    // Reading restarts at the beginning of each newly supplied buffer.
    m_memoryPos = 0;
}

void ThdSafeSocket::EndMemoryPeer()
{
    std::lock_guard<std::mutex> lock(m_memoryLock);
    m_memory = false;
    m_memoryIn.clear();
    m_memoryPos = 0;
}

int ThdSafeSocket::get() const
{
    return m_holder.Get();
}

int ThdSafeSocket::release()
{
    return m_holder.Release();
}

void ThdSafeSocket::set(int descriptor)
{
    m_holder.Set(descriptor);
}

ThdSafeSocket& ThdSafeSocket::operator=(int descriptor)
{
    set(descriptor);
    return *this;
}
