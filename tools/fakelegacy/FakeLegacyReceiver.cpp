/*
 * Emulates a networked receiver for tests. It listens on TCP ports for a command channel, an image
 * channel and an audio channel, and on UDP ports for discovery probes, with one thread per port
 * that serves one connection at a time. Each serve loop reads framed client data, records what it
 * parsed into shared vectors under m_lock, notifies m_changed, and answers with configured or
 * default frames. Test code steers the replies through the Set* methods and blocks on the recorded
 * data through the Wait* methods. Stop sets m_stop, shuts live connections down, joins every
 * thread and closes the listening sockets.
 */
#include "FakeLegacyReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{

// The explicit length keeps the two trailing NUL bytes, which a plain C-string constructor would
// drop at the first NUL; the same holds for the seven-byte image prefix below.
const std::string kCmdPrefix("plpcmd\0\0", 8);
const std::string kAlivePrefix("plpalive", 8);
const std::string kIbPrefix("plpib\0\0", 7);
const std::string kAudioPrefix("AudioPro", 8);
// Keeps a bad length in a client frame from allocating without bound.
constexpr uint32_t kMaxBody = 64u * 1024 * 1024;

// Appends v big-endian, high byte first; 0x1234 becomes 0x12, 0x34.
void be16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

void be32(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

// Reads four bytes big-endian; going through unsigned char keeps bytes above 0x7F from
// sign-extending into the upper bits.
uint32_t rd32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint16_t rd16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Little-endian read: bytes 0x34, 0x12 give 0x1234. Only the length fields of the 0xA2, 0xA4 and
// 0xAA requests use this order.
uint16_t rd16le(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Fixed request body lengths sent by the client (requests and event acks).
int fixedBodyLength(uint8_t code)
{
    // Codes not listed return -1; ReadRequestBody then reads a length-prefixed body for four of
    // them and ends the connection for the rest.
    switch (code) {
    case 0x80:
    case 0x82:
    case 0x8A:
    case 0x90:
    case 0xAC:
    case 0xB2:
    case 0xB8:
    case 0xBC:
        return 0;
    case 0x84:
        return 60;
    case 0x86:
    case 0x88:
    case 0x8C:
    case 0x94:
    case 0x9C:
    case 0xA8:
    case 0xB6:
        return 1;
    case 0x8E:
        return 18;
    case 0x92:
        return 128;
    case 0x96:
        return 64;
    case 0x98:
        return 32;
    case 0x9E:
        return 3;
    case 0xA0:
        return 260;
    case 0xB0:
        return 20;
    case 0xBA:
        return 21;
    case 0xBE:
        return 32;
    case 0xF2:
        return 4;
    case 0xF3:
        return 7;
    case 0xF6:
        return 8;
    case 0x71:
        return 15;
    case 0x85:
    case 0x87:
    case 0x89:
    case 0x95:
    case 0x97:
    case 0x9B:
    case 0xA3:
        return 1;
    default:
        return -1;
    }
}

} // namespace

// By default there is one handshake piece, keepalive ROLL replies, an image greeting and image
// acks; audio acks are off. The two calls in the body fill m_announcement and m_capability, so
// requests 0x90 and 0x80 have default answers before any test setter runs.
FakeLegacyReceiver::FakeLegacyReceiver(std::string address)
    : m_address(std::move(address)), m_stop(false), m_commandFd(-1), m_imageFd(-1),
      m_audioFd(-1), m_handshakePieces{"plpaliveROLL"}, m_handshakeGapMs(20), m_rollReplies(true), m_rockCount(0),
      m_connections(0), m_connected(false), m_imageGreet(true), m_imageGreetSplit(false), m_imageAcks(true),
      m_imageAckDelayMs(0), m_lastImageAck(0), m_audioVersion(4097), m_audioFreq(48000), m_audioBlock(4096),
      m_audioAcks(false)
{
    SetAnnouncement(302, 0xA0);
    SetCapability(0xFF, 0x10, 0x01);
}

FakeLegacyReceiver::~FakeLegacyReceiver()
{
    Stop();
}

void FakeLegacyReceiver::Stop()
{
    // m_stop is set first because every loop polls in 50 ms steps and leaves once it sees the
    // flag. The shutdowns make the peers see the connections end.
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int fd : {m_commandFd, m_imageFd, m_audioFd})
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
    }
    // Joins come before the listening sockets are closed, so no accept or discovery loop is still
    // polling a descriptor that has been closed. A second call finds no threads and no sockets, so
    // it does nothing.
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
    for (int fd : m_listenFds)
        ::close(fd);
    m_listenFds.clear();
}

template <class Pred>
bool FakeLegacyReceiver::WaitFor(int timeoutMs, Pred pred)
{
    // The predicate runs with m_lock held, so it may read shared fields directly. The result is
    // the predicate's last value, so a timeout yields false. This relies on every writer calling
    // notify_all after changing state.
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

int FakeLegacyReceiver::Listen(uint16_t port)
{
    // Returns -1 when m_address is not a dotted IPv4 address, or when bind or listen fails. A
    // successful socket is kept in m_listenFds so that Stop closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, m_address.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    m_listenFds.push_back(fd);
    return fd;
}

void FakeLegacyReceiver::AcceptLoop(int listenFd, const std::function<void(int)>& serve)
{
    // The 50 ms poll bounds how long a stop request waits. serve runs inline, so a second client
    // waits in the backlog until the first connection ends.
    while (!m_stop) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int on = 1;
        // Disables Nagle batching so that small reply frames leave at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Each serve function resets its stored descriptor to -1 before it returns, so the Close*
        // methods never shut down a number that is closed here.
        serve(fd);
        ::close(fd);
    }
}

// Listens on port and serves the connections it accepts, one at a time, on a
// named thread of their own.
bool FakeLegacyReceiver::ServePort(uint16_t port, const char* threadName, void (FakeLegacyReceiver::*serve)(int))
{
    const int fd = Listen(port);
    if (fd < 0)
        return false;
    // threadName is stored as a raw pointer, so it must outlive the thread; each caller passes a
    // string literal.
    m_threads.emplace_back([this, fd, threadName, serve] {
        pthread_setname_np(pthread_self(), threadName);
        AcceptLoop(fd, [this, serve](int c) { (this->*serve)(c); });
    });
    return true;
}

bool FakeLegacyReceiver::ReadExact(int fd, char* buffer, size_t length)
{
    size_t done = 0;
    // Loops until exactly length bytes have arrived, checking m_stop between 50 ms polls so a stop
    // can end a read halfway through a frame. EINTR is retried. A recv result of zero (the peer
    // closed) or an error returns false, and callers treat that as the end of the connection.
    while (done < length) {
        if (m_stop)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer + done, length - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FakeLegacyReceiver::ReadExact(int fd, std::string& out, size_t length)
{
    // A zero length succeeds without touching the socket, which fixed bodies of length 0 rely on.
    out.assign(length, '\0');
    return length == 0 || ReadExact(fd, &out[0], length);
}

bool FakeLegacyReceiver::WriteAll(int fd, const std::string& bytes)
{
    // One lock covers every channel, so an event sent from the test thread cannot interleave its
    // bytes with a reply that a serve thread is writing.
    std::lock_guard<std::mutex> lock(m_writeLock);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would kill the test process. Partial sends are resumed from done.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// --- command channel -----------------------------------------------------------

bool FakeLegacyReceiver::StartCommand(const std::vector<uint16_t>& ports)
{
    // Starts one accept thread per port. It stops at the first port that fails and leaves the
    // threads for earlier ports running.
    for (uint16_t port : ports) {
        if (!ServePort(port, "fake-cmd", &FakeLegacyReceiver::ServeCommand))
            return false;
    }
    return true;
}

void FakeLegacyReceiver::SetHandshakeReply(const std::vector<std::string>& pieces, int gapMs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // ServeCommand copies these at the start of each connection and writes the pieces in order,
    // with gapMs between them, so a handshake reply can reach the client split over several
    // writes.
    m_handshakePieces = pieces;
    m_handshakeGapMs = gapMs;
}

void FakeLegacyReceiver::SetRollReplies(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // When this is off, keepalive frames are still counted in m_rockCount but get no ROLL reply.
    m_rollReplies = on;
}

void FakeLegacyReceiver::SetAnswer(uint8_t requestCode, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces the DefaultAnswer body for this code; the reply is still framed as the prefix plus
    // code + 1.
    m_answers[requestCode] = body;
}

void FakeLegacyReceiver::SetAnswerDelay(uint8_t requestCode, int ms)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answerDelays[requestCode] = ms;
}

void FakeLegacyReceiver::SetNoAnswer(uint8_t requestCode, bool never)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Suppresses the reply even for an even code in the answered range. The request is still
    // recorded in m_frames.
    if (never)
        m_noAnswer.insert(requestCode);
    else
        m_noAnswer.erase(requestCode);
}

std::string FakeLegacyReceiver::AnnouncementBytes(uint16_t version, uint8_t featureBits, const std::string& name,
                                                  uint16_t imagePort, bool withMagic)
{
    // Builds a 128-byte record that starts zeroed, so unset fields and the tail of a short name
    // stay zero. The image port at 10–11 and the version at 88–89 are big-endian. The name is cut
    // at 12 bytes with no terminator. The magic at offset 0 is written only when withMagic is set.
    std::string r(128, '\0');
    if (withMagic)
        std::memcpy(&r[0], "KSPP", 4);
    const char wireAddress[4] = {10, 9, 8, 7};
    std::memcpy(&r[4], wireAddress, 4);
    r[8] = 0x0C;
    r[9] = static_cast<char>(0xC4);
    r[10] = static_cast<char>(imagePort >> 8);
    r[11] = static_cast<char>(imagePort);
    std::memcpy(&r[16], "FakeNet", 7);
    std::memcpy(&r[56], name.data(), name.size() < 12 ? name.size() : 12);
    std::memcpy(&r[68], "0101010101", 10);
    r[78] = static_cast<char>(0xFF);
    r[79] = static_cast<char>(featureBits);
    for (int i = 80; i < 88; ++i)
        r[i] = 0x55;
    r[88] = static_cast<char>(version >> 8);
    r[89] = static_cast<char>(version);
    r[97] = 1;
    std::memcpy(&r[98], "FK-100", 6);
    r[114] = 1;
    PutProductCodes(r, 0x22, 0x33);
    return r;
}

void FakeLegacyReceiver::PutProductCodes(std::string& announcement, uint8_t product, uint8_t oem)
{
    announcement[118] = static_cast<char>(product);
    announcement[119] = static_cast<char>(oem);
}

void FakeLegacyReceiver::SetProductCodes(uint8_t product, uint8_t oem)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_productCode = product;
    m_oemCode = oem;
    PutProductCodes(m_announcement, product, oem);
}

void FakeLegacyReceiver::SetAnnouncement(uint16_t version, uint8_t featureBits, const std::string& name,
                                         uint16_t imagePort)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_announcement = AnnouncementBytes(version, featureBits, name, imagePort, false);
    PutProductCodes(m_announcement, m_productCode, m_oemCode);
}

void FakeLegacyReceiver::SetCapability(uint8_t fbf, uint8_t fbf2, uint8_t fbf3, uint16_t w, uint16_t h)
{
    // Builds the 0x80 reply. Width and height appear twice, big-endian, and the three fbf bytes
    // sit at fixed places between constant bytes. The record is 322 bytes in all, ending with the
    // 20-byte and 256-byte filler blocks. It is built without the lock, and only the final
    // assignment is guarded.
    std::string c;
    be16(c, w);
    be16(c, h);
    c.push_back(32);
    c.append(3, '\0');
    be16(c, w);
    be16(c, h);
    c.push_back(24);
    c.push_back(static_cast<char>(fbf));
    c.push_back(24);
    c.push_back(1);
    c.push_back(static_cast<char>(fbf2));
    c.push_back(30);
    c.push_back(static_cast<char>(fbf3));
    c.append(18, '\0');
    c.push_back(100);
    c.push_back(50);
    c.append(2, '\0');
    c.push_back(2); // list 1: two codecs
    c.push_back(4);
    c.push_back(7);
    c.push_back(9); // single byte
    c.push_back(1); // one 20-byte entry
    c.append(20, 'E');
    c.append(256, 'B');
    std::lock_guard<std::mutex> lock(m_lock);
    m_capability = c;
}

std::string FakeLegacyReceiver::DefaultAnswer(uint8_t code, const std::string& body)
{
    // Runs with m_lock held from ServeCommand, so m_capability and m_announcement are read
    // consistently. Any code not listed gets the single byte 0x01.
    switch (code) {
    case 0x80:
        return m_capability;
    case 0x82:
        return std::string("\x00\x01", 2);
    case 0x90:
        return m_announcement;
    case 0x98:
        return std::string(32, 'v');
    case 0x9E:
        return std::string("\x00\x01", 2);
    case 0xAC:
        return std::string("\x00\x00\x04\x00", 4);
    case 0xB2:
        return std::string("KEY1", 4);
    case 0xB8: {
        std::string d("\x00\x00\x10\x00", 4);
        d.append(16, 'x');
        return d;
    }
    case 0xBA: {
        // 0xBA echoes the request with byte 6 cleared; its fixed body length of 21 keeps index 6
        // in range.
        std::string d = body;
        d[6] = 0;
        return d;
    }
    case 0xBC:
        return std::string("\x00\x00\x00\x02", 4);
    case 0xC0:
        return std::string(16, '\0');
    default:
        return std::string(1, '\x01');
    }
}

bool FakeLegacyReceiver::ReadRequestBody(int fd, uint8_t code, std::string& body)
{
    // Fixed-length codes are read directly. The variable cases read a head whose length field
    // gives the remaining bytes. For example, an 0xA2 head 00 10 00 gives 16 + 4 = 20 more bytes,
    // so the body is 23 bytes. The returned body is head plus rest, so recorded frames keep the
    // length fields.
    const int fixed = fixedBodyLength(code);
    if (fixed >= 0)
        return ReadExact(fd, body, static_cast<size_t>(fixed));
    std::string head, rest;
    size_t more = 0;
    switch (code) {
    case 0xA2:
    case 0xA4:
        if (!ReadExact(fd, head, 3))
            return false;
        more = rd16le(&head[1]) + (code == 0xA2 ? 4 : 0);
        break;
    case 0xAA:
        if (!ReadExact(fd, head, 11))
            return false;
        more = rd16le(&head[9]);
        break;
    case 0xC0:
        if (!ReadExact(fd, head, 32))
            return false;
        more = rd32(&head[4]);
        break;
    case 0xC1:
        if (!ReadExact(fd, head, 16))
            return false;
        more = rd32(&head[0]);
        break;
    default:
        return false;
    }
    // The bound is checked before ReadExact sizes the string, so a corrupt length ends the
    // connection instead of forcing a huge allocation.
    if (more > kMaxBody || !ReadExact(fd, rest, more))
        return false;
    body = head + rest;
    return true;
}

void FakeLegacyReceiver::ServeCommand(int fd)
{
    {
        // The descriptor and flag are published before the handshake and notified, so
        // WaitConnected returns and SendRaw can reach the client even while the handshake is
        // pending.
        std::lock_guard<std::mutex> lock(m_lock);
        m_commandFd = fd;
        ++m_connections;
        m_connected = true;
    }
    m_changed.notify_all();
    std::string rock;
    // The first 12 bytes must be exactly the ROCK greeting. Otherwise the loop is skipped, the
    // cleanup runs and the connection closes without any reply.
    bool ok = ReadExact(fd, rock, 12) && rock == "plpaliveROCK";
    if (ok) {
        std::vector<std::string> pieces;
        int gap;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            pieces = m_handshakePieces;
            gap = m_handshakeGapMs;
        }
        // The pieces are written outside m_lock, so the gaps between them do not block setters or
        // waiters.
        for (size_t i = 0; ok && i < pieces.size(); ++i) {
            if (i > 0)
                sleepMs(gap);
            ok = WriteAll(fd, pieces[i]);
        }
    }
    while (ok && !m_stop) {
        if (!AwaitCommandFrame(fd))
            break;
        std::string prefix;
        if (!ReadExact(fd, prefix, 8))
            break;
        // A keepalive frame carries a four-byte word whose content is ignored. It is counted
        // before the optional ROLL reply, so RockCount never counts the handshake greeting.
        if (prefix == kAlivePrefix) {
            std::string word;
            if (!ReadExact(fd, word, 4))
                break;
            bool roll;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_rockCount;
                roll = m_rollReplies;
            }
            m_changed.notify_all();
            if (roll && !WriteAll(fd, kAlivePrefix + "ROLL"))
                break;
            continue;
        }
        if (prefix != kCmdPrefix)
            break; // the client never sends anything else
        char code;
        std::string body;
        if (!ReadExact(fd, &code, 1) || !ReadRequestBody(fd, static_cast<uint8_t>(code), body))
            break;
        const uint8_t c = static_cast<uint8_t>(code);
        std::string answer;
        int delay = 0;
        // Only even codes from 0x80 to 0xC0 are answered: 0x90 gets 0x91. Odd codes such as the
        // 0x85 ack, and low codes such as 0x71, are recorded without a reply.
        bool reply = (c & 1) == 0 && c >= 0x80 && c <= 0xC0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The frame is recorded and notified before any reply goes out, so a WaitFrame caller
            // can act before the client sees the answer.
            m_frames.push_back(Frame{c, body});
            if (m_noAnswer.count(c))
                reply = false;
            // An 0xC0 request whose byte 8 is non-zero gets no answer. Its body always has a
            // 32-byte head, so index 8 exists.
            if (c == 0xC0 && body.size() > 8 && body[8] != 0)
                reply = false;
            auto it = m_answers.find(c);
            answer = it != m_answers.end() ? it->second : DefaultAnswer(c, body);
            auto d = m_answerDelays.find(c);
            delay = d != m_answerDelays.end() ? d->second : 0;
        }
        m_changed.notify_all();
        if (!reply)
            continue;
        // The delay sleeps without holding m_lock, so other channels and the test thread keep
        // running.
        if (delay > 0)
            sleepMs(delay);
        std::string frame = kCmdPrefix;
        frame.push_back(static_cast<char>(c + 1));
        frame += answer;
        if (!WriteAll(fd, frame))
            break;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // This is cleared before AcceptLoop closes the descriptor, so CloseClient and SendRaw see
        // no connection instead of a closed descriptor number.
        m_commandFd = -1;
        m_connected = false;
    }
    m_changed.notify_all();
}

// Waits until the next frame starts to arrive; once reads are stopped,
// holds without reading until the fake stops.
bool FakeLegacyReceiver::AwaitCommandFrame(int fd)
{
    // The hold state is published on every 20 ms pass, and StopCommandReads waits for
    // m_commandHeld. While held, incoming bytes stay unread in the socket. A poll that reports
    // readable also covers a peer that closed, which the next ReadExact then detects.
    while (!m_stop) {
        bool held;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            held = m_commandReadsStopped;
            m_commandHeld = held;
        }
        if (held) {
            m_changed.notify_all();
            sleepMs(20);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0)
            return true;
    }
    return false;
}

// Returns true once the serve thread has reached the hold point between frames. If the thread is
// in the middle of a frame, it finishes that frame first. With no connection the wait times out
// and returns false.
bool FakeLegacyReceiver::StopCommandReads(int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_commandReadsStopped = true;
    }
    return WaitFor(timeoutMs, [this] { return m_commandHeld; });
}

bool FakeLegacyReceiver::SendRaw(const std::string& bytes)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The descriptor is copied under m_lock and written under m_writeLock only, so a slow send
        // does not block waiters. The call returns false when no command client is connected.
        fd = m_commandFd;
    }
    return fd >= 0 && WriteAll(fd, bytes);
}

bool FakeLegacyReceiver::SendEvent(uint8_t code, const std::string& body)
{
    // Events use the same shape as replies: the prefix, the code byte, then the body with no
    // length field.
    std::string frame = kCmdPrefix;
    frame.push_back(static_cast<char>(code));
    return SendRaw(frame + body);
}

void FakeLegacyReceiver::CloseClient()
{
    // shutdown rather than close makes the serve thread's next read fail, so that thread runs its
    // own cleanup and AcceptLoop closes the descriptor. The same holds for CloseImage and
    // CloseAudio.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_commandFd >= 0)
        ::shutdown(m_commandFd, SHUT_RDWR);
}

void FakeLegacyReceiver::CloseImage()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_imageFd >= 0)
        ::shutdown(m_imageFd, SHUT_RDWR);
}

void FakeLegacyReceiver::CloseAudio()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_audioFd >= 0)
        ::shutdown(m_audioFd, SHUT_RDWR);
}

bool FakeLegacyReceiver::WaitConnected(int timeoutMs)
{
    return WaitFor(timeoutMs, [this] { return m_connected; });
}

bool FakeLegacyReceiver::WaitDisconnected(int timeoutMs)
{
    return WaitFor(timeoutMs, [this] { return !m_connected; });
}

std::vector<FakeLegacyReceiver::Frame> FakeLegacyReceiver::Frames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

bool FakeLegacyReceiver::WaitFrame(uint8_t code, int timeoutMs, Frame* out, size_t nth)
{
    // nth counts only frames with this code, from zero: nth = 1 waits for the second 0x90 frame.
    // out may be null when only arrival matters.
    return WaitFor(timeoutMs, [&] {
        size_t seen = 0;
        for (const Frame& f : m_frames) {
            if (f.code != code)
                continue;
            if (seen++ == nth) {
                if (out)
                    *out = f;
                return true;
            }
        }
        return false;
    });
}

int FakeLegacyReceiver::RockCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rockCount;
}

int FakeLegacyReceiver::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Counts every accepted command connection, including ones dropped for a bad greeting.
    return m_connections;
}

// --- image channel ---------------------------------------------------------------

bool FakeLegacyReceiver::StartImage(uint16_t port)
{
    return ServePort(port, "fake-image", &FakeLegacyReceiver::ServeImage);
}

void FakeLegacyReceiver::SetImageGreeting(bool greet, bool split)
{
    // ServeImage reads these once per connection, so changes apply from the next connection.
    std::lock_guard<std::mutex> lock(m_lock);
    m_imageGreet = greet;
    m_imageGreetSplit = split;
}

void FakeLegacyReceiver::SetImageAcks(bool on, int delayMs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Read for each packet, so a change applies to the next packet on a live connection.
    m_imageAcks = on;
    m_imageAckDelayMs = delayMs;
}

void FakeLegacyReceiver::ServeImage(int fd)
{
    bool greet, split;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_imageFd = fd;
        greet = m_imageGreet;
        split = m_imageGreetSplit;
        // The ack counter restarts for each connection, so unackedOnArrival on a new connection is
        // measured from zero.
        m_lastImageAck = 0;
    }
    // The greeting is 12 bytes: the seven-byte prefix, 0x10 and four zero bytes. In split mode the
    // first 5 bytes go out, then the rest 60 ms later, so the client has to reassemble the
    // greeting.
    std::string tag = kIbPrefix;
    tag.push_back(0x10);
    tag.append(4, '\0');
    bool ok = true;
    if (greet && split) {
        ok = WriteAll(fd, tag.substr(0, 5));
        sleepMs(60);
        ok = ok && WriteAll(fd, tag.substr(5));
    } else if (greet) {
        ok = WriteAll(fd, tag);
    }
    bool first = true;
    while (ok && !m_stop) {
        std::string head, rest;
        if (!ReadExact(fd, head, 8))
            break;
        // A sender may open the channel with its 32-byte key block.
        if (first && head == "SenderId") {
            if (!ReadExact(fd, rest, 24))
                break;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_imageKey = rest.substr(0, 4);
            }
            if (!ReadExact(fd, head, 8))
                break;
        }
        first = false;
        if (!ReadExact(fd, rest, 38))
            break;
        head += rest;
        // A head without this magic ends the connection. A bad checksum or trailer is only flagged
        // on the recorded packet.
        if (head.compare(0, 7, "KESTRIB") != 0)
            break;
        ImagePacket p;
        p.codec = static_cast<uint8_t>(head[8]);
        p.callerValue = rd32(&head[10]);
        p.left = rd16(&head[14]);
        p.top = rd16(&head[16]);
        p.right = rd16(&head[18]);
        p.bottom = rd16(&head[20]);
        p.size = rd32(&head[22]);
        const uint32_t sum = rd32(&head[26]);
        // With size 100 and the rectangle 0, 0, 10, 10, the sum field must be 120. The size must
        // also repeat at offsets 30 and 34, and VSMK must follow at 38.
        p.checksumOk = sum == p.size + p.left + p.top + p.right + p.bottom && rd32(&head[30]) == p.size &&
            rd32(&head[34]) == p.size && head.compare(38, 4, "VSMK") == 0;
        std::string tail;
        if (p.size > kMaxBody || !ReadExact(fd, p.image, p.size) || !ReadExact(fd, tail, 42))
            break;
        p.serial = rd32(&tail[0]);
        p.split = static_cast<uint8_t>(tail[4]);
        // The 42-byte trailer holds the serial at 0, the split byte at 4, the fixed 00 01 00 01 at
        // 5, 27 zero bytes, then IBTAIL at 36.
        p.trailerOk = tail.compare(5, 4, std::string("\x00\x01\x00\x01", 4)) == 0 &&
            tail.compare(9, 27, std::string(27, '\0')) == 0 && tail.compare(36, 6, "IBTAIL") == 0;
        bool ack;
        int delay;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // If serial 3 was the last ack and serial 5 arrives, this is 2.
            p.unackedOnArrival = p.serial - m_lastImageAck;
            m_imagePackets.push_back(std::move(p));
            ack = m_imageAcks;
            delay = m_imageAckDelayMs;
        }
        m_changed.notify_all();
        if (!ack)
            continue;
        if (delay > 0)
            sleepMs(delay);
        // The serial is read again from tail because p was moved into the vector.
        const uint32_t serial = rd32(&tail[0]);
        std::string frame = kIbPrefix;
        frame.push_back(0x10);
        be32(frame, serial);
        ok = WriteAll(fd, frame);
        std::lock_guard<std::mutex> lock(m_lock);
        // The ack counter is updated even when the write failed; in that case ok is false and the
        // loop ends.
        m_lastImageAck = serial;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_imageFd = -1;
}

std::string FakeLegacyReceiver::ImageKey()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_imageKey;
}

std::vector<FakeLegacyReceiver::ImagePacket> FakeLegacyReceiver::ImagePackets()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_imagePackets;
}

bool FakeLegacyReceiver::WaitImagePackets(size_t count, int timeoutMs)
{
    // ServeImage only appends, so the count covers packets from every connection so far.
    return WaitFor(timeoutMs, [&] { return m_imagePackets.size() >= count; });
}

// --- audio channel ---------------------------------------------------------------

bool FakeLegacyReceiver::StartAudio(uint16_t port)
{
    return ServePort(port, "fake-audio", &FakeLegacyReceiver::ServeAudio);
}

void FakeLegacyReceiver::SetAudioVersion(int version, uint32_t playFreq, uint16_t blockSize)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Read once when an audio connection starts. A negative version suppresses the version reply
    // entirely.
    m_audioVersion = version;
    m_audioFreq = playFreq;
    m_audioBlock = blockSize;
}

void FakeLegacyReceiver::SetAudioAcks(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_audioAcks = on;
}

// Sends the same 13-byte ack as the automatic path (prefix, 0x10, big-endian serial), for use
// while automatic acks are off.
bool FakeLegacyReceiver::SendAudioAck(uint32_t serial)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fd = m_audioFd;
    }
    std::string frame = kAudioPrefix;
    frame.push_back(0x10);
    be32(frame, serial);
    return fd >= 0 && WriteAll(fd, frame);
}

void FakeLegacyReceiver::ServeAudio(int fd)
{
    int version;
    uint32_t freq;
    uint16_t block;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_audioFd = fd;
        version = m_audioVersion;
        freq = m_audioFreq;
        block = m_audioBlock;
    }
    std::string header;
    // Every connection begins with a 44-byte header that is stored as is. A short read ends the
    // connection without any reply.
    if (!ReadExact(fd, header, 44)) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_audioFd = -1;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_audioHeader = header;
    }
    m_changed.notify_all();
    bool ok = true;
    if (version >= 0) {
        // The version reply is 43 bytes: the prefix, 0x14, the version (16 bits), the frequency
        // (32 bits) and the block size (16 bits), all big-endian, then 26 zero bytes.
        std::string frame = kAudioPrefix;
        frame.push_back(0x14);
        be16(frame, static_cast<uint16_t>(version));
        be32(frame, freq);
        be16(frame, block);
        frame.append(26, '\0');
        ok = WriteAll(fd, frame);
    }
    // The sender keeps its prefix only when it heard a version above 4095.
    const bool prefixed = version > 4095;
    // From 4096 up, both this and prefixed hold, so each chunk must start with the eight-byte
    // prefix and then the 0x12 code byte; a mismatch ends the connection. The default 4097 sets
    // both.
    const bool coded = version >= 4096;
    while (ok && !m_stop) {
        AudioChunk chunk;
        std::string bytes;
        if (prefixed) {
            if (!ReadExact(fd, bytes, 8) || bytes != kAudioPrefix)
                break;
            chunk.hadPrefix = true;
        }
        if (coded) {
            if (!ReadExact(fd, bytes, 1) || bytes[0] != 0x12)
                break;
            chunk.hadCode = true;
        }
        // The 36-byte chunk header carries length, serial, time offset and codec as big-endian
        // words at 0, 4, 8 and 12; the remaining 20 bytes are read but ignored.
        if (!ReadExact(fd, bytes, 36))
            break;
        chunk.length = rd32(&bytes[0]);
        chunk.serial = rd32(&bytes[4]);
        chunk.timeOffset = rd32(&bytes[8]);
        chunk.codec = rd32(&bytes[12]);
        if (chunk.length > kMaxBody || !ReadExact(fd, chunk.data, chunk.length))
            break;
        const uint32_t serial = chunk.serial;
        bool ack;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_audioChunks.push_back(std::move(chunk));
            ack = m_audioAcks;
        }
        m_changed.notify_all();
        if (ack) {
            std::string frame = kAudioPrefix;
            frame.push_back(0x10);
            be32(frame, serial);
            ok = WriteAll(fd, frame);
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_audioFd = -1;
}

std::string FakeLegacyReceiver::AudioHeader()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_audioHeader;
}

std::vector<FakeLegacyReceiver::AudioChunk> FakeLegacyReceiver::AudioChunks()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_audioChunks;
}

bool FakeLegacyReceiver::WaitAudioChunks(size_t count, int timeoutMs)
{
    return WaitFor(timeoutMs, [&] { return m_audioChunks.size() >= count; });
}

// --- broadcast discovery -------------------------------------------------------

bool FakeLegacyReceiver::StartDiscoveryResponder(const std::vector<std::string>& answers,
                                                 const std::vector<uint16_t>& ports)
{
    for (uint16_t port : ports) {
        // The UDP sockets bind to every interface on the port, not to m_address. Each socket goes
        // into m_listenFds so that Stop closes it after the join. A failure returns false and
        // leaves earlier responders running.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return false;
        }
        m_listenFds.push_back(fd);
        m_threads.emplace_back([this, fd, answers] {
            pthread_setname_np(pthread_self(), "fake-discovery");
            ServeDiscovery(fd, answers);
        });
    }
    return true;
}

void FakeLegacyReceiver::ServeDiscovery(int fd, std::vector<std::string> answers)
{
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char probe[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Only a datagram of exactly the four bytes PLPS counts. Any other datagram, including one
        // over 64 bytes that recvfrom truncates, is ignored.
        if (n != 4 || std::memcmp(probe, "PLPS", 4) != 0)
            continue;
        // Every configured answer is sent back to the probe's sender in order, and send errors are
        // ignored.
        for (const std::string& answer : answers)
            (void)::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The count rises only after the answers have been sent, so a WaitProbes that returns
            // true means the replies are already out.
            ++m_probeCount;
        }
        m_changed.notify_all();
    }
}

int FakeLegacyReceiver::ProbeCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_probeCount;
}

bool FakeLegacyReceiver::WaitProbes(int count, int timeoutMs)
{
    return WaitFor(timeoutMs, [this, count] { return m_probeCount >= count; });
}
