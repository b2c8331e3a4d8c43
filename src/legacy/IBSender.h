#pragma once

#include "legacy/ProtocolBase.h"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Sends encoded screen images to a first-generation receiver as image-block
// packets ("KESTRIB" ... "IBTAIL") on a connection of its own. The receiver
// acknowledges packets by serial number; SendImageData waits (bounded) while
// too many packets are unacknowledged. Packets are written straight to the
// socket; the engine's framing only carries the acknowledgements back.
//
// Wire layout of a packet: see LegacyWire.md beside this file.
class IBSender : public ProtocolBase
{
public:
    static constexpr int kPacketOverhead = 88;

    IBSender();
    ~IBSender() override;

    int HandShake(int descriptor) override;

    virtual void SetIbHandshake(bool enabled);
    virtual int SendImageData(const char* image, int size, int x, int y, int width, int height, unsigned char codec,
                              unsigned short receiverWidth, unsigned short receiverHeight, unsigned char split,
                              int callerValue);
    virtual int OpenConnect(const in_addr& address, const std::vector<unsigned short>& ports);
    virtual int InitSocket(int descriptor);
    virtual void SetIbQueueSize(int size);
    virtual void SetIbQueueSizeOffset(int offset);
    virtual long GetSendVideoQueueUsed();
    virtual bool WaitSendVideoQueue(unsigned long maxInUse, unsigned long timeLimitMs);
    // Appends the image bytes to the packet; subclasses encipher them here.
    virtual void EncryptContent(std::string& packet, const char* image, unsigned long size);
    virtual int OnRecvIbAck(void* payload);

    // Packet for an image centred on the receiver.
    void Packetize(std::string& packet, const char* image, int size, int width, int height, unsigned char codec,
                   unsigned long serial, unsigned short receiverWidth, unsigned short receiverHeight,
                   unsigned char split, int callerValue);
    void PacketizeImpl(std::string& packet, const char* image, int size, int left, int top, int width, int height,
                       unsigned char codec, unsigned long serial, unsigned char split, int callerValue);
    int BestEffortSend(const std::string& packet);
    void OnRefreshScreenImage();

    using ProtocolBase::InitSocket;
    using ProtocolBase::OpenConnect;

private:
    int RecvIbAckData(std::string& payload);
    void PrepareSocket(const char* caller);
    unsigned long long InUse() const;

    bool m_handshakeEnabled;
    std::map<int, std::string> m_handshakeBuffers;
    std::atomic<int> m_queueSize;
    std::atomic<int> m_queueSizeOffset;
    std::atomic<unsigned long long> m_ackSerial;
    std::atomic<unsigned long long> m_sentSerial;
    std::mutex m_ackLock;
    std::condition_variable m_ackWake;
    std::string m_packet;
};
