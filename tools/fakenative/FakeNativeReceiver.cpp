/*
 * Plays the receiving side of the native protocol on one TCP listener so that tests can check the
 * sender's bytes. Each accepted connection gets its own serving thread, and its first 8 bytes pick
 * the role. "rfx2live" starts a command connection: it sends the greeting, reads the handshake
 * payload, then records keep-alives and forwarded records. "rfx2vido" and "rfx2audo" start a media
 * connection: it answers, stores each frame by stream id and can acknowledge video frames at once
 * or after a delay. Shared results sit under m_lock, and every change notifies m_cond so the Wait
 * methods can block with a timeout.
 */
#include "FakeNativeReceiver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakenative
{

namespace
{
using Clock = std::chrono::steady_clock;

// Every blocking loop in this file wakes at least this often, so it notices the stop flag or a
// closed connection within about 20 ms.
constexpr int kPollSliceMs = 20;
// Generous bound for one read of a frame body on loopback.
constexpr int kBodyMs = 10000;

// Big-endian decode of four bytes: 00 00 01 00 gives 256.
uint32_t getBe32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// Linux limits thread names to 15 characters; all names used here fit.
void nameThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}
} // namespace

// Starts from a fixed basis, then for each byte XORs it in and multiplies by a fixed prime with
// 64-bit wrap-around; empty input returns the basis. Lets tests compare payloads without keeping
// them.
uint64_t PayloadHash(const char* data, size_t size)
{
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

// Big-endian encode: 0x01020304 becomes bytes 01 02 03 04.
std::string Be32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = char(v >> 24);
    s[1] = char(v >> 16);
    s[2] = char(v >> 8);
    s[3] = char(v);
    return s;
}

// Layout is tag, code byte, seven 32-bit fields (28 bytes) and 36 zero bytes, so 64 header bytes
// follow the code, matching ServeMedia's video header size. sn lands at header offset 20, after
// size, codec, width, height and type. The size field is written as given, not taken from payload.
std::string VideoFrameBytes(uint8_t code, uint32_t size, uint32_t codec, uint32_t width, uint32_t height, uint32_t type,
                            uint32_t sn, uint32_t ts, const std::string& payload)
{
    std::string s = "rfx2vido";
    s.push_back(char(code));
    s += Be32(size) + Be32(codec) + Be32(width) + Be32(height) + Be32(type) + Be32(sn) + Be32(ts);
    s.append(36, '\0');
    return s + payload;
}

// Tag, code 0x10, the sequence number and 28 zero bytes: 32 bytes after the code, the size
// ServeMedia reads for an acknowledgement.
std::string AckBytes(uint32_t sn)
{
    std::string s = "rfx2vido";
    s.push_back(char(0x10));
    s += Be32(sn);
    s.append(28, '\0');
    return s;
}

// Tag, code 0x08, four 32-bit fields and 16 zero bytes: 32 bytes after the code, matching
// ServeMedia's audio header size.
std::string AudioFrameBytes(uint32_t size, uint32_t codec, uint32_t samples, uint32_t ts, const std::string& data)
{
    std::string s = "rfx2audo";
    s.push_back(char(0x08));
    s += Be32(size) + Be32(codec) + Be32(samples) + Be32(ts);
    s.append(16, '\0');
    return s + data;
}

// One accepted socket, shared by shared_ptr between its serving thread, a keep-alive or late-ack
// thread and test calls. The fd is closed only when the last owner drops it.
struct FakeNativeReceiver::Connection
{
    explicit Connection(int socket) : fd(socket) { }
    ~Connection()
    {
        if (fd >= 0)
            close(fd);
    }

    // Reads exactly n bytes unless the peer closes, the fake stops or the time
    // passes; returns the count read.
    size_t Read(char* buf, size_t n, int timeoutMs, const std::atomic<bool>& stopping)
    {
        // A short count means the peer closed, the fake is stopping, Close was called or the time
        // ran out; callers compare it with n.
        size_t got = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < n && !stopping && !closed && Clock::now() < end) {
            struct pollfd pfd
            {
                fd, POLLIN, 0
            };
            int r = poll(&pfd, 1, kPollSliceMs);
            // A real poll error ends the read; a timed-out slice or EINTR goes round again to
            // recheck the flags.
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            ssize_t k = recv(fd, buf + got, n - got, 0);
            // recv returning 0 is an orderly close by the peer.
            if (k <= 0) {
                if (k < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                break;
            }
            got += static_cast<size_t>(k);
        }
        return got;
    }

    // Blocking send with no give-up flag: it waits as long as the peer holds the write back.
    bool Send(const std::string& bytes) { return Send(bytes, nullptr); }

    // Gives up when giveUp is set or the connection closed while a peer that
    // does not read holds the write back.
    bool Send(const std::string& bytes, const std::atomic<bool>* giveUp)
    {
        // Holding writeLock for the whole message keeps acks, keep-alives and test sends from
        // different threads from interleaving their bytes.
        std::lock_guard<std::mutex> lock(writeLock);
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. With
            // giveUp the send is non-blocking, so a full buffer returns EAGAIN and the flags can
            // be checked.
            const int flags = MSG_NOSIGNAL | (giveUp ? MSG_DONTWAIT : 0);
            ssize_t k = send(fd, bytes.data() + sent, bytes.size() - sent, flags);
            if (k < 0 && giveUp && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (*giveUp || closed)
                    return false;
                struct pollfd pfd
                {
                    fd, POLLOUT, 0
                };
                // Wait at most one slice for room in the send buffer, then retry the rest.
                poll(&pfd, 1, kPollSliceMs);
                continue;
            }
            if (k <= 0) {
                if (k < 0 && errno == EINTR)
                    continue;
                return false;
            }
            sent += static_cast<size_t>(k);
        }
        return true;
    }

    // shutdown wakes reads and polls blocked in other threads. The fd stays open until the
    // destructor, so its number cannot be reused while other threads still hold it.
    void Close()
    {
        closed = true;
        shutdown(fd, SHUT_RDWR);
    }

    int fd;
    int commandNumber = 0; // from 1 once it serves as a command connection
    std::atomic<bool> closed{false};
    std::mutex writeLock;
    std::thread ackThread;
    std::mutex ackLock;
    std::condition_variable ackCond;
    // Pending late acks as (send time, sequence number), queued in frame order and guarded by
    // ackLock.
    std::deque<std::pair<Clock::time_point, uint32_t>> lateAcks;
};

FakeNativeReceiver::FakeNativeReceiver(Options options) : m_options(std::move(options))
{
}

FakeNativeReceiver::~FakeNativeReceiver()
{
    Stop();
}

bool FakeNativeReceiver::Start()
{
    // SOCK_CLOEXEC keeps the socket out of any child process.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int on = 1;
    // SO_REUSEADDR lets a new listener bind while connections from an earlier run are still in
    // TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in addr
    {
    };
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_options.port);
    // A malformed address leaves bound false, so the bind loop is skipped and Start fails.
    bool bound = inet_pton(AF_INET, m_options.address.c_str(), &addr.sin_addr) == 1;
    // Another run on this machine may hold the address for a moment.
    const auto end = Clock::now() + std::chrono::seconds(10);
    // Only EADDRINUSE is retried, every 50 ms for up to 10 s; any other error fails at once.
    while (bound && bind(m_listen, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EADDRINUSE || Clock::now() > end)
            bound = false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!bound || listen(m_listen, 16) != 0) {
        close(m_listen);
        m_listen = -1;
        return false;
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void FakeNativeReceiver::Stop()
{
    // exchange makes Stop run once, so an explicit Stop and the destructor do not repeat it.
    if (m_stopping.exchange(true))
        return;
    if (m_listen >= 0)
        shutdown(m_listen, SHUT_RDWR);
    // The accept thread is joined first so no connection or thread can be added after the lists
    // are taken below.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        threads.swap(m_threads);
        // Connections are copied, not swapped, so m_command and m_media stay valid for calls made
        // after Stop.
        connections = m_connections;
    }
    for (auto& conn : connections) {
        conn->Close();
        // Waking ackCond lets a late-ack thread see closed at once instead of after its wait.
        conn->ackCond.notify_all();
    }
    // Serving threads are joined before the ack threads because a serving thread is what assigns
    // conn->ackThread.
    for (auto& t : threads)
        t.join();
    for (auto& conn : connections)
        if (conn->ackThread.joinable())
            conn->ackThread.join();
    if (m_listen >= 0)
        close(m_listen);
    m_listen = -1;
}

void FakeNativeReceiver::AcceptLoop()
{
    nameThread("fake-accept");
    while (!m_stopping) {
        struct pollfd pfd
        {
            m_listen, POLLIN, 0
        };
        // Polling in slices lets the loop see m_stopping without a blocking accept.
        int r = poll(&pfd, 1, kPollSliceMs);
        if (r <= 0)
            continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int on = 1;
        // TCP_NODELAY sends small acks and keep-alives without Nagle's delay.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto conn = std::make_shared<Connection>(fd);
        // m_lock guards both lists, which Stop swaps and copies from another thread.
        std::lock_guard<std::mutex> lock(m_lock);
        m_connections.push_back(conn);
        m_threads.emplace_back([this, conn] { Serve(conn); });
    }
}

template <typename Pred>
bool FakeNativeReceiver::WaitFor(int ms, Pred pred)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is checked under m_lock before waiting and after each wake-up. The result is
    // its final value, so a timeout of 0 just tests it once.
    return m_cond.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

void FakeNativeReceiver::Serve(std::shared_ptr<Connection> conn)
{
    nameThread("fake-conn");
    char prefix[8];
    // A short or unknown prefix just closes the connection without recording anything.
    if (conn->Read(prefix, 8, kBodyMs, m_stopping) < 8)
        return;
    const std::string first(prefix, 8);
    if (first == "rfx2live")
        ServeCommand(conn);
    else if (first == "rfx2vido")
        ServeMedia(conn, true);
    else if (first == "rfx2audo")
        ServeMedia(conn, false);
    conn->Close();
}

void FakeNativeReceiver::ServeCommand(const std::shared_ptr<Connection>& conn)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Command connections are numbered from 1 in the order they arrive. The newest becomes
        // m_command, and an earlier one stays open but is no longer the default target.
        conn->commandNumber = ++m_commandConnections;
        m_command = conn;
        m_commandClosed = false;
    }
    // The greeting is followed by the client id as 4 big-endian bytes and, when enabled, the
    // connect reply prefixed by its 4-byte length.
    std::string hello = m_options.greeting + Be32(m_options.clientId);
    if (m_options.sendConnectReply)
        hello += Be32(static_cast<uint32_t>(m_options.connectReply.size())) + m_options.connectReply;
    if (!conn->Send(hello))
        return;
    char number[4];
    if (conn->Read(number, 4, kBodyMs, m_stopping) < 4)
        return;
    const uint32_t length = getBe32(number);
    std::string payload(length, '\0');
    // The handshake payload may be at most 16 MiB (16777216 bytes); a longer length or a short
    // read ends the connection before the handshake counts as done.
    if (length > 16 * 1024 * 1024 || conn->Read(&payload[0], length, kBodyMs, m_stopping) < length)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_payloadLength = length;
        m_payload = payload;
        m_handshakeDone = true;
    }
    m_cond.notify_all();
    std::thread keepAlive;
    // A keep-alive thread runs only when the connection stays open and the interval is positive.
    if (!m_options.closeAfterHandshake && m_options.keepAliveMs > 0)
        keepAlive = std::thread([this, conn] { KeepAliveLoop(conn); });
    while (!m_options.closeAfterHandshake) {
        char frame[8];
        // The 24-hour timeout makes this wait until the peer closes or the fake stops.
        size_t n = conn->Read(frame, 8, 24 * 3600 * 1000, m_stopping);
        if (n < 8)
            break;
        const std::string kind(frame, 8);
        if (kind == "rfx2live") {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_keepAlives;
        } else if (kind == "rfx2cmd1") {
            char code = 0;
            if (conn->Read(&code, 1, kBodyMs, m_stopping) < 1)
                break;
            // Only code 0xC0 is understood; any other code ends the connection.
            if (static_cast<unsigned char>(code) != 0xC0)
                break;
            char head[8];
            if (conn->Read(head, 8, kBodyMs, m_stopping) < 8)
                break;
            ForwardRecord record;
            record.connection = conn->commandNumber;
            // The 8-byte head holds the record size and then its id, both big-endian.
            const uint32_t size = getBe32(head);
            record.id = getBe32(head + 4);
            record.data.resize(size);
            if (size > 16 * 1024 * 1024 || conn->Read(&record.data[0], size, kBodyMs, m_stopping) < size)
                break;
            std::lock_guard<std::mutex> lock(m_lock);
            m_forwards.push_back(std::move(record));
        } else {
            break;
        }
        m_cond.notify_all();
    }
    // Closing before the join makes the keep-alive thread see closed within one slice.
    conn->Close();
    if (keepAlive.joinable())
        keepAlive.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The connection is marked closed only if it is still the current one, so a replaced
        // connection ending does not flag the newer one.
        if (m_command == conn)
            m_commandClosed = true;
    }
    m_cond.notify_all();
}

void FakeNativeReceiver::KeepAliveLoop(std::shared_ptr<Connection> conn)
{
    nameThread("fake-alive");
    while (!m_stopping && !conn->closed) {
        // Sleeping in slices lets stop or close end the loop within about 20 ms. A failed send
        // ends it as well.
        const auto end = Clock::now() + std::chrono::milliseconds(m_options.keepAliveMs);
        while (!m_stopping && !conn->closed && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        if (m_stopping || conn->closed || !conn->Send("rfx2live"))
            return;
    }
}

void FakeNativeReceiver::SendAck(const std::shared_ptr<Connection>& conn, uint32_t sn)
{
    const std::string ack = AckBytes(sn);
    switch (m_options.hostileAcks) {
    case Hostile::None:
        conn->Send(ack);
        break;
    case Hostile::GarbageBetween:
        // The junk bytes go in the same send as the ack, so the client sees them immediately
        // before a valid ack.
        conn->Send("garbage\x01\x02" + ack);
        break;
    case Hostile::SplitPrefix:
        // The first 4 tag bytes arrive, then the remaining 37 bytes 50 ms later, testing
        // reassembly across reads.
        conn->Send(ack.substr(0, 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        conn->Send(ack.substr(4));
        break;
    case Hostile::ShortBodyThenClose:
        // 19 bytes: the 8-byte tag, the code and 10 of the 32 body bytes (the sequence number plus
        // 6 zeros), then the connection closes mid-record.
        conn->Send(ack.substr(0, 9 + 10));
        conn->Close();
        break;
    }
}

void FakeNativeReceiver::ServeMedia(const std::shared_ptr<Connection>& conn, bool video)
{
    char ids[8];
    if (conn->Read(ids, 8, kBodyMs, m_stopping) < 8)
        return;
    // The client id comes first, then the stream id, each 4 bytes big-endian.
    const uint32_t clientId = getBe32(ids);
    const int streamId = static_cast<int>(getBe32(ids + 4));
    if (!conn->Send(m_options.mediaAnswer))
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A later connection for the same stream and kind replaces the earlier entry.
        m_media[{streamId, video}] = conn;
        m_mediaClientIds[{streamId, video}] = clientId;
    }
    m_cond.notify_all();
    if (video && m_options.ackMode == AckMode::Late) {
        // The ack thread sleeps on ackCond until the front entry is due, then pops it and sends
        // with ackLock released, so the reader can keep queueing while a send blocks.
        conn->ackThread = std::thread([this, conn] {
            nameThread("fake-ack");
            std::unique_lock<std::mutex> lock(conn->ackLock);
            while (!m_stopping && !conn->closed) {
                if (conn->lateAcks.empty()) {
                    conn->ackCond.wait_for(lock, std::chrono::milliseconds(kPollSliceMs));
                    continue;
                }
                auto next = conn->lateAcks.front();
                if (Clock::now() < next.first) {
                    conn->ackCond.wait_until(lock, next.first);
                    continue;
                }
                conn->lateAcks.pop_front();
                lock.unlock();
                SendAck(conn, next.second);
                lock.lock();
            }
        });
    }
    const char* expected = video ? "rfx2vido" : "rfx2audo";
    const size_t headerSize = video ? 64 : 32;
    std::string scratch;
    for (;;) {
        char prefix[9];
        // Every record must repeat the channel's own tag; a mismatch or a short read ends the
        // connection.
        if (conn->Read(prefix, 9, 24 * 3600 * 1000, m_stopping) < 9 || memcmp(prefix, expected, 8) != 0)
            break;
        MediaRecord record;
        record.code = static_cast<uint8_t>(prefix[8]);
        // On video, code 0x10 is an acknowledgement coming from the client: a 32-byte header and
        // no payload.
        const bool isAck = video && record.code == 0x10;
        record.header.resize(isAck ? 32 : headerSize);
        if (conn->Read(&record.header[0], record.header.size(), kBodyMs, m_stopping) < record.header.size())
            break;
        record.size = isAck ? 0 : getBe32(&record.header[0]);
        // Records over 64 MiB end the connection rather than allocating.
        if (record.size > 64 * 1024 * 1024)
            break;
        // When payloads are neither kept nor hashed, one scratch buffer is reused and only grown.
        // Otherwise a fresh buffer is used so it can be moved into the record.
        const bool cheap = !m_options.keepPayloads && !m_options.hashPayloads;
        std::string fresh;
        std::string& payload = cheap ? scratch : fresh;
        if (payload.size() < record.size)
            payload.resize(record.size);
        if (conn->Read(&payload[0], record.size, kBodyMs, m_stopping) < record.size)
            break;
        // The sequence number is at header offset 20, as VideoFrameBytes writes it; audio and acks
        // get 0.
        const uint32_t sn = video && !isAck ? getBe32(&record.header[20]) : 0;
        const bool isFrame = video && record.code == 0x08;
        // The filter runs first and under m_filterLock, so the hash, the sinks and the kept
        // payload all see any change it makes, and SetVideoFilter cannot swap it mid-call.
        if (isFrame && record.size > 0) {
            std::lock_guard<std::mutex> lock(m_filterLock);
            if (m_videoFilter)
                m_videoFilter(streamId, sn, &payload[0], record.size);
        }
        if (m_options.hashPayloads)
            record.hash = PayloadHash(payload.data(), record.size);
        if (isFrame && m_options.videoSink)
            m_options.videoSink(payload.data(), record.size);
        if (isFrame && m_options.videoFrameSink)
            m_options.videoFrameSink(record.header, payload.data(), record.size);
        if (m_options.keepPayloads)
            record.payload = std::move(payload);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            (video ? m_video : m_audio)[streamId].push_back(std::move(record));
        }
        m_cond.notify_all();
        if (isFrame && m_options.ackMode == AckMode::Immediate) {
            SendAck(conn, sn);
        } else if (isFrame && m_options.ackMode == AckMode::Late) {
            std::lock_guard<std::mutex> lock(conn->ackLock);
            conn->lateAcks.emplace_back(Clock::now() + std::chrono::milliseconds(m_options.ackDelayMs), sn);
            conn->ackCond.notify_all();
        }
    }
    conn->Close();
    // Wakes the ack thread so it sees closed, and notifies m_cond so WaitMediaClosed sees the
    // change.
    conn->ackCond.notify_all();
    m_cond.notify_all();
}

void FakeNativeReceiver::SetVideoFilter(VideoFilter filter)
{
    std::lock_guard<std::mutex> lock(m_filterLock);
    m_videoFilter = std::move(filter);
}

bool FakeNativeReceiver::WaitHandshake(int ms)
{
    return WaitFor(ms, [this] { return m_handshakeDone; });
}

std::string FakeNativeReceiver::Payload()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_payload;
}

uint32_t FakeNativeReceiver::PayloadLength()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_payloadLength;
}

int FakeNativeReceiver::CommandConnections()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_commandConnections;
}

int FakeNativeReceiver::KeepAlivesReceived()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_keepAlives;
}

bool FakeNativeReceiver::WaitKeepAlives(int count, int ms)
{
    return WaitFor(ms, [&] { return m_keepAlives >= count; });
}

bool FakeNativeReceiver::WaitCommandClosed(int ms)
{
    return WaitFor(ms, [this] { return m_commandClosed; });
}

std::vector<ForwardRecord> FakeNativeReceiver::Forwards()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_forwards;
}

bool FakeNativeReceiver::WaitForwards(size_t count, int ms)
{
    return WaitFor(ms, [&] { return m_forwards.size() >= count; });
}

bool FakeNativeReceiver::WaitMedia(int streamId, bool video, int ms)
{
    // True once any connection has registered for the key, even if it has since closed.
    return WaitFor(ms, [&] { return m_media.count({streamId, video}) > 0; });
}

uint32_t FakeNativeReceiver::MediaClientId(int streamId, bool video)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_mediaClientIds.find({streamId, video});
    return it == m_mediaClientIds.end() ? 0 : it->second;
}

std::vector<MediaRecord> FakeNativeReceiver::VideoFrames(int streamId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // operator[] creates an empty list for an unknown stream; the caller gets a copy.
    return m_video[streamId];
}

bool FakeNativeReceiver::WaitVideoFrames(int streamId, size_t count, int ms)
{
    return WaitFor(ms, [&] { return m_video[streamId].size() >= count; });
}

std::vector<MediaRecord> FakeNativeReceiver::AudioFrames(int streamId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_audio[streamId];
}

bool FakeNativeReceiver::WaitAudioFrames(int streamId, size_t count, int ms)
{
    return WaitFor(ms, [&] { return m_audio[streamId].size() >= count; });
}

bool FakeNativeReceiver::WaitMediaClosed(int streamId, bool video, int ms)
{
    return WaitFor(ms, [&] {
        auto it = m_media.find({streamId, video});
        // False for a stream that never connected.
        return it != m_media.end() && it->second->closed;
    });
}

std::shared_ptr<FakeNativeReceiver::Connection> FakeNativeReceiver::Media(int streamId, bool video)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_media.find({streamId, video});
    // The shared_ptr keeps the connection alive for the caller even if Stop runs meanwhile.
    return it == m_media.end() ? nullptr : it->second;
}

bool FakeNativeReceiver::SendOnCommand(const std::string& bytes)
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        conn = m_command;
    }
    return conn && conn->Send(bytes);
}

bool FakeNativeReceiver::SendOnCommand(const std::string& bytes, const std::atomic<bool>& giveUp)
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        conn = m_command;
    }
    // The give-up form lets a caller abandon a send that a non-reading peer holds back.
    return conn && conn->Send(bytes, &giveUp);
}

bool FakeNativeReceiver::SendOnMedia(int streamId, bool video, const std::string& bytes)
{
    auto conn = Media(streamId, video);
    return conn && conn->Send(bytes);
}

bool FakeNativeReceiver::SendOnCommand(int connection, const std::string& bytes)
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Command numbers are unique, so at most one connection matches; a closed one is refused
        // below.
        for (const auto& c : m_connections)
            if (c->commandNumber == connection)
                conn = c;
    }
    return conn && !conn->closed && conn->Send(bytes);
}

void FakeNativeReceiver::CloseCommand()
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        conn = m_command;
    }
    // The serving thread then sees its read fail and marks the command connection closed.
    if (conn)
        conn->Close();
}

void FakeNativeReceiver::CloseMedia(int streamId, bool video)
{
    if (auto conn = Media(streamId, video))
        conn->Close();
}

bool FakeNativeReceiver::Ack(int streamId, uint32_t sn)
{
    auto conn = Media(streamId, true);
    // Sends a plain ack whatever the hostileAcks mode, on the stream's current video connection.
    return conn && conn->Send(AckBytes(sn));
}

} // namespace fakenative
