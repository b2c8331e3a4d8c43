/*
 * Runs a client session over a newline-terminated text exchange on a TCP socket. Connect opens the
 * socket, waits for TCP, starts a reader thread and sends HELLO, then waits for the receiver's
 * answer. The reader splits incoming bytes into lines and HandleLine applies them. Scalar results,
 * flags and strings are changed under m_lock and announced on m_changed. Callers such as Connect,
 * Login and StartModeration block in WaitFor until their answer arrives. Writes are serialized by
 * m_sendLock, and the socket is closed only in JoinReader, after the reader has ended.
 */
#include "sdk/unifiedstandin/Reflexon2ClientUP.h"

#include "common/reflexon2/BaseStationCapability.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/ScreenStreamBase.h"
#include "common/reflexon2/SenderProperty.h"
#include "sdk/SdkResult.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

namespace Reflexon2
{

namespace
{
// The client whose reader runs on this thread.
thread_local const Reflexon2ClientUP* t_readerOf = nullptr;
} // namespace

Reflexon2ClientUP::Reflexon2ClientUP() = default;

// Disconnect can return early while a connect still waits for TCP; the extra JoinReader makes sure
// no reader or open socket outlives the object.
Reflexon2ClientUP::~Reflexon2ClientUP()
{
    Disconnect();
    JoinReader();
}

// Runs with m_lock held while checking, so predicates may read lock-guarded fields directly. It
// stops early when the reader has set STATE_IDLE or a cancel is flagged. It returns done() once
// more at the end, so an answer that lands just at the deadline still counts. For example, ms=250
// waits in steps of 100, 100 and 50 ms.
template <typename Pred> bool Reflexon2ClientUP::WaitFor(int ms, Pred done)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // 100 ms steps, so a cancel is seen even without a notification.
    while (!done() && m_state.load() != STATE_IDLE && !m_cancel.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        m_changed.wait_until(lock, std::min(end, now + std::chrono::milliseconds(100)));
    }
    return done();
}

int Reflexon2ClientUP::Connect(const char* host, int port, int timeout)
{
    SDK_LOG(LOGLEVEL_INFO, "Connect %s %d this:%p", host ? host : "", port, static_cast<void*>(this));
    // Tears down any previous session first, so its reader and socket are gone before m_fd is
    // overwritten.
    Disconnect();
    JoinReader();
    if (!host || !*host)
        return SDK_RECORD(sdkerr::kInitFailed, "host", "");
    // Zero or a negative port falls back to kDefaultPort.
    const int realPort = port > 0 ? port : kDefaultPort;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(realPort));
    // Only numeric IPv4 addresses are accepted; no name lookup is done, so a host name fails here.
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1)
        return SDK_RECORD(sdkerr::kNotThisGeneration, host, "");

    // Non-blocking, so the TCP connect can be polled against the time limit and a cancel.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return SDK_RECORD(-errno, "", "");
    {
        // Clears the previous session's answers before the state leaves IDLE, so waiters cannot
        // see stale results.
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancel = false;
        m_refused = false;
        m_loginAnswer = 0;
        m_host = host;
        m_fd = fd;
        m_state = STATE_CONNECTING;
    }
    // timeout counts in seconds whose length is m_secondMs. For example, timeout 0 becomes 1,
    // giving 1000 ms by default. Timeout 5 after SetSecondLength(10) gives 50 ms.
    const int limitMs = std::max(1, timeout) * m_secondMs.load();
    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [start] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    bool tcpUp = false;
    // Any errno other than EINPROGRESS skips the wait, leaving tcpUp false.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS) {
        while (!m_cancel.load() && elapsedMs() < limitMs) {
            pollfd p{fd, POLLOUT, 0};
            // Polls in 100 ms steps so Disconnect's m_cancel is noticed within one step.
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0) {
                int pending = 0;
                socklen_t len = sizeof pending;
                // Being writable alone does not mean connected; SO_ERROR holds the outcome of the
                // asynchronous connect.
                tcpUp = getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0
                        && (p.revents & (POLLERR | POLLHUP)) == 0;
                break;
            }
        }
    }
    if (!tcpUp || m_cancel.load()) {
        // No reader exists yet, so JoinReader only closes the descriptor here.
        CloseSocket();
        JoinReader();
        m_state = STATE_IDLE;
        return SDK_RECORD(sdkerr::kNotThisGeneration, host, "");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = STATE_GREETING;
        // Started under m_lock so JoinReader, which moves m_reader out under the same lock, sees
        // the thread.
        m_reader = std::thread([this, fd] {
            // Marks this thread as the reader, so a JoinReader reached from its callbacks detaches
            // instead of joining itself.
            t_readerOf = this;
            ReaderThread(fd);
        });
    }
    std::string user;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        user = m_userName;
    }
    SendLine("HELLO " + user);
    // Uses what is left of the same limit; if TCP took 300 of 1000 ms, 700 ms remain for the
    // greeting.
    const bool answered = WaitFor(std::max(0, limitMs - elapsedMs()), [this] {
        return m_refused || m_state.load() == STATE_LOGIN_CODE || m_state.load() == STATE_CONNECTED;
    });
    // Relies on the enum order: LOGINCODE counts as success, after which Login has to be called.
    if (answered && m_state.load() >= STATE_LOGIN_CODE)
        return SDK_RECORD(0, nullptr, nullptr);
    bool refused;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        refused = m_refused;
    }
    // A REFUSE line maps to kRejected; a timeout or a closed connection maps to the no-receiver
    // error.
    Disconnect();
    if (refused)
        return SDK_RECORD(sdkerr::kRejected, host, "");
    return SDK_RECORD(sdkerr::kNotThisGeneration, host, "");
}

// Reads until EOF, an error or an overlong line. Each complete line is handed to HandleLine in
// arrival order, without its '\n'.
void Reflexon2ClientUP::ReaderThread(int fd)
{
    pthread_setname_np(pthread_self(), "up-standin");
    std::string buffer;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            HandleLine(line);
        }
        // Checked only after complete lines are taken out, so it is a partial line that closes the
        // connection, such as 5000 bytes with no newline.
        if (buffer.size() > kMaxLine) {
            SDK_LOG(LOGLEVEL_WARN, "receiver line longer than %d bytes, connection closed", static_cast<int>(kMaxLine));
            break;
        }
    }
    // exchange returns the prior state, which tells whether an established session has just been
    // lost.
    const int was = m_state.exchange(STATE_IDLE);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Notified under m_lock so a waiter between its check and its wait cannot miss the end of
        // the connection.
        m_changed.notify_all();
    }
    // Our own Disconnect is no loss.
    if ((was == STATE_LOGIN_CODE || was == STATE_CONNECTED) && !m_cancel.load())
        OnConnectClose();
}

// Dispatches on the first word of the line. Fields that are missing parse as zero or empty.
void Reflexon2ClientUP::HandleLine(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::unique_lock<std::mutex> lock(m_lock);
    if (word == "ACCEPT" || word == "LOGINCODE") {
        // Accepted only while greeting, so a late or repeated ACCEPT cannot move an established
        // session back to LOGIN_CODE.
        if (m_state.load() == STATE_GREETING)
            m_state = word == "ACCEPT" ? STATE_CONNECTED : STATE_LOGIN_CODE;
    } else if (word == "REFUSE") {
        m_refused = true;
    } else if (word == "LOGIN") {
        std::string answer;
        in >> answer;
        // Anything but OK, including a bare "LOGIN", counts as refused.
        m_loginAnswer = answer == "OK" ? 1 : -1;
        if (answer == "OK")
            m_state = STATE_CONNECTED;
    } else if (word == "MODERATIONID") {
        in >> m_moderationId;
        m_moderationIdAnswered = true;
    } else if (word == "MODERATION") {
        int on = 0;
        in >> on;
        m_moderationMode = on ? 1 : 0;
        // Unlocks before the callback so an override can call client methods that take m_lock; no
        // WaitFor predicate reads these values, so no notify follows.
        lock.unlock();
        OnModerationStateChanged(on != 0);
        return;
    } else if (word == "THUMBNAIL") {
        int on = 0;
        unsigned a = 0, b = 0, c = 0;
        in >> on >> a >> b >> c;
        m_thumbnailsWanted = on != 0;
        lock.unlock();
        OnThumbnailRegistered(on != 0, a, b, c);
        return;
    } else if (word == "REQUESTSTREAM") {
        int id = 0, gender = 0;
        in >> id >> gender;
        lock.unlock();
        // Maps gender 1 to RECV and 2 to SEND; any other value, or a missing one, gives NONE.
        const StreamGenderTypeEnum sender = gender == 1   ? STREAM_GENDER_RECV
                                            : gender == 2 ? STREAM_GENDER_SEND
                                                          : STREAM_GENDER_NONE;
        // Every request is passed on with both audio and video set.
        OnRequestNewStream(id, sender, true, true);
        return;
    } else {
        SDK_LOG(LOGLEVEL_DEBUG, "unknown receiver line ignored (%d bytes)", static_cast<int>(line.size()));
    }
    // Wakes WaitFor callers so they recheck their predicates.
    m_changed.notify_all();
}

// m_sendLock keeps lines from different threads from interleaving and keeps JoinReader from
// closing the descriptor mid-send. extra is written raw after the newline, as the THUMB payload
// is. MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. The result is
// false when there is no socket or a send fails, possibly after part of the data went out.
bool Reflexon2ClientUP::SendLine(const std::string& line, const std::string& extra)
{
    std::lock_guard<std::mutex> sendLock(m_sendLock);
    const int fd = m_fd.load();
    if (fd < 0)
        return false;
    std::string bytes = line + "\n" + extra;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void Reflexon2ClientUP::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int fd = m_fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    m_changed.notify_all();
}

// The socket is closed only here, after the reader that uses it ended; one
// caller at a time, so a second one waits for the first one's join. Called
// from the reader's own callback (the owner disconnects or destroys this
// client there), the reader is let go instead: its callback is the last
// thing it does.
void Reflexon2ClientUP::JoinReader()
{
    if (t_readerOf == this) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_reader.joinable())
            m_reader.detach();
        const int fd = m_fd.exchange(-1);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::lock_guard<std::mutex> join(m_joinLock);
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Moved out under m_lock but joined outside it, since the reader's HandleLine takes m_lock
        // and would otherwise deadlock.
        reader = std::move(m_reader);
    }
    if (reader.joinable())
        reader.join();
    std::lock_guard<std::mutex> sendLock(m_sendLock);
    std::lock_guard<std::mutex> lock(m_lock);
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void Reflexon2ClientUP::Disconnect()
{
    // LOGOUT goes out only from an established session.
    if (IsConnected())
        SendLine("LOGOUT");
    // Set before the shutdown so the reader skips OnConnectClose and Connect's polling loops stop.
    m_cancel = true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int fd = m_fd.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_changed.notify_all();
        // A connect still waiting for TCP closes its own socket.
        if (m_state.load() == STATE_CONNECTING)
            return;
    }
    JoinReader();
    m_state = STATE_IDLE;
}

bool Reflexon2ClientUP::IsConnecting()
{
    const int state = m_state.load();
    return state == STATE_CONNECTING || state == STATE_GREETING;
}

bool Reflexon2ClientUP::IsConnected()
{
    const int state = m_state.load();
    // LOGIN_CODE counts as connected even though Login has not yet succeeded.
    return state == STATE_LOGIN_CODE || state == STATE_CONNECTED;
}

int Reflexon2ClientUP::GetProtocolType()
{
    return PROTOCOL_UNIFIED;
}

int Reflexon2ClientUP::SetSenderProperty(const SenderProperty* property)
{
    // A null property is ignored and still reported as success; a null UserName becomes an empty
    // name.
    if (property) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_common = *property;
        m_userName = property->UserName ? property->UserName : "";
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::GetPeerStreamID(std::vector<int>& ids)
{
    // Always reports no peer streams.
    ids.clear();
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::GetBaseStationProperty(BaseStationProperty* property)
{
    if (!property)
        return SDK_RECORD(sdkerr::kInitFailed, "pProperty", "");
    if (!IsConnected())
        return SDK_RECORD(sdkerr::kNoConnection, "No connection has been established", "");
    property->ProtocolType = PROTOCOL_UNIFIED;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        property->HostName = m_host;
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::GetBaseStationCapability(BaseStationCapability* capability)
{
    // Fixed values, filled in whether or not a connection exists.
    if (capability) {
        *capability = BaseStationCapability();
        capability->usMaxWidth = 1920;
        capability->usMaxHeight = 1080;
        capability->bH264 = true;
        capability->bAudio = true;
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::Login(const char* user, const char* password)
{
    (void)user;
    // An already accepted session succeeds without any exchange.
    if (m_state.load() == STATE_CONNECTED)
        return SDK_RECORD(0, nullptr, nullptr);
    if (m_state.load() != STATE_LOGIN_CODE)
        return SDK_RECORD(sdkerr::kNoConnection, "No connection has been established", "");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_loginAnswer = 0;
    }
    SendLine(std::string("LOGIN ") + (password ? password : ""));
    // Waits ten scaled seconds; on a timeout m_loginAnswer stays 0, which ends in the rejected
    // result.
    WaitFor(10 * m_secondMs.load(), [this] { return m_loginAnswer != 0; });
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_loginAnswer > 0)
        return SDK_RECORD(0, nullptr, nullptr);
    // The code itself is not recorded: error texts reach logs.
    return SDK_RECORD(sdkerr::kLoginRejected, user ? user : "", "****");
}

int Reflexon2ClientUP::GetBaseStationStatus(BaseStationStatus*)
{
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int Reflexon2ClientUP::ForwardMessage(int, unsigned long, const char*, std::string&)
{
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int Reflexon2ClientUP::ForwardMessage(int, unsigned long, const char*)
{
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int Reflexon2ClientUP::OpenStream(ScreenStreamBase* stream, int streamId, bool, bool)
{
    if (!stream)
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream", "");
    if (!IsConnected())
        return SDK_RECORD(sdkerr::kNoConnection, "No connection has been established", "");
    // Only records the id; the audio and video flags are not used.
    stream->SetStreamID(streamId);
    return SDK_RECORD(0, nullptr, nullptr);
}

void Reflexon2ClientUP::SendThumbnail(unsigned a, unsigned b, unsigned c, unsigned char* data)
{
    // Sends only after the receiver asked for thumbnails with a THUMBNAIL line and while
    // connected; payload bytes without data are refused.
    if (!m_thumbnailsWanted.load() || !IsConnected() || (c > 0 && !data)) {
        SDK_LOG(LOGLEVEL_WARN, "%s:%d Cannot send thumbnail now.", __FILE__, __LINE__);
        return;
    }
    // The header line and the c payload bytes go out in one locked send, so no other line can fall
    // between them.
    SendLine("THUMB " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c),
             std::string(reinterpret_cast<const char*>(data), c));
}

int Reflexon2ClientUP::CheckModerationMode() const
{
    // -1 until a MODERATION line arrives, then 0 or 1.
    return m_moderationMode.load();
}

const char* Reflexon2ClientUP::StartModeration()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_moderationId.clear();
        m_moderationIdAnswered = false;
    }
    if (!IsConnected() || !SendLine("MODERATION START"))
        return nullptr;
    WaitFor(10 * m_secondMs.load(), [this] { return m_moderationIdAnswered; });
    std::lock_guard<std::mutex> lock(m_lock);
    // Null on a timeout or an empty id. Otherwise the pointer is into m_moderationId, valid until
    // that string next changes.
    return m_moderationId.empty() ? nullptr : m_moderationId.c_str();
}

void Reflexon2ClientUP::StopModeration(const char* moderationId)
{
    if (IsConnected())
        SendLine(std::string("MODERATION STOP ") + (moderationId ? moderationId : ""));
}

bool Reflexon2ClientUP::OnRequestNewStream(int, StreamGenderTypeEnum, bool, bool)
{
    // Refuses every stream request unless overridden.
    return false;
}

void Reflexon2ClientUP::OnConnectClose() {}

void Reflexon2ClientUP::OnForwardMessage(int id, unsigned long size, const char*, std::string&)
{
    // Only logs; reply is left untouched.
    SDK_LOG(LOGLEVEL_INFO, "OnForwardMessage id:%d size:%d this:%p", id, static_cast<int>(size),
            static_cast<void*>(this));
}

} // namespace Reflexon2
