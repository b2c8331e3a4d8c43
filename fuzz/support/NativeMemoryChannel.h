#pragma once

// A native-generation byte pipe over a fixed run of peer bytes: reads take
// them in order (peeks leave them), the end of the bytes reads as the peer's
// close (as the socket channel reports it), and everything written goes
// nowhere. No socket and no waiting, so a
// connection's threads run through one input as fast as they can.
#include "mirroring/Rfx2Channel.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

class NativeMemoryChannel : public Reflexon2::Rfx2Channel
{
public:
    explicit NativeMemoryChannel(std::string bytes) : m_bytes(std::move(bytes)) { }

    int Connect() override { return 0; }
    int Disconnect() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        return 0;
    }
    int Write(const char*, int len, int) override { return closed() ? -EPIPE : len; }
    long WriteGather(const struct iovec* parts, int count) override
    {
        if (closed())
            return -EPIPE;
        long total = 0;
        for (int i = 0; i < count; ++i)
            total += static_cast<long>(parts[i].iov_len);
        return total;
    }
    int Read(char* buf, int len, int flags) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed || len <= 0)
            return 0;
        // As on a socket whose peer closed: a read the bytes left cannot
        // fill ends with the close (0), taking what was left.
        const size_t left = m_bytes.size() - m_at;
        if (left < static_cast<size_t>(len)) {
            m_at = m_bytes.size();
            return 0;
        }
        std::memcpy(buf, m_bytes.data() + m_at, static_cast<size_t>(len));
        if (!(flags & MSG_PEEK))
            m_at += static_cast<size_t>(len);
        return len;
    }
    int Read(char* buf, int len, int flags, int) override { return Read(buf, len, flags); }
    int Read(char* buf, int len, int flags, const std::atomic<bool>&, int) override { return Read(buf, len, flags); }
    bool IsConnected(struct sockaddr*) override { return !closed(); }
    void Configure() override { }
    // Always ready: at the end of the bytes the next read sees the close.
    int IsChannelReadyToRead() override { return 2; }
    int IsChannelReadyToWrite() override { return closed() ? -EPIPE : 2; }
    int Reconnect() override { return -ECONNREFUSED; }

private:
    bool closed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_closed;
    }

    std::mutex m_lock;
    std::string m_bytes;
    size_t m_at = 0;
    bool m_closed = false;
};
