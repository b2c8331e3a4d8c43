/*
 * Sends screen images as self-contained packets and slows down on the receiver's acknowledgements.
 * Each SendImageData call numbers its packet with the next value of m_sentSerial, builds it in
 * PacketizeImpl and writes it straight to the socket. The base engine reads acknowledgement
 * frames, code kAckCode with a four-byte serial, and OnRecvIbAck stores that serial and wakes
 * waiters. The gap between the two serials is the number of packets in flight, which SendImageData
 * and WaitSendVideoQueue compare against a limit. Both serials restart at 0 on every new
 * connection.
 */
#include "legacy/IBSender.h"
#include "legacy/LegacyLog.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

const char kIbPrefix[7] = {'p', 'l', 'p', 'i', 'b', 0, 0};
const char kHandshakeTag[12] = {'p', 'l', 'p', 'i', 'b', 0, 0, 0x10, 0, 0, 0, 0};
constexpr unsigned char kAckCode = 0x10;
// 3 MiB is requested as the socket send buffer on each new connection.
constexpr int kSendBufferBytes = 3 * 1024 * 1024;

void put16(std::string& s, unsigned v)
{
    char b[2];
    writeGu16(b, static_cast<unsigned short>(v));
    s.append(b, 2);
}

void put32(std::string& s, unsigned v)
{
    char b[4];
    writeGu32(b, v);
    s.append(b, 4);
}

} // namespace

// The defaults allow 4 unacknowledged packets with no offset, and a handshake is required.
IBSender::IBSender() : m_handshakeEnabled(true), m_queueSize(4), m_queueSizeOffset(0), m_ackSerial(0), m_sentSerial(0)
{
    SetCmdPrefix(kIbPrefix, sizeof kIbPrefix);
    RegisterCode(kAckCode, &IBSender::RecvIbAckData, &IBSender::OnRecvIbAck, true);
}

IBSender::~IBSender()
{
    StopThreads();
}

int IBSender::RecvIbAckData(std::string& payload)
{
    // An acknowledgement payload is exactly four bytes: the serial.
    return RecvExact(payload, 4);
}

int IBSender::OnRecvIbAck(void* payload)
{
    const unsigned serial = readGu32(static_cast<char*>(payload));
    {
        std::lock_guard<std::mutex> lock(m_ackLock);
        // The latest serial replaces the earlier one; acknowledgements are not added up.
        m_ackSerial = serial;
    }
    m_ackWake.notify_all();
    PLOG(LOGLEVEL_VERBOSE, "OnRecvIbAck %d sock:%d", static_cast<int>(serial), GetSocket());
    return 1;
}

int IBSender::HandShake(int descriptor)
{
    if (!m_handshakeEnabled)
        return 0;
    // The greeting may arrive in pieces over several calls for the same descriptor. Received bytes
    // are kept per descriptor until all twelve are in.
    std::string& got = m_handshakeBuffers[descriptor];
    // A buffer that already holds all twelve bytes is not read any further, and the call fails.
    if (got.size() >= sizeof kHandshakeTag)
        return -1;
    char buffer[sizeof kHandshakeTag];
    // Asks only for the bytes still missing, so no byte after the tag is taken from the socket.
    // With 5 bytes already kept, at most 7 are read.
    const ssize_t n = ::recv(descriptor, buffer, sizeof kHandshakeTag - got.size(), 0);
    if (n <= 0)
        return -1;
    got.append(buffer, static_cast<size_t>(n));
    // Also -1 while the tag is still incomplete; the connect race calls again until its time-out.
    if (got.size() < sizeof kHandshakeTag)
        return -1;
    if (std::memcmp(got.data(), kHandshakeTag, sizeof kHandshakeTag) != 0)
        return -1;
    PLOG(LOGLEVEL_INFO, "IB connection handshake OK!");
    return 0;
}

void IBSender::SetIbHandshake(bool enabled)
{
    m_handshakeEnabled = enabled;
}

int IBSender::OpenConnect(const in_addr& address, const std::vector<unsigned short>& ports)
{
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof text);
    PLOG(LOGLEVEL_DEBUG, "OpenConnect %s %d", text, static_cast<int>(ports.size()));
    // Cleared so that partial greetings from an earlier connection attempt do not count toward
    // this one.
    m_handshakeBuffers.clear();
    // On failure the base class has already recorded the error, which is returned as it stands.
    if (ProtocolBase::OpenConnect(text, ports, false, 10) < 0)
        return GetErrorCode();
    PrepareSocket("OpenConnect");
    return Record(0, "", "", __LINE__, __FILE__);
}

// A fresh connection gets the large send buffer and restarts the frame
// serials; caller names the step in the log line.
void IBSender::PrepareSocket(const char* caller)
{
    int bytes = kSendBufferBytes;
    if (setsockopt(GetSocket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0)
        PLOG(LOGLEVEL_WARN, "%s setsockopt(SO_SNDBUF) failed %d", caller, errno);
    m_sentSerial = 0;
    m_ackSerial = 0;
}

int IBSender::InitSocket(int descriptor)
{
    PLOG(LOGLEVEL_DEBUG, "InitSocket %d", descriptor);
    m_handshakeBuffers.clear();
    if (ProtocolBase::InitSocket(descriptor, false) < 0)
        return GetErrorCode();
    PrepareSocket("InitSocket");
    return Record(0, "", "", __LINE__, __FILE__);
}

void IBSender::SetIbQueueSize(int size)
{
    PLOG(LOGLEVEL_DEBUG, "SetIbQueueSize %d ", size);
    m_queueSize = size;
}

void IBSender::SetIbQueueSizeOffset(int offset)
{
    PLOG(LOGLEVEL_DEBUG, "SetIbQueueSizeOffset %d ", offset);
    m_queueSizeOffset = offset;
}

unsigned long long IBSender::InUse() const
{
    // An acknowledgement beyond the last packet sent is a peer fault, not a
    // queue of four billion packets.
    const unsigned long long sent = m_sentSerial.load();
    const unsigned long long acked = m_ackSerial.load();
    // For example, 10 sent and 7 acknowledged gives 3 packets in flight.
    return acked > sent ? 0 : sent - acked;
}

long IBSender::GetSendVideoQueueUsed()
{
    const long used = static_cast<long>(InUse());
    PLOG(LOGLEVEL_VERBOSE, "GetSendVideoQueueUsed %d ", static_cast<int>(used));
    return used;
}

bool IBSender::WaitSendVideoQueue(unsigned long maxInUse, unsigned long timeLimitMs)
{
    PLOG(LOGLEVEL_VERBOSE, "WaitSendVideoQueue %d %d ", static_cast<int>(maxInUse), static_cast<int>(timeLimitMs));
    // Each pass waits at most 100 ms, then takes a full 100 ms off the budget even if an
    // acknowledgement woke it sooner. The queue is therefore checked at most ceil(timeLimitMs /
    // 100) times: 250 ms gives waits of 100, 100 and 50 ms. A limit of 0 returns false without any
    // check.
    long remaining = static_cast<long>(timeLimitMs);
    while (remaining > 0) {
        {
            std::unique_lock<std::mutex> lock(m_ackLock);
            m_ackWake.wait_for(lock, std::chrono::milliseconds(remaining < 100 ? remaining : 100));
        }
        if (InUse() <= maxInUse)
            return true;
        if (!IsConnected())
            return false;
        remaining -= 100;
    }
    return false;
}

void IBSender::EncryptContent(std::string& packet, const char* image, unsigned long size)
{
    packet.append(image, size);
}

void IBSender::PacketizeImpl(std::string& packet, const char* image, int size, int left, int top, int width, int height,
                             unsigned char codec, unsigned long serial, unsigned char split, int callerValue)
{
    // The coordinates and the inclusive right and bottom edges are cut to 16 bits. Left 100 with
    // width 640 gives right 739.
    const unsigned l = static_cast<unsigned short>(left);
    const unsigned t = static_cast<unsigned short>(top);
    const unsigned r = static_cast<unsigned short>(left + width - 1);
    const unsigned b = static_cast<unsigned short>(top + height - 1);
    const unsigned usize = static_cast<unsigned>(size);
    packet.clear();
    // 88 bytes of overhead: 46 ahead of the image (7 + 3 + 4 + 8 + 16 + 8) and 42 after it (4 + 1
    // + 4 + 27 + 6). When EncryptContent appends the bytes unchanged, the reserve covers the whole
    // packet.
    packet.reserve(static_cast<size_t>(size) + kPacketOverhead);
    packet.append("KESTRIB", 7);
    packet.push_back(0x20);
    packet.push_back(static_cast<char>(codec));
    packet.push_back(0);
    put32(packet, static_cast<unsigned>(callerValue));
    put16(packet, l);
    put16(packet, t);
    put16(packet, r);
    put16(packet, b);
    put32(packet, usize);
    // The size plus the four edges, in wrapping unsigned arithmetic. A 1000-byte image at 0,0 with
    // edges 639 and 479 gives 2118.
    put32(packet, usize + l + t + r + b);
    put32(packet, usize);
    put32(packet, usize);
    packet.append("VSMK", 4);
    packet.append("\x01\x32\x41\x9A", 4);
    EncryptContent(packet, image, usize);
    put32(packet, static_cast<unsigned>(serial));
    packet.push_back(static_cast<char>(split));
    packet.append("\x00\x01\x00\x01", 4);
    packet.append(27, '\0');
    packet.append("IBTAIL", 6);
}

void IBSender::Packetize(std::string& packet, const char* image, int size, int width, int height, unsigned char codec,
                         unsigned long serial, unsigned short receiverWidth, unsigned short receiverHeight,
                         unsigned char split, int callerValue)
{
    // The offset is half the size difference, taken as an absolute value. An image 1280 wide on a
    // 1920-wide receiver sits at x 320, and one 2000 wide on the same receiver at x 40.
    const int x = std::abs(receiverWidth - width) / 2;
    const int y = std::abs(receiverHeight - height) / 2;
    PacketizeImpl(packet, image, size, x, y, width, height, codec, serial, split, callerValue);
}

int IBSender::SendImageData(const char* image, int size, int x, int y, int width, int height, unsigned char codec,
                            unsigned short receiverWidth, unsigned short receiverHeight, unsigned char split,
                            int callerValue)
{
    if (image == nullptr || size < 0)
        return Record(ErrorCode::kInitObject, "image", "", __LINE__, __FILE__);
    // The serial is counted before sending, so a failed write still counts as in flight until an
    // acknowledgement at or past it arrives.
    const unsigned long long serial = ++m_sentSerial;
    const int givenX = x;
    const int givenY = y;
    // A negative x or y centres the image on both axes, replacing both given values.
    if (x < 0 || y < 0) {
        x = std::abs(receiverWidth - width) / 2;
        y = std::abs(receiverHeight - height) / 2;
    }
    // The split value moves the image into a quarter of the receiver: 2 to the right half, 3 to
    // the lower half, 4 to both. With split 4 on 1920 × 1080 and x = y = 0, the image goes to 960,
    // 540.
    if (split == 2 || split == 4)
        x += receiverWidth / 2;
    if (split == 3 || split == 4)
        y += receiverHeight / 2;
    PacketizeImpl(m_packet, image, size, x, y, width, height, codec, static_cast<unsigned long>(serial), split,
                  callerValue);
    const int written = BestEffortSend(m_packet);
    PLOG(LOGLEVEL_VERBOSE, "SendImageData size:%d x:%d y:%d w:%d h:%d cd:%d sn:%d dw:%d dh:%d split:%d", written,
         givenX, givenY, width, height, codec, static_cast<int>(serial), receiverWidth, receiverHeight, split);
    // At most 1.25 s for acknowledgements to make room in the queue.
    const unsigned long long deadline = Clock().NowMs() + 1250;
    while (IsConnected() && Clock().NowMs() < deadline) {
        // The limit is read again on each pass, so SetIbQueueSize and SetIbQueueSizeOffset take
        // effect during a wait. With the defaults, the loop waits in 5 ms steps while four or more
        // packets are unacknowledged.
        const long long limit = static_cast<long long>(m_queueSize.load()) + m_queueSizeOffset.load();
        if (static_cast<long long>(InUse()) < limit)
            break;
        std::unique_lock<std::mutex> lock(m_ackLock);
        m_ackWake.wait_for(lock, std::chrono::milliseconds(5));
    }
    // The byte count or error from the write is returned however the wait ended.
    return written;
}

int IBSender::BestEffortSend(const std::string& packet)
{
    // The socket writes everything or fails within its send time-out.
    if (m_Socket.send(packet.data(), static_cast<int>(packet.size()), 0) < 0) {
        // A send time-out on the socket, set through SO_SNDTIMEO in ConfigSocket, shows up as
        // EAGAIN or EWOULDBLOCK and becomes kImageSendFailed. Any other error is recorded as the
        // negated errno.
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return Record(ErrorCode::kImageSendFailed, "", "", __LINE__, __FILE__);
        return Record(-err, "", "", __LINE__, __FILE__);
    }
    return static_cast<int>(packet.size());
}

void IBSender::OnRefreshScreenImage()
{
    PLOG(LOGLEVEL_INFO, "IBSender::OnRefreshScreenImage");
}
