#pragma once

#include "common/SocketHolder.h"
#include "mirroring/Rfx2Channel.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Reflexon2
{

// TCP channel over one socket, on the socket holder of every receiver
// connection (SocketHolder): separate send and read locks, so one send and
// one read can run at once; Disconnect shuts the socket down first, so a read
// in progress ends at once instead of running to its time-out. The channel
// owns its descriptor until ReleaseSocket.
class SocketChannel : public Rfx2Channel
{
public:
    SocketChannel();
    explicit SocketChannel(int socket);
    ~SocketChannel() override;

    int Connect() override { return 0; }
    int Disconnect() override;
    int Write(const char* data, int len, int flags) override;
    long WriteGather(const struct iovec* parts, int count) override;
    int Read(char* buf, int len, int flags) override;
    int Read(char* buf, int len, int flags, int timeoutMs) override;
    int Read(char* buf, int len, int flags, const std::atomic<bool>& keepGoing, int timeoutMs) override;
    bool IsConnected(struct sockaddr* local) override;
    void Configure() override;
    int IsChannelReadyToRead() override;
    int IsChannelReadyToWrite() override;
    int Reconnect() override;
    int SetSndRcvTimeout(int seconds) override;

    // Tries every port at once; the first port (in list order) whose connect
    // completed without error wins. Host must be a literal IPv4/IPv6 address.
    int OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds);
    void ConfigSocket(int socket);
    int GetSocket() const { return m_socket.Get(); }
    // Gives the descriptor away without closing it.
    int ReleaseSocket();

private:
    int WaitReady(short events);

    SocketHolder m_socket;
    // Orders the operations that replace or close the descriptor.
    std::mutex m_closeLock;
    std::string m_host;
    std::vector<unsigned short> m_ports;
    int m_connectTimeout = 10;
};

} // namespace Reflexon2
