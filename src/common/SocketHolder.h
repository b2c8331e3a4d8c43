#pragma once

#include "common/ConnectionClock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct iovec;

// The connected socket of every receiver connection. Sends and receives are
// serialised by two separate locks, so one send can run while a receive
// waits; bytes read with MSG_PEEK are kept and served again by the next
// receive; every receive is bounded in time and checks its stop condition
// between slices of at most 30 ms; Close first shuts the socket down, so a
// blocked receive ends at once instead of at its time limit. The holder does
// not close its descriptor when destroyed: Close or Release says what
// happens to it.
class SocketHolder
{
public:
    explicit SocketHolder(int fd = -1) : m_fd(fd) { }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;

    int Get() const { return m_fd.load(); }
    // Takes a new descriptor (the old one is closed) and forgets peeked bytes.
    void Set(int fd);
    // Gives the descriptor away without closing it.
    int Release();
    // Shuts down, waits for both locks, closes. 0, or -1 with errno.
    int Close();
    // Wakes a blocked receive and ends the stream for the peer, keeping the
    // descriptor. Takes no lock.
    void Shutdown();

    // The whole buffer or failure: the length, or -errno.
    int SendAll(const char* data, int length, int flags);
    // SendAll that shuts the socket down on failure before another send can
    // follow the partial frame.
    int SendAllOrShutdown(const char* data, int length, int flags);
    // One send call: the count sent, or -errno.
    int SendOnce(const char* data, int length, int flags);
    // Every part, resuming after partial writes: the total, or -errno.
    long SendGather(const struct iovec* parts, int count);

    // Up to `length` bytes within `limitMs`: `length` when all arrived, the
    // count so far when the limit passed or keepGoing turned false, 0 when the
    // peer closed, -errno on an error.
    int Recv(char* buffer, int length, int flags, const std::function<bool()>& keepGoing, int limitMs);

    // The clock receive limits are measured on (the connection's).
    void SetClock(std::shared_ptr<ConnectionClock> clock);

private:
    std::atomic<int> m_fd;
    int SendAllLocked(const char* data, int length, int flags);

    std::mutex m_sendLock;
    std::mutex m_recvLock;
    std::string m_peeked;
    std::shared_ptr<ConnectionClock> m_clock = ConnectionClock::Steady();
};
