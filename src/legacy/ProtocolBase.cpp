/*
 * Runs one framed connection in which every frame is a command prefix, a one-byte code and a
 * payload whose reader is chosen by that code. OpenConnect or InitSocket gets a socket, then
 * InitThread starts a network thread that reads frames and, unless noDispatcher is set, a
 * dispatcher thread that runs handlers for queued events. RequestCommand sends a request and waits
 * until the network thread sees the answer code held in m_pendingAnswer; any other registered code
 * becomes an event in a bounded queue. Where two of m_frameReadLock, m_requestLock and
 * m_answerWakeLock are held together, they are taken in that order. A connection that ends by
 * itself gets one OnConnectClose call on a thread of its own.
 */
#include "legacy/ProtocolBase.h"
#include "legacy/LegacyLog.h"
#include "common/ErrorCodes.h"

#include "common/ConnectRace.h"
#include "common/PlatformCompat.h"
#include "common/ReceiverWait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>

namespace
{

// Every receive of the network thread and the readers is bounded by this.
constexpr int kReadLimitMs = 5000;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// With SIGPIPE ignored, a write to a closed connection fails with EPIPE instead of ending the
// process.
bool ignoreSigpipe()
{
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

ProtocolBase::ProtocolBase()
    : m_running(false), m_reentry(false), m_pendingAnswer(0), m_frameBuffer(1, '\0'), m_sndRcvTimeout(30),
      m_cancel(false), m_connectTimeout(10), m_noDispatcher(false)
{
    // The function-local static runs ignoreSigpipe on the first construction only, and its
    // initialisation is thread-safe.
    static const bool sigpipeIgnored = ignoreSigpipe();
    (void)sigpipeIgnored;
    // Every code starts with OnUnknownCommand as its handler and RecvUnknownData as its reader
    // until a subclass registers its own.
    m_handlers.fill(&ProtocolBase::OnUnknownCommand);
    m_readers.fill(&ProtocolBase::RecvUnknownData);
    m_quiet.fill(false);
}

ProtocolBase::~ProtocolBase()
{
    // Qualified so that the base versions run; during destruction the derived parts of the object
    // are already gone.
    ProtocolBase::StopThreads();
}

void ProtocolBase::StopThreads()
{
    // Closing first ends the network thread's reads, so the joins below can finish.
    ProtocolBase::CloseConnect();
    JoinEngineThreads();
}

// Joins every thread of the connection; a thread that destroys the client
// from one of its callbacks is detached instead and leaves on its own.
void ProtocolBase::JoinEngineThreads()
{
    // Wakes the dispatcher from its 30 ms wait so it notices that m_running is false.
    m_dispatchWake.notify_all();
    m_threads.ReleaseAll();
}

void ProtocolBase::NameThisThread(const char* name)
{
    ConnectionThreads::NameThisThread(name);
}

void ProtocolBase::SetClock(std::shared_ptr<ConnectionClock> clock)
{
    // A null clock falls back to the steady clock, and the socket uses the same clock for its time
    // limits.
    m_clock = clock ? std::move(clock) : ConnectionClock::Steady();
    m_Socket.SetClock(m_clock);
}

ProtocolBase::EventQueueStats ProtocolBase::GetEventQueueStats()
{
    std::lock_guard<std::mutex> queueLock(m_queueLock);
    EventQueueStats stats;
    stats.events = m_eventQueue.size();
    stats.bytes = m_queuedBytes;
    // The peak and dropped counts are not reset by InitThread, so they cover every connection of
    // this object; events and bytes describe the current queue.
    stats.peakBytes = m_peakQueuedBytes;
    stats.dropped = m_droppedEvents;
    return stats;
}

void ProtocolBase::SetCmdPrefix(const char* prefix, int length)
{
    PLOG(LOGLEVEL_DEBUG, "SetCmdPrefix %d", length);
    // Both locks are held, so the network thread never matches a frame against a half-changed
    // prefix and no request is framed with one. A null prefix or a non-positive length gives an
    // empty prefix, which turns off prefix matching in ReadOneFrame.
    std::lock_guard<std::mutex> readLock(m_frameReadLock);
    std::lock_guard<std::mutex> requestLock(m_requestLock);
    m_cmdPrefix.assign(prefix ? prefix : "", prefix && length > 0 ? static_cast<size_t>(length) : 0);
    m_frameBuffer = m_cmdPrefix;
    m_frameBuffer.push_back('\0');
}

void ProtocolBase::SetCustCmdPrefix(const char* prefix)
{
    PLOG(LOGLEVEL_DEBUG, "SetCustCmdPrefix");
    std::lock_guard<std::mutex> readLock(m_frameReadLock);
    const size_t n = m_cmdPrefix.size();
    // The custom prefix is cut or zero-padded to the length of the command prefix so it can be
    // compared with the same peeked bytes. With a 7-byte prefix, "ab" becomes "ab" followed by
    // five zero bytes. It must be set after SetCmdPrefix, and an empty command prefix empties it.
    m_custPrefix.assign(prefix ? prefix : "", prefix ? strnlen(prefix, n) : 0);
    m_custPrefix.resize(n, '\0');
}

void ProtocolBase::SetSndRcvTimeout(int seconds)
{
    PLOG(LOGLEVEL_DEBUG, "SetSndRcvTimeout %d", seconds);
    // Only sockets configured later by ConfigSocket get the new value.
    m_sndRcvTimeout = seconds;
}

// --- connection set-up -------------------------------------------------------

void ProtocolBase::ConfigSocket(int descriptor)
{
    // A failed option is logged, and the socket is used anyway.
    int on = 1;
    if (setsockopt(descriptor, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0)
        PLOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_OOBINLINE) failed %d", errno);
    if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        PLOG(LOGLEVEL_WARN, "InitSocket setsockopt(TCP_NODELAY) failed %d", errno);
    // Negative seconds become 0, which for SO_SNDTIMEO and SO_RCVTIMEO means no time-out. For
    // example, 30 s gives tv_sec 30 and tv_usec 0.
    const int ms = 1000 * std::max(0, m_sndRcvTimeout.load());
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        PLOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_SNDTIMEO) failed %d", errno);
    if (setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        PLOG(LOGLEVEL_WARN, "InitSocket setsockopt(SO_RCVTIMEO) failed %d", errno);
}

void ProtocolBase::CancelConnecting()
{
    // Passed to the connect race through options.cancel; OpenSocket clears it before each race.
    m_cancel = true;
}

int ProtocolBase::OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds)
{
    std::lock_guard<std::recursive_mutex> connectLock(m_connectLock);
    PLOG(LOGLEVEL_DEBUG, "OpenSocket %s %d %d this:%p", host ? host : "", static_cast<int>(ports.size()),
         timeoutSeconds, static_cast<void*>(this));
    // Refused while m_reentry is set, while a socket is already open, and for an empty port list
    // or host; none of these cases touches the socket.
    if (m_reentry)
        return Record(ErrorCode::kReentry, "ProtocolBase::OpenSocket", "", __LINE__, __FILE__);
    if (m_Socket.get() != -1)
        return Record(ErrorCode::kNetworkThreadBusy, "", "", __LINE__, __FILE__);
    if (ports.empty())
        return Record(ErrorCode::kEmptyPortList, "", "", __LINE__, __FILE__);
    if (host == nullptr || *host == '\0')
        return Record(-1, "", "", __LINE__, __FILE__);

    // One race for every connection (ConnectRace). A legacy receiver's
    // greeting may arrive in pieces, so attempts stay in the race until the
    // time-out, and a refused port counts as a failed handshake.
    m_cancel = false;
    ConnectRace::Options options;
    options.timeoutMs = 1000 * std::max(0, timeoutSeconds);
    options.clock = m_clock.get();
    options.configure = [this](int fd) { ConfigSocket(fd); };
    options.handshake = [this](int fd) { return HandShake(fd); };
    ReceiverWait::CheckNotWindowThread("ProtocolBase::OpenSocket");
    options.cancel = &m_cancel;
    options.retryFailed = true;
    // OpenSocket holds m_connectLock for the whole race, which is why CloseConnect sets m_cancel
    // before waiting for that lock.
    const ConnectRace::Result race = ConnectRace::Run(host, ports, options);
    switch (race.outcome) {
    case ConnectRace::Outcome::Connected:
        break;
    case ConnectRace::Outcome::BadAddress:
        return Record(-1, "", "", __LINE__, __FILE__);
    case ConnectRace::Outcome::SocketError:
        return Record(-race.error, "", "", __LINE__, __FILE__);
    case ConnectRace::Outcome::HandshakeFailed:
        return Record(ErrorCode::kHandshakeFailed, "", "", __LINE__, __FILE__);
    case ConnectRace::Outcome::NoConnection:
        return Record(ErrorCode::kNoTcpConnection, host, ConnectRace::PortList(ports).c_str(), __LINE__, __FILE__);
    }
    const int chosen = race.fd;
    const unsigned short chosenPort = ports[race.portIndex];
    m_Socket = chosen;
    PLOG(LOGLEVEL_INFO, "OpenSocket use port# %hu sock:%d this:%p", chosenPort, chosen, static_cast<void*>(this));
    // Host, ports and time-out are kept for ReConnect.
    m_host = host;
    m_ports = ports;
    m_connectTimeout = timeoutSeconds;
    return Record(0, "", "", __LINE__, __FILE__);
}

int ProtocolBase::OpenConnect(const char* host, const std::vector<unsigned short>& ports, bool noDispatcher,
                              int timeoutSeconds)
{
    // Any earlier connection and its threads end before the new one starts. ReConnect calls
    // OpenConnectImpl directly, because CloseConnect clears m_host.
    CloseConnect();
    return OpenConnectImpl(host, ports, noDispatcher, timeoutSeconds);
}

int ProtocolBase::OpenConnectImpl(const char* host, const std::vector<unsigned short>& ports, bool noDispatcher,
                                  int timeoutSeconds)
{
    PLOG(LOGLEVEL_DEBUG, "OpenConnect %s %d %d %d this:%p", host ? host : "", static_cast<int>(ports.size()),
         noDispatcher ? 1 : 0, timeoutSeconds, static_cast<void*>(this));
    // Kept so that ReConnect starts the same set of threads.
    m_noDispatcher = noDispatcher;
    if (const int failed = OpenSocket(host, ports, timeoutSeconds); failed < 0)
        return failed;
    return InitThread(noDispatcher);
}

int ProtocolBase::ReConnect()
{
    std::lock_guard<std::recursive_mutex> connectLock(m_connectLock);
    PLOG(LOGLEVEL_DEBUG, "ReConnect %s sock:%d this:%p", m_host.c_str(), m_Socket.get(), static_cast<void*>(this));
    // Needs the host kept by a successful OpenSocket, which CloseConnect clears, and an open
    // socket. A connection adopted through InitSocket has no host and cannot reconnect.
    if (m_host.empty())
        return Record(ErrorCode::kInitObject, "m_strHost", "", __LINE__, __FILE__);
    if (m_Socket.get() == -1)
        return Record(ErrorCode::kInitObject, "Invalid m_Socket", "", __LINE__, __FILE__);
    // Copies are taken before the socket is closed, then passed to OpenConnectImpl.
    const std::string host = m_host;
    const std::vector<unsigned short> ports = m_ports;
    // m_running is cleared first, so the network thread ending now records no failure and starts
    // no close notifier.
    m_running = false;
    // The shutdown wakes a receive blocked in the network thread, so the join below returns
    // promptly.
    m_Socket.shutdown();
    JoinNetworkThread();
    m_Socket.close();
    return OpenConnectImpl(host.c_str(), ports, m_noDispatcher, m_connectTimeout);
}

int ProtocolBase::InitSocket(int descriptor, bool noDispatcher)
{
    PLOG(LOGLEVEL_DEBUG, "InitSocket sock:%d this:%p %d", descriptor, static_cast<void*>(this), noDispatcher ? 1 : 0);
    std::lock_guard<std::recursive_mutex> connectLock(m_connectLock);
    if (m_reentry)
        return Record(ErrorCode::kReentry, "ProtocolBase::InitSocket", "", __LINE__, __FILE__);
    CloseConnect();
    if (m_Socket.get() != -1)
        return Record(ErrorCode::kNetworkThreadBusy, "", "", __LINE__, __FILE__);
    // The adopted descriptor gets the same options as a connection made by the race.
    m_Socket = descriptor;
    ConfigSocket(descriptor);
    return InitThread(noDispatcher);
}

int ProtocolBase::InitThread(bool noDispatcher)
{
    std::lock_guard<std::recursive_mutex> connectLock(m_connectLock);
    // Threads of a previous connection are joined before new ones start.
    JoinDispatcherThread();
    JoinNetworkThread();
    // m_running must be true before the threads start, because both loops end as soon as it is
    // false.
    m_running = true;
    Record(0, "", "", __LINE__, __FILE__);
    if (!noDispatcher) {
        {
            // The queue contents and byte count restart; m_droppedEvents and m_peakQueuedBytes do
            // not.
            std::lock_guard<std::mutex> queueLock(m_queueLock);
            m_eventQueue.clear();
            m_queuedBytes = 0;
            m_dropRun = 0;
        }
        m_threads.Start(kDispatcherThread, "lgcy-dispatch", [this] { DispatcherThread(); });
    }
    // Discards any count of skipped bytes left from the previous connection.
    m_skipped.Take();
    m_threads.Start(kNetworkThread, "lgcy-network", [this] { NetworkThread(); });
    return Record(0, "", "", __LINE__, __FILE__);
}

int ProtocolBase::CloseConnect()
{
    PLOG(LOGLEVEL_DEBUG, "CloseConnect %d %d sock:%d this:%p", m_running ? 1 : 0, m_cancel ? 1 : 0, m_Socket.get(),
         static_cast<void*>(this));
    // Set before taking m_connectLock so that a connect race holding it is asked to stop. The
    // flags are set again once the lock is held, after any OpenSocket that cleared m_cancel has
    // finished.
    m_cancel = true;
    m_running = false;
    std::lock_guard<std::recursive_mutex> connectLock(m_connectLock);
    m_cancel = true;
    m_running = false;
    // Wake a network thread blocked in a receive so the join is prompt.
    m_Socket.shutdown();
    JoinNetworkThread();
    if (m_Socket.get() != -1)
        m_Socket.close();
    // Clearing the host makes a later ReConnect fail until a new OpenConnect.
    m_host.clear();
    // Wakes a RequestCommand in its wait so it sees that m_running is false and returns.
    m_answerWake.notify_all();
    // Always returns 0, whether or not a connection was open.
    return 0;
}

// The joins below never join the calling thread (ConnectionThreads).
void ProtocolBase::JoinNetworkThread()
{
    m_threads.Join(kNetworkThread);
}

void ProtocolBase::JoinDispatcherThread()
{
    m_dispatchWake.notify_all();
    m_threads.Join(kDispatcherThread);
}

void ProtocolBase::JoinCloseNotifier()
{
    m_threads.Join(kCloseNotifierThread);
}

bool ProtocolBase::IsFuncPending()
{
    return m_reentry;
}

bool ProtocolBase::IsConnected()
{
    return m_Socket.get() != -1;
}

int ProtocolBase::GetSocket()
{
    return m_Socket.get();
}

int ProtocolBase::ReleaseSocket()
{
    return m_Socket.release();
}

// --- sending -----------------------------------------------------------------

void ProtocolBase::WaitAnswerSlice(int ms)
{
    std::unique_lock<std::mutex> lock(m_answerWakeLock);
    // Returns early once m_pendingAnswer is 0. The network thread clears it under this lock, so
    // the clear cannot slip between the predicate check and the wait.
    m_answerWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_pendingAnswer == 0; });
}

int ProtocolBase::RequestCommand(int requestCode, int answerCode, const char* name, const std::string& payload,
                                 bool peekAll, int timeoutSeconds)
{
    PLOG(LOGLEVEL_INFO,
         "==> RequestCommand Req:0x%02X Ans:0x%02X %s size:%d peek:%d timeout:%d pend:%d sock:%d this:%p",
         requestCode & 0xff, answerCode & 0xff, name ? name : "", static_cast<int>(payload.size()), peekAll ? 1 : 0,
         timeoutSeconds, m_reentry ? 1 : 0, m_Socket.get(), static_cast<void*>(this));
    {
        std::unique_lock<std::mutex> requestLock(m_requestLock);
        // A second request while one waits would overwrite its answer code.
        if (m_reentry || m_pendingAnswer != 0)
            return Record(ErrorCode::kReentry, "ProtocolBase::RequestCommand", "", __LINE__, __FILE__);
        // The frame is built in the shared buffer as prefix, request code, payload. A 7-byte
        // prefix, code 0xA0 and a 260-byte payload give a 268-byte frame.
        m_frameBuffer.assign(m_cmdPrefix);
        m_frameBuffer.push_back(static_cast<char>(requestCode));
        m_frameBuffer.append(payload);
        // Set before sending, under the lock the network thread takes before comparing codes, so
        // an answer that arrives at once is still matched. Only the low byte counts, since the
        // code is a single byte.
        m_pendingAnswer = answerCode & 0xff;
        if (m_Socket.send(m_frameBuffer.data(), static_cast<int>(m_frameBuffer.size()), 0) < 0) {
            const int err = errno;
            m_pendingAnswer = 0;
            requestLock.unlock();
            return Record(-err, "", "", __LINE__, __FILE__);
        }
    }
    // A plain timed wait: the answer arrives on the reading thread.
    ReceiverWait::CheckNotWindowThread("ProtocolBase::RequestCommand");
    const unsigned long long start = Clock().NowMs();
    // A non-positive time-out gives limit 0, so the loop never runs. A 5 s time-out gives 5000 ms,
    // checked in 30 ms slices.
    const unsigned long long limit = static_cast<unsigned long long>(timeoutSeconds > 0 ? 1000LL * timeoutSeconds : 0);
    while (Clock().NowMs() - start < limit) {
        // A stopped network thread can deliver no answer. Its recorded error is returned if there
        // is one, otherwise kNoAnswer.
        if (!m_running) {
            std::lock_guard<std::mutex> requestLock(m_requestLock);
            m_pendingAnswer = 0;
            if (GetErrorCode() < 0)
                return GetErrorCode();
            return Record(ErrorCode::kNoAnswer, "Cancel", "?", __LINE__, __FILE__);
        }
        if (m_pendingAnswer == 0)
            break;
        WaitAnswerSlice(30);
    }
    std::unique_lock<std::mutex> requestLock(m_requestLock);
    // Checked again under the lock, because the answer may land after the last slice.
    if (m_pendingAnswer != 0) {
        m_pendingAnswer = 0;
        requestLock.unlock();
        // With a time-out of 0 the request is sent and succeeds without waiting. A late answer is
        // then no longer expected and is treated like any other code.
        if (timeoutSeconds != 0)
            return Record(ErrorCode::kNoAnswer, name ? name : "", std::to_string(timeoutSeconds).c_str(), __LINE__,
                          __FILE__);
        PLOG(LOGLEVEL_NOTICE, "%s command will not wait for response due to timeout is set to 0 second.",
             name ? name : "");
        return Record(0, "", "", __LINE__, __FILE__);
    }
    requestLock.unlock();
    return Record(0, "", "", __LINE__, __FILE__);
}

int ProtocolBase::AckCommand(int code, const char* name, const std::string& payload)
{
    std::lock_guard<std::mutex> requestLock(m_requestLock);
    PLOG(LOGLEVEL_INFO, "==> AckCommand Ack:0x%02X %s size:%d sock:%d this:%p", code & 0xff, name ? name : "",
         static_cast<int>(payload.size()), m_Socket.get(), static_cast<void*>(this));
    m_frameBuffer.assign(m_cmdPrefix);
    m_frameBuffer.push_back(static_cast<char>(code));
    m_frameBuffer.append(payload);
    // Returns the raw send result without recording it, and waits for nothing.
    return m_Socket.send(m_frameBuffer.data(), static_cast<int>(m_frameBuffer.size()), 0);
}

int ProtocolBase::SendCommandData(const char* data, int length, int flags, bool log)
{
    std::lock_guard<std::mutex> requestLock(m_requestLock);
    if (log)
        PLOG(LOGLEVEL_INFO, "==> SendCommandData len:%d sock:%d this:%p", length, m_Socket.get(),
             static_cast<void*>(this));
    m_frameBuffer.assign(m_cmdPrefix);
    // Null or empty data gives a frame of the prefix alone.
    if (data != nullptr && length > 0)
        m_frameBuffer.append(data, static_cast<size_t>(length));
    return m_Socket.send(m_frameBuffer.data(), static_cast<int>(m_frameBuffer.size()), flags);
}

// --- hooks and defaults ------------------------------------------------------

void ProtocolBase::OnConnectClose()
{
    PLOG(LOGLEVEL_DEBUG, "OnConnectClose sock:%d this:%p", m_Socket.get(), static_cast<void*>(this));
    // Runs on the close notifier thread. CloseConnect joins the network thread, which is the
    // thread that started this one.
    CloseConnect();
}

void ProtocolBase::HandleRetVal(unsigned char, int)
{
}

int ProtocolBase::OnCustCommand()
{
    // The default custom handler reads nothing and returns 1; ReadOneFrame treats only 0 and -1 as
    // a failed connection.
    return 1;
}

void ProtocolBase::OnPeerAlive()
{
}

int ProtocolBase::HandShake(int)
{
    // Returning 0 accepts every connection without a greeting.
    return 0;
}

bool ProtocolBase::IsPeerAlive()
{
    return true;
}

int ProtocolBase::OnUnknownCommand(void*)
{
    PLOG(LOGLEVEL_DEBUG, "OnUnknownCommand sock:%d this:%p", m_Socket.get(), static_cast<void*>(this));
    // ReadOneFrame does not queue codes whose handler is this one. It logs them and moves on
    // without reading a payload, leaving any payload bytes to the prefix search.
    return -1;
}

int ProtocolBase::RecvUnknownData(std::string& payload)
{
    // The default reader, also used for an answer code with no registered reader: nothing is read,
    // and the frame counts as complete.
    payload.clear();
    return 1;
}

int ProtocolBase::RecvExact(char* buffer, int length)
{
    // A non-positive length reads nothing and returns 1, which callers treat as success.
    if (length <= 0)
        return 1;
    // errno is cleared so that RecordNetworkFailure can tell a closed connection (0 bytes, no
    // errno) from a socket error.
    errno = 0;
    const int n = m_Socket.recv(buffer, length, 0, kReadLimitMs);
    if (n == length)
        return length;
    // A count of 0 or below is passed through unchanged; a short read becomes -1.
    return n <= 0 ? n : -1;
}

int ProtocolBase::RecvExact(std::string& out, unsigned long length)
{
    // An oversized declared payload is refused before any memory is allocated. errno is set to
    // EMSGSIZE, so ReadOneFrame records the failure as -EMSGSIZE.
    if (length > kMaxPeerPayload) {
        PLOG(LOGLEVEL_WARN, "payload of %lu bytes refused (limit %lu) sock:%d", length, kMaxPeerPayload,
             m_Socket.get());
        errno = EMSGSIZE;
        return -1;
    }
    if (length == 0) {
        out.clear();
        return 1;
    }
    // The payload grows as its bytes arrive (first read 256 KiB, then the
    // size quadruples, so a large payload is copied little), within one time
    // limit for the whole: a peer that declares the limit and sends a few
    // bytes costs what it sent.
    out.clear();
    errno = 0;
    const long long start = static_cast<long long>(Clock().NowMs());
    size_t have = 0;
    while (have < length) {
        // Each step is three times what has already arrived, but never less than kPayloadReadStep
        // and never past the end, so the amount received grows fourfold per step.
        const size_t step = std::min<size_t>(length - have, std::max<size_t>(3 * have, kPayloadReadStep));
        // All steps share one time budget; when it runs out the receive fails with -1.
        const long long remaining = kReadLimitMs - (static_cast<long long>(Clock().NowMs()) - start);
        if (remaining <= 0)
            return -1;
        out.resize(have + step);
        const int n = m_Socket.recv(&out[have], static_cast<int>(step), 0, static_cast<int>(remaining));
        if (n != static_cast<int>(step))
            return n <= 0 ? n : -1;
        have += step;
    }
    return static_cast<int>(length);
}

// --- network and dispatcher threads -----------------------------------------

void ProtocolBase::RecordNetworkFailure(int line)
{
    // A close that was asked for is no failure of the connection.
    if (!m_running)
        return;
    const int err = errno;
    // With errno 0, as when the peer closed, kConnectionLost is recorded; otherwise the negated
    // errno, so ECONNRESET gives -ECONNRESET.
    Record(err != 0 ? -err : ErrorCode::kConnectionLost, "", "", line, __FILE__);
}

ProtocolBase::FrameResult ProtocolBase::ReadOneFrame()
{
    const size_t prefixLength = m_cmdPrefix.size();
    bool custom = false;
    if (prefixLength > 0) {
        std::string peek(prefixLength, '\0');
        for (;;) {
            errno = 0;
            // Peeking leaves the bytes in the socket, so they can be checked against both prefixes
            // before any is consumed.
            const int n = m_Socket.recv(&peek[0], static_cast<int>(prefixLength), MSG_PEEK, kReadLimitMs);
            if (n <= 0) {
                RecordNetworkFailure(__LINE__);
                return FrameFailed;
            }
            // Fewer bytes than a prefix: nothing is consumed, and after 30 ms the caller reads
            // again.
            if (static_cast<size_t>(n) < prefixLength) {
                PLOG(LOGLEVEL_DEBUG, "NetworkThread no enough data to match prefix %d sock:%d this:%p", n,
                     m_Socket.get(), static_cast<void*>(this));
                sleepMs(30);
                return FrameOk;
            }
            if (peek == m_cmdPrefix || (!m_custPrefix.empty() && peek == m_custPrefix)) {
                LogSkippedRun();
                custom = peek != m_cmdPrefix;
                errno = 0;
                if (m_Socket.recv(&peek[0], static_cast<int>(prefixLength), 0, kReadLimitMs) !=
                    static_cast<int>(prefixLength)) {
                    RecordNetworkFailure(__LINE__);
                    return FrameFailed;
                }
                break;
            }
            // Not a prefix: one byte is dropped and counted, and the search moves on by one byte,
            // so reading picks up again at the next prefix in the stream. LogSkippedRun reports
            // the run once a prefix matches.
            char skipped;
            errno = 0;
            if (m_Socket.recv(&skipped, 1, 0, kReadLimitMs) != 1) {
                RecordNetworkFailure(__LINE__);
                return FrameFailed;
            }
            m_skipped.Add(static_cast<unsigned char>(skipped));
            // A close during a long run of unmatched bytes ends the search without recording a
            // failure.
            if (!m_running)
                return FrameOk;
        }
    }
    // Any matched prefix, or every frame when the prefix is empty, counts as a sign of life.
    OnPeerAlive();
    if (custom) {
        errno = 0;
        // After a custom prefix, the subclass reads the rest of the frame itself; no code byte is
        // read here.
        const int r = OnCustCommand();
        if (r == 0 || r == -1) {
            RecordNetworkFailure(__LINE__);
            return FrameFailed;
        }
        return FrameOk;
    }
    unsigned char code = 0;
    errno = 0;
    if (m_Socket.recv(reinterpret_cast<char*>(&code), 1, 0, kReadLimitMs) != 1) {
        RecordNetworkFailure(__LINE__);
        return FrameFailed;
    }
    // Held while comparing codes and reading the answer payload, so RequestCommand cannot clear or
    // replace m_pendingAnswer meanwhile.
    std::unique_lock<std::mutex> requestLock(m_requestLock);
    if (m_pendingAnswer != 0 && code == m_pendingAnswer) {
        PLOG(LOGLEVEL_INFO, "<== NetworkThread got response 0x%02X sock:%d this:%p", code, m_Socket.get(),
             static_cast<void*>(this));
        std::string payload;
        errno = 0;
        const int r = (this->*m_readers[code])(payload);
        if (r == 0 || r == -1) {
            requestLock.unlock();
            RecordNetworkFailure(__LINE__);
            return FrameFailed;
        }
        {
            // Cleared under m_answerWakeLock, so WaitAnswerSlice either sees 0 or is already
            // waiting when the notification comes.
            std::lock_guard<std::mutex> wakeLock(m_answerWakeLock);
            m_pendingAnswer = 0;
        }
        requestLock.unlock();
        m_answerWake.notify_all();
        return FrameOk;
    }
    requestLock.unlock();
    if (m_handlers[code] == &ProtocolBase::OnUnknownCommand) {
        PLOG(LOGLEVEL_NOTICE, "<== NetworkThread got exceptional event 0x%02X sock:%d this:%p", code, m_Socket.get(),
             static_cast<void*>(this));
        return FrameOk;
    }
    Event event;
    event.code = code;
    errno = 0;
    const int r = (this->*m_readers[code])(event.payload);
    if (r == 0 || r == -1) {
        RecordNetworkFailure(__LINE__);
        return FrameFailed;
    }
    // Codes marked quiet are logged at verbose level, all others at info.
    GetLogger()->Write(__FILE__, __LINE__, m_quiet[code] ? LOGLEVEL_VERBOSE : LOGLEVEL_INFO,
                       "<== NetworkThread got event 0x%02X, len=%d sock:%d this:%p", code,
                       static_cast<int>(event.payload.size()), m_Socket.get(), static_cast<void*>(this));
    // The dispatcher is woken only when an event was queued; a dropped event is lost.
    if (QueueEvent(std::move(event)))
        m_dispatchWake.notify_all();
    return FrameOk;
}

// Queues an event for the dispatcher unless the queue is at its bound; a run
// of dropped events is logged once when it starts and once when it ends.
bool ProtocolBase::QueueEvent(Event&& event)
{
    std::lock_guard<std::mutex> queueLock(m_queueLock);
    const size_t size = event.payload.size();
    // The limits are the event count and the total payload bytes. An event that would cross either
    // is dropped rather than waited for.
    if (m_eventQueue.size() >= kMaxQueuedEvents || m_queuedBytes + size > kMaxQueuedEventBytes) {
        ++m_droppedEvents;
        // m_dropRun counts the current run. Its first drop logs the warning, and the next event
        // that fits logs the run's length and resets it.
        if (m_dropRun++ == 0)
            PLOG(LOGLEVEL_WARN,
                 "NetworkThread event queue full (%d events, %lu bytes): dropping events until it drains sock:%d "
                 "this:%p",
                 static_cast<int>(m_eventQueue.size()), static_cast<unsigned long>(m_queuedBytes), m_Socket.get(),
                 static_cast<void*>(this));
        return false;
    }
    if (m_dropRun != 0) {
        PLOG(LOGLEVEL_WARN, "NetworkThread %llu events dropped while the event queue was full sock:%d this:%p",
             m_dropRun, m_Socket.get(), static_cast<void*>(this));
        m_dropRun = 0;
    }
    m_queuedBytes += size;
    if (m_queuedBytes > m_peakQueuedBytes)
        m_peakQueuedBytes = m_queuedBytes;
    m_eventQueue.push_back(std::move(event));
    return true;
}

void ProtocolBase::LogSkippedRun()
{
    if (m_skipped.Count() == 0)
        return;
    // First must be read before Take, which empties the count.
    const unsigned char first = m_skipped.First();
    const size_t n = m_skipped.Take();
    PLOG(LOGLEVEL_NOTICE, "NetworkThread skipped %lu bytes of unknown prefix data (first 0x%02X) sock:%d this:%p",
         static_cast<unsigned long>(n), first, m_Socket.get(), static_cast<void*>(this));
}

void ProtocolBase::NetworkThread()
{
    PLOG(LOGLEVEL_DEBUG, "NetworkThread begin sock:%d this:%p", m_Socket.get(), static_cast<void*>(this));
    try {
        while (m_running) {
            if (!IsPeerAlive()) {
                PLOG(LOGLEVEL_NOTICE, "Peer is treated as dead. Kick it out. sock:%d this:%p", m_Socket.get(),
                     static_cast<void*>(this));
                break;
            }
            // A 30 ms poll keeps m_running checked often; an interval with no data adds a 2 ms
            // sleep before the next poll.
            pollfd pfd{m_Socket.get(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, 30);
            if (ready < 0) {
                // A signal interrupting poll is retried and is not a failure.
                if (errno == EINTR)
                    continue;
                RecordNetworkFailure(__LINE__);
                break;
            }
            if (ready == 0) {
                sleepMs(2);
                continue;
            }
            FrameResult result;
            {
                // m_frameReadLock is held for one frame at a time, so SetCmdPrefix can change the
                // prefixes between frames.
                std::lock_guard<std::mutex> readLock(m_frameReadLock);
                result = ReadOneFrame();
            }
            if (result != FrameOk)
                break;
        }
    } catch (const std::exception& e) {
        PLOG(LOGLEVEL_ERROR, "NetworkThread stopped by exception: %s sock:%d", e.what(), m_Socket.get());
        Record(ErrorCode::kConnectionLost, "", "", __LINE__, __FILE__);
    }
    LogSkippedRun();
    // Ended by itself (not by CloseConnect): one close notification, on a
    // thread of its own so it may close, reconnect or destroy the client. An
    // earlier notifier that is still running is set aside, not joined: it
    // may be waiting for this very thread.
    if (m_Socket.get() != -1 && m_running.exchange(false)) {
        m_threads.Start(
            kCloseNotifierThread, "lgcy-closed",
            [this] {
                try {
                    OnConnectClose();
                } catch (const std::exception& e) {
                    if (!ConnectionThreads::MustLeave())
                        PLOG(LOGLEVEL_ERROR, "OnConnectClose threw: %s", e.what());
                }
            },
            false);
    }
    // Wakes a waiting RequestCommand so it checks m_running now rather than at the end of its 30
    // ms slice.
    m_answerWake.notify_all();
    PLOG(LOGLEVEL_DEBUG, "NetworkThread end sock:%d this:%p", m_Socket.get(), static_cast<void*>(this));
}

void ProtocolBase::ReadFromMemory(const std::string& bytes)
{
    // Runs only without a live socket; the given bytes then feed the socket's reads.
    if (m_Socket.get() != -1)
        return;
    // Frames are read on the calling thread, with no network or dispatcher thread, and each
    // frame's events are handled before the next frame is read.
    m_Socket.UseMemoryPeer(bytes);
    m_running = true;
    for (bool more = true; more;) {
        {
            std::lock_guard<std::mutex> readLock(m_frameReadLock);
            more = m_running && ReadOneFrame() == FrameOk;
            if (!more)
                LogSkippedRun();
        }
        // Handlers run with no lock held: one may set the prefixes.
        DispatchQueuedInline();
    }
    m_running = false;
    m_Socket.EndMemoryPeer();
}

void ProtocolBase::DispatchQueuedInline()
{
    for (;;) {
        Event event;
        {
            std::lock_guard<std::mutex> queueLock(m_queueLock);
            if (m_eventQueue.empty())
                return;
            event = std::move(m_eventQueue.front());
            m_eventQueue.pop_front();
            // The min keeps the byte count from wrapping below zero.
            m_queuedBytes -= std::min(m_queuedBytes, event.payload.size());
        }
        try {
            // &payload[0] of an empty payload points at the string's terminating zero, so a
            // handler always gets a valid pointer.
            const int result = (this->*m_handlers[event.code])(&event.payload[0]);
            // Handler results go to HandleRetVal, which does nothing by default. An exception is
            // logged, and the next event runs.
            HandleRetVal(event.code, result);
        } catch (const std::exception& e) {
            PLOG(LOGLEVEL_ERROR, "handler of 0x%02X threw: %s", event.code, e.what());
        }
    }
}

void ProtocolBase::DispatcherThread()
{
    PLOG(LOGLEVEL_DEBUG, "DispatcherThread begin sock:%d this:%p", m_Socket.get(), static_cast<void*>(this));
    // The queue lock is held except while a handler runs or the thread waits, so the network
    // thread can queue events meanwhile.
    std::unique_lock<std::mutex> queueLock(m_queueLock);
    while (m_running) {
        if (!m_eventQueue.empty()) {
            Event event = std::move(m_eventQueue.front());
            m_eventQueue.pop_front();
            queueLock.unlock();
            // A close that came while the event was being taken drops that event unhandled.
            if (!m_running) {
                queueLock.lock();
                break;
            }
            {
                // The lock is taken again only to lower the byte count.
                std::lock_guard<std::mutex> sizeLock(m_queueLock);
                m_queuedBytes -= std::min(m_queuedBytes, event.payload.size());
            }
            try {
                const int result = (this->*m_handlers[event.code])(&event.payload[0]);
                // The handler may have reconnected or destroyed the client.
                if (ConnectionThreads::MustLeave())
                    return;
                HandleRetVal(event.code, result);
            } catch (const std::exception& e) {
                if (ConnectionThreads::MustLeave())
                    return;
                PLOG(LOGLEVEL_ERROR, "DispatcherThread handler of 0x%02X threw: %s", event.code, e.what());
            }
            if (ConnectionThreads::MustLeave())
                return;
            queueLock.lock();
        } else {
            queueLock.unlock();
            {
                std::unique_lock<std::mutex> wakeLock(m_dispatchWakeLock);
                // Wakes on a queued event, on JoinDispatcherThread, or after 30 ms to check
                // m_running.
                m_dispatchWake.wait_for(wakeLock, std::chrono::milliseconds(30));
            }
            queueLock.lock();
        }
    }
    // Events left at shutdown are discarded, and the byte count restarts at 0.
    m_eventQueue.clear();
    m_queuedBytes = 0;
    queueLock.unlock();
    PLOG(LOGLEVEL_DEBUG, "DispatcherThread end sock:%d this:%p", m_Socket.get(), static_cast<void*>(this));
}
