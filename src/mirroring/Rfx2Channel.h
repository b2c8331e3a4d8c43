#pragma once

#include "common/KSErrorHandler.h"

#include <atomic>

struct sockaddr;
struct iovec;

namespace Reflexon2
{

// The byte pipe under one native-generation connection. Failures of sends,
// reads and readiness waits come back as results (negative errno); only a
// missing descriptor is recorded here.
class Rfx2Channel : public KSErrorHandler
{
public:
    Rfx2Channel() = default;
    ~Rfx2Channel() override = default;

    virtual int Connect() = 0;
    virtual int Disconnect() = 0;
    // One send; returns the bytes sent or a negative errno.
    virtual int Write(const char* data, int len, int flags) = 0;
    // Sends all parts as one message, completing partial sends; returns the
    // total or a negative errno. Used for a header plus payload.
    virtual long WriteGather(const struct iovec* parts, int count) = 0;
    // Reads until len bytes came, the peer closed (0) or the time passed
    // (the count so far). Flag 2 peeks: the bytes stay for the next read.
    virtual int Read(char* buf, int len, int flags) = 0;
    virtual int Read(char* buf, int len, int flags, int timeoutMs) = 0;
    // As above; clearing keepGoing from another thread ends the read early.
    virtual int Read(char* buf, int len, int flags, const std::atomic<bool>& keepGoing, int timeoutMs) = 0;
    virtual int GetChannelType() { return m_channelType; }
    virtual bool IsConnected(struct sockaddr* local) = 0;
    virtual void Configure() = 0;
    // 2 ready, 1 not within 30 ms (after a further 2 ms pause), negative errno.
    virtual int IsChannelReadyToRead() = 0;
    virtual int IsChannelReadyToWrite() = 0;
    virtual int Reconnect() = 0;
    // Seconds; applied to the socket as send and receive time-out.
    virtual int SetSndRcvTimeout(int seconds)
    {
        m_sndRcvTimeout = seconds;
        return 0;
    }
    virtual int GetSndRcvTimeout() { return m_sndRcvTimeout; }
    virtual void SetCancelConnect(bool cancel) { m_cancelConnect = cancel; }

protected:
    int m_channelType = 0;
    std::atomic<int> m_sndRcvTimeout{30};
    std::atomic<bool> m_cancelConnect{false};
};

} // namespace Reflexon2
