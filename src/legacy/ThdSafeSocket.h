#pragma once

#include "common/SocketHolder.h"

#include <mutex>
#include <string>

// A TCP socket handle read by one network thread and written by several, on
// the socket holder of every receiver connection (SocketHolder): separate
// send and receive locks, peeked bytes served again, receives bounded in
// time.
//
// send() writes the whole buffer or fails: a half-written frame would leave
// the peer out of step, so on any failure (including the socket's send
// time-out) the connection is shut down and -1 is returned with errno set.
// The descriptor stays owned until close(); the destructor does not close it.
class ThdSafeSocket
{
public:
    ThdSafeSocket();
    explicit ThdSafeSocket(int descriptor);
    ~ThdSafeSocket();

    ThdSafeSocket(const ThdSafeSocket&) = delete;
    ThdSafeSocket& operator=(const ThdSafeSocket&) = delete;

    // Returns the length, or -1 with errno set (the socket is then shut down).
    int send(const char* data, int length, int flags);

    // Receives exactly `length` bytes unless the time limit passes, the peer
    // closes (0), an error occurs (-1) or `keepGoing` turns false; then it
    // returns the count delivered so far. MSG_PEEK keeps the bytes for the
    // next normal receive. The limit also bounds each wait for data, so a
    // silent peer never holds the caller longer than the limit.
    int recv(char* buffer, int length, int flags, bool& keepGoing, int timeLimitMs);
    int recv(char* buffer, int length, int flags, int timeLimitMs);

    // Takes the send lock, then the receive lock, and closes the descriptor.
    int close();
    // Wakes a blocked receive and ends the stream for the peer, without
    // giving up the descriptor. Callable from any thread, takes no lock.
    void shutdown();

    int get() const;
    int release();
    // The clock receive limits run on (the connection's).
    void SetClock(std::shared_ptr<ConnectionClock> clock) { m_holder.SetClock(std::move(clock)); }

    // In-memory peer, for running the receive side without a socket: reads
    // are served from `bytes`, a read beyond them sees the peer closed, and
    // sends are discarded. EndMemoryPeer returns to the descriptor.
    void UseMemoryPeer(std::string bytes);
    void EndMemoryPeer();
    size_t MemoryLeft() const { return m_memoryIn.size() - m_memoryPos; }
    void set(int descriptor);
    ThdSafeSocket& operator=(int descriptor);

private:
    SocketHolder m_holder;
    std::mutex m_memoryLock;
    bool m_memory = false;
    std::string m_memoryIn;
    size_t m_memoryPos = 0;
};
