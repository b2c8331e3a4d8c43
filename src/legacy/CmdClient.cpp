/*
 * Runs the command connection to a receiver on top of ProtocolBase, and also finds receivers by
 * UDP broadcast. The constructor fills two tables. Readers decode the answer to a request the
 * client sent, where the answer code is the request code plus one and the result goes into
 * m_reqOutput. Code handlers deal with commands the receiver starts. A request holds the recursive
 * request lock from sending until its answer is in. After InitThread, a keep-alive thread sends
 * probes and declares the connection lost when the answers that OnCustCommand notes stop for more
 * than m_aliveTimeout seconds.
 */
#include "legacy/CmdClient.h"
#include "legacy/LegacyLog.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "common/ReceiverWait.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// Put before every command, and copied to the head of m_ackHeader.
const char kCmdPrefix[8] = {'p', 'l', 'p', 'c', 'm', 'd', 0, 0};
// Probe and answer of the keep-alive exchange, 12 bytes each with no terminator.
const char kRock[12] = {'p', 'l', 'p', 'a', 'l', 'i', 'v', 'e', 'R', 'O', 'C', 'K'};
const char kRoll[12] = {'p', 'l', 'p', 'a', 'l', 'i', 'v', 'e', 'R', 'O', 'L', 'L'};

// A field may fill its whole width with no terminator, so this takes at most width bytes and stops
// at the first NUL.
std::string fixedText(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// --- announcement record -----------------------------------------------------

static_assert(sizeof(CmdClient::DevAnnounceType) == 128, "announcement record is 128 bytes");
// The offsets pin the struct to the byte positions TakeInAnnounce copies from, so moving a field
// breaks the build instead of the parse.
static_assert(offsetof(CmdClient::DevAnnounceType, firstPort) == 8, "port field offset");
static_assert(offsetof(CmdClient::DevAnnounceType, ssid) == 16, "ssid offset");
static_assert(offsetof(CmdClient::DevAnnounceType, name) == 56, "name offset");
static_assert(offsetof(CmdClient::DevAnnounceType, optionByte) == 78, "option byte offset");
static_assert(offsetof(CmdClient::DevAnnounceType, version) == 88, "version offset");
static_assert(offsetof(CmdClient::DevAnnounceType, loginCodeFlag) == 97, "login-code flag offset");
static_assert(offsetof(CmdClient::DevAnnounceType, customName) == 98, "custom name offset");
static_assert(offsetof(CmdClient::DevAnnounceType, productVersion) == 114, "product version offset");
static_assert(offsetof(CmdClient::DevAnnounceType, reserved3) == 120, "tail offset");

std::string CmdClient::DevAnnounceType::Ssid() const
{
    return fixedText(ssid, sizeof ssid);
}

std::string CmdClient::DevAnnounceType::Name() const
{
    return fixedText(name, sizeof name);
}

std::string CmdClient::DevAnnounceType::CustomName() const
{
    return fixedText(customName, sizeof customName);
}

unsigned short CmdClient::DevAnnounceType::Version() const
{
    // The two version bytes are big-endian: 0x01 0x26 gives 294.
    return static_cast<unsigned short>((version[0] << 8) | version[1]);
}

bool CmdClient::TakeInAnnounce(const char* data, size_t length, bool checkMagic, in_addr source,
                               DevAnnounceType& record)
{
    // Only an exact-size buffer is taken; discovery clamps longer datagrams to that size first.
    if (data == nullptr || length != kAnnounceSize)
        return false;
    // Discovery passes true; with false, any buffer of kAnnounceSize bytes is accepted.
    if (checkMagic && std::memcmp(data, "KSPP", 4) != 0)
        return false;
    char* p = const_cast<char*>(data);
    std::memcpy(record.magic, p, 4);
    // The address comes from the datagram's source; payload bytes 4 to 7 are not copied.
    std::memcpy(record.address, &source.s_addr, 4);
    // Port fields go through readGu16, so their byte order is converted here; the version stays as
    // raw bytes for Version().
    record.firstPort = readGu16(p + 8);
    record.imagePort = readGu16(p + 10);
    record.thirdPort = readGu16(p + 12);
    record.fourthPort = readGu16(p + 14);
    std::memcpy(record.ssid, p + 16, 40);
    std::memcpy(record.name, p + 56, 12);
    std::memcpy(record.options, p + 68, 10);
    record.optionByte = static_cast<unsigned char>(p[78]);
    record.featureBits = static_cast<unsigned char>(p[79]);
    std::memcpy(record.reserved1, p + 80, 8);
    std::memcpy(record.version, p + 88, 2);
    std::memcpy(record.reserved2, p + 90, 7);
    record.loginCodeFlag = static_cast<unsigned char>(p[97]);
    std::memcpy(record.customName, p + 98, 16);
    std::memcpy(record.productVersion, p + 114, 4);
    record.productCode = static_cast<unsigned char>(p[118]);
    record.oemCode = static_cast<unsigned char>(p[119]);
    std::memcpy(record.reserved3, p + 120, 8);
    // Receivers of versions 294-297 announce encryption offers they cannot honour.
    const unsigned short v = record.Version();
    // For those versions, the top bit of optionByte, featureBits and reserved1 are cleared, so the
    // record offers none of what they announce.
    if (v >= 294 && v <= 297) {
        record.optionByte &= 0x7f;
        record.featureBits = 0;
        std::memset(record.reserved1, 0, sizeof record.reserved1);
    }
    return true;
}

// --- construction ------------------------------------------------------------

CmdClient::CmdClient()
    : m_reqOutput(nullptr), m_lastAliveTime(0), m_status(0), m_muted(false), m_ignoreNCC(false), m_receiverVersion(0),
      m_fbf1(0), m_fbf2(0), m_fbf3(0), m_preBufThreadStarted(false), m_aliveTimeout(20), m_preBufTime(0),
      m_preBufDone(true), m_partialEncryption(false), m_fullEncryption(false), m_encryptionMode(0)
{
    // The acknowledgement header is the command prefix plus two zero bytes.
    std::memcpy(m_ackHeader, kCmdPrefix, 8);
    m_ackHeader[8] = 0;
    m_ackHeader[9] = 0;

    // Readers for answers, grouped by payload width. For example, Login sends 0x84 and reads its
    // 1-byte answer under 0x85, and LoginEx sends 0x92 and reads 0x93.
    for (unsigned char code : {0x85, 0x87, 0x89, 0x8B, 0x8D, 0x8F, 0x93, 0x95, 0x97, 0x9D, 0xA1, 0xA3, 0xA5, 0xA9, 0xAB,
                               0xAF, 0xB1, 0xB7, 0xBF})
        RegisterReader(code, &CmdClient::Recv1ByteParam);
    for (unsigned char code : {0x83, 0x9F})
        RegisterReader(code, &CmdClient::Recv2ByteParam);
    for (unsigned char code : {0xAD, 0xB3, 0xBD})
        RegisterReader(code, &CmdClient::Recv4ByteParam);
    RegisterReader(0x81, &CmdClient::RecvDeviceCapParam);
    RegisterReader(0x91, &CmdClient::RecvConnectToDeviceThruIPParam);
    RegisterReader(0x99, &CmdClient::RecvGetValueParam);
    RegisterReader(0xB9, &CmdClient::RecvVideoDurationParam);
    RegisterReader(0xBB, &CmdClient::RecvSetFrameBufferParam);
    RegisterReader(0xC1, &CmdClient::RecvForwardMessageReplyParam);

    // Commands the receiver sends on its own; each pairs a payload reader with the handler that
    // acts on it.
    RegisterCode(0x70, &CmdClient::Recv15ByteData, &CmdClient::OnRefreshScreenImpl);
    RegisterCode(0x84, &CmdClient::Recv80BytesData, &CmdClient::OnLoginImpl);
    RegisterCode(0x86, &CmdClient::Recv1ByteData, &CmdClient::OnStartPlayImageImpl);
    RegisterCode(0x88, &CmdClient::Recv1ByteData, &CmdClient::OnStopPlayImageImpl);
    RegisterCode(0x94, &CmdClient::Recv1ByteData, &CmdClient::OnPausePlayImageImpl);
    RegisterCode(0x96, &CmdClient::RecvChangeValueData, &CmdClient::OnChangeValueImpl);
    RegisterCode(0x9A, &CmdClient::Recv1ByteData, &CmdClient::OnDeviceNoticeImpl);
    RegisterCode(0xA2, &CmdClient::RecvStopVideoData, &CmdClient::OnStopVideoImpl);
    RegisterCode(0xC0, &CmdClient::RecvForwardMessageData, &CmdClient::OnForwardMessageImpl);
    RegisterCode(0xC3, &CmdClient::Recv1ByteData, &CmdClient::OnSidebarImpl);
    RegisterCode(0xF0, &CmdClient::Recv7BytesData, &CmdClient::OnRelayCommandImpl);
    RegisterCode(0xF1, &CmdClient::Recv19BytesData, &CmdClient::OnKeyboardCommandImpl);
    RegisterCode(0xF2, &CmdClient::Recv7BytesData, &CmdClient::OnMouseCommandImpl);
    RegisterCode(0xF3, &CmdClient::Recv7BytesData, &CmdClient::OnTouchEventImpl);
    RegisterCode(0xF5, &CmdClient::RecvStringInputData, &CmdClient::OnStringInputImpl);

    SetCmdPrefix(kCmdPrefix, 8);
    SetCustCmdPrefix("plpalive");
}

CmdClient::~CmdClient()
{
    CmdClient::StopThreads();
}

void CmdClient::StopThreads()
{
    // Closing first wakes threads blocked on the socket, so the joins that follow can finish.
    CloseConnect();
    JoinPreBufThreads();
    JoinEngineThreads();
}

// --- connection --------------------------------------------------------------

int CmdClient::OpenConnect(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds)
{
    return ProtocolBase::OpenConnect(host, ports, false, timeoutSeconds);
}

int CmdClient::OpenConnect(in_addr address, const std::vector<unsigned short>& ports, int timeoutSeconds)
{
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof text);
    // Formats the address as dotted text and uses the host-name overload.
    return OpenConnect(text, ports, timeoutSeconds);
}

int CmdClient::InitThread(bool noDispatcher)
{
    // The keep-alive thread of the last connection (joined, or retired when
    // this is it reconnecting from its close callback).
    m_threads.Join(kAliveThread);
    // A failure returns before any state is reset or the keep-alive thread starts.
    if (const int failed = ProtocolBase::InitThread(noDispatcher); failed < 0)
        return failed;
    // The version reset and fresh alive stamp make silence count from now; otherwise a reconnect
    // after a long gap would time out on its first tick.
    m_receiverVersion = 0;
    OnPeerAlive();
    m_status = STATUS_IDLE;
    // The start time is read on the connecting thread and handed to the keep-alive thread as its
    // schedule anchor.
    const unsigned long long started = Clock().NowMs();
    m_threads.Start(kAliveThread, "lgcy-alive", [this, started] {
        try {
            AliveThread(started);
        } catch (const std::exception& e) {
            // An exception thrown while the thread is being made to leave is expected and not
            // logged.
            if (!ConnectionThreads::MustLeave())
                PLOG(LOGLEVEL_ERROR, "AliveThread stopped by exception: %s", e.what());
        }
    });
    return 0;
}

int CmdClient::HandShake(int descriptor)
{
    // The probe goes out only on the first call for a descriptor; later calls only read.
    if (m_handshakeProbed.insert(descriptor).second)
        (void)::send(descriptor, kRock, sizeof kRock, MSG_NOSIGNAL);
    // Answer bytes build up per descriptor across calls, so a reply split over several reads still
    // matches; -1 means incomplete or not matching.
    std::string& got = m_handshakeBytes[descriptor];
    if (got.size() >= sizeof kRoll)
        return -1;
    char buffer[sizeof kRoll];
    // Reads no more than the bytes still missing, so nothing past the 12-byte answer is taken off
    // the socket.
    const ssize_t n = ::recv(descriptor, buffer, sizeof kRoll - got.size(), 0);
    if (n <= 0)
        return -1;
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() != sizeof kRoll)
        return -1;
    return std::memcmp(got.data(), kRoll, sizeof kRoll) == 0 ? 0 : -1;
}

void CmdClient::AliveThread(unsigned long long started)
{
    PLOG(LOGLEVEL_DEBUG, "AliveThread begin");
    // The schedule is anchored at the connect, taken on the connecting
    // thread, and every decision of a tick uses the one reading of the clock
    // that woke it: a clock moved before this thread first waits, or while
    // a probe is on its way, still wakes the next tick.
    unsigned long long nextTick = started + kAliveTickMs;
    // probed stays false until the first probe, so the first tick after connect probes without
    // waiting for the interval.
    unsigned long long lastProbe = 0;
    bool probed = false;
    while (m_running) {
        if (!Clock().WaitUntil(nextTick, [this] { return !m_running; }))
            break;
        const unsigned long long now = Clock().NowMs();
        // The next tick counts from this wake-up, not from the planned time, so ticks missed
        // during a stall do not run back to back.
        nextTick = now + kAliveTickMs;
        OnAliveTick();
        // Leaves at once, touching no further state, when the hook or another thread has told this
        // thread to go.
        if (ConnectionThreads::MustLeave())
            return;
        // The network thread may stamp a ROLL after `now` was read.
        const unsigned long long lastAlive = m_lastAliveTime.load();
        // A stamp newer than now counts as zero silence instead of wrapping the unsigned
        // difference.
        const unsigned long long silentMs = now > lastAlive ? now - lastAlive : 0;
        // The timeout is in seconds, 20 by default, so silence above 20000 ms ends the connection;
        // a negative setting counts as 0, and then any silence at all does.
        if (silentMs > 1000ULL * static_cast<unsigned long long>(std::max(0, m_aliveTimeout.load()))) {
            // The receiver stopped answering: the connection is lost, and
            // says why (one notification, whichever thread sees the end first).
            if (m_running.exchange(false)) {
                Record(ErrorCode::kAliveTimeout, "", "", __LINE__, __FILE__);
                OnConnectClose();
                // The callback may have reconnected or destroyed the client.
                if (ConnectionThreads::MustLeave())
                    return;
            }
            // Ends the loop whether or not this thread won the exchange, since the connection is
            // over either way.
            break;
        }
        // After a probe has gone out, the next one waits kProbeIntervalMs; ticks in between only
        // check the silence.
        if (probed && now - lastProbe < kProbeIntervalMs)
            continue;
        const int fd = GetSocket();
        if (fd == -1)
            break;
        pollfd pfd{fd, POLLOUT, 0};
        // Waits up to 30 ms for room in the send buffer, so a full buffer delays the probe instead
        // of blocking the thread.
        const int ready = ::poll(&pfd, 1, 30);
        // A signal to the process is no fault of the connection: try again
        // at the next tick.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            Record(-errno, "", "", __LINE__, __FILE__);
            break;
        }
        // Not writable yet: skips this probe and retries at the next tick, leaving the silence
        // check to decide whether the link is gone.
        if (ready == 0 || (pfd.revents & POLLOUT) == 0) {
            PLOG(LOGLEVEL_NOTICE, "AliveThread !FD_ISSET(fsWrite)");
            continue;
        }
        // A failed send records the errno and ends the loop.
        if (m_Socket.send(kRock, sizeof kRock, 0) < 0) {
            Record(-errno, "", "", __LINE__, __FILE__);
            break;
        }
        lastProbe = now;
        probed = true;
        PLOG(LOGLEVEL_VERBOSE, "==> Send ROCK %d", static_cast<int>(lastProbe));
    }
    PLOG(LOGLEVEL_DEBUG, "AliveThread end");
}

int CmdClient::OnCustCommand()
{
    char word[4];
    int n = 0;
    // Peeks until four bytes are queued. It retries up to 50 times, 30 ms apart, about 1.5 s,
    // before returning the short count; 0 and -1 are passed on at once.
    for (int shortPeeks = 0;;) {
        n = m_Socket.recv(word, 4, MSG_PEEK, kPeerWordLimitMs);
        if (n == 0 || n == -1)
            return n;
        if (n >= 4)
            break;
        PLOG(LOGLEVEL_NOTICE, "OnCustCommand recv few bytes %d", n);
        if (++shortPeeks >= 50) {
            PLOG(LOGLEVEL_NOTICE, "OnCustCommand not enough ROLL 4 bytes %d", n);
            return n;
        }
        sleepMs(30);
    }
    // The word is consumed only now, so a short read earlier never takes part of a word off the
    // socket.
    n = m_Socket.recv(word, 4, 0, kPeerWordLimitMs);
    if (n != 4) {
        PLOG(LOGLEVEL_WARN, "OnCustCommand recv len mismatch peek len %d", n);
        return n;
    }
    // Any other four-byte word is consumed and ignored, but still reported as 4 bytes handled.
    if (std::memcmp(word, "ROLL", 4) == 0) {
        PLOG(LOGLEVEL_VERBOSE, "<== Got ROLL");
        OnPeerAlive();
    } else {
        PLOG(LOGLEVEL_NOTICE, "OnCustCommand not ROLL");
    }
    return 4;
}

void CmdClient::OnPeerAlive()
{
    // The stamp AliveThread measures silence against; it is written from the network thread.
    m_lastAliveTime = Clock().NowMs();
    PLOG(LOGLEVEL_VERBOSE, "OnPeerAlive %d", static_cast<int>(m_lastAliveTime.load()));
}

void CmdClient::OnConnectClose()
{
    ProtocolBase::OnConnectClose();
    PLOG(LOGLEVEL_ERROR, "Command socket disconnected!");
}

int CmdClient::CloseConnect()
{
    PLOG(LOGLEVEL_DEBUG, "CloseConnect %d", m_status.load());
    // Let a request that waits for its answer see the close at once instead
    // of holding the request lock until its time-out.
    m_running = false;
    // Cancelling a pending connect and shutting the socket down come before the request lock,
    // because they make a waiting request return and release that lock.
    CancelConnecting();
    m_Socket.shutdown();
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    ProtocolBase::CloseConnect();
    // Status, encryption mode and handshake progress are reset, so the next connection starts from
    // scratch.
    m_status = STATUS_IDLE;
    m_encryptionMode = 0;
    m_handshakeBytes.clear();
    m_handshakeProbed.clear();
    SignalPreBuf();
    return 0;
}

int CmdClient::GetEncryptionMode()
{
    return m_encryptionMode;
}

int CmdClient::GetStatus()
{
    return m_status;
}

void CmdClient::SetStatus(STATUS status)
{
    m_status = status;
}

void CmdClient::SetAliveTimeout(int seconds)
{
    m_aliveTimeout = seconds;
}

// No cipher here: the adaptor's subclass supplies it. Noting that this ran
// lets the extended login refuse to announce an encryption that nothing
// performs.
void CmdClient::Crypt(int, char*, unsigned long)
{
    m_noCipher = true;
}

void CmdClient::OnAliveTick()
{
}

// --- login -------------------------------------------------------------------

int CmdClient::LocalAddress(unsigned char out[4])
{
    sockaddr_in local;
    socklen_t length = sizeof local;
    std::memset(&local, 0, sizeof local);
    // Without a socket, getsockname fails and the negative errno is passed up.
    if (getsockname(GetSocket(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -errno;
    if (local.sin_family == AF_INET)
        std::memcpy(out, &local.sin_addr.s_addr, 4);
    else
        std::memset(out, 0, 4);
    return 0;
}

// Both login records open with the user name (48 bytes), this end's IPv4
// address and the login code (8 bytes); a negative errno when the address is
// unknown.
int CmdClient::WriteLoginIdentity(std::string& record, const char* user, const char* code)
{
    // Copies at most 48 bytes; a 48-byte name has no terminator, and the rest of the field stays
    // zero from the caller's buffer.
    if (user)
        std::memcpy(&record[0], user, strnlen(user, 48));
    unsigned char local[4];
    const int err = LocalAddress(local);
    if (err < 0)
        return err;
    std::memcpy(&record[48], local, 4);
    // The code takes at most 8 bytes, zero-padded the same way.
    if (code)
        std::memcpy(&record[52], code, strnlen(code, 8));
    return 0;
}

int CmdClient::Login(const char* user, const char* code)
{
    // Login codes never reach the log.
    PLOG(LOGLEVEL_INFO, "Login %s %s", user ? user : "", "***");
    // Held while the record is built and sent; RequestInto takes the same recursive lock again.
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // 60 bytes: only the identity fields.
    std::string record(60, '\0');
    const int err = WriteLoginIdentity(record, user, code);
    if (err < 0)
        return Record(err, "", "", __LINE__, __FILE__);
    unsigned char answer = 0;
    const int r = Request1Byte(0x84, "Login", record, 10, answer);
    if (r < 0)
        return r;
    // The receiver's one-byte answer is passed to Record as the result code.
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::LoginEx(const char* user, const char* code, OSType os, AppType app, PointInputType point, bool sb,
                       unsigned int version, char* productId, bool encrypt)
{
    // A zero-terminated copy of the 8-byte product id, used only for the log line.
    char pid[9] = {0};
    if (productId)
        std::memcpy(pid, productId, 8);
    PLOG(LOGLEVEL_INFO, "LoginEx %s os:%d app:%d poin:%d sb:%d ver:%d pid:%.8s enc:%d", user ? user : "", os, app,
         point, sb ? 1 : 0, static_cast<int>(version), pid, encrypt ? 1 : 0);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    std::string record(128, '\0');
    const int err = WriteLoginIdentity(record, user, code);
    if (err < 0)
        return Record(err, "", "", __LINE__, __FILE__);
    record[60] = static_cast<char>(os);
    record[61] = static_cast<char>(app);
    record[62] = static_cast<char>(point);
    record[63] = sb ? 1 : 0;
    // Without encrypt the mode is 1. Otherwise it is 3 when m_fullEncryption is set, else 2 when
    // m_partialEncryption is set, else 1.
    int mode = 1;
    if (encrypt)
        mode = m_fullEncryption ? 3 : (m_partialEncryption ? 2 : 1);
    if (mode == 2 || mode == 3) {
        m_noCipher = false;
        // Enciphers bytes 48 to 63 in place: the address, the code and the four bytes just
        // written. Those are therefore filled before this call, and the rest after it.
        Crypt(1, &record[48], 16);
        if (m_noCipher) {
            // Without a cipher the receiver would be told that the login
            // record is enciphered while it is not: log in unencrypted.
            PLOG(LOGLEVEL_WARN, "LoginEx encryption mode %d offered but no cipher is set: mode 1", mode);
            mode = 1;
        }
    }
    // Kept for GetEncryptionMode whatever the receiver answers; CloseConnect resets it to 0.
    m_encryptionMode = mode;
    // Bytes 64-65 hold 1 in writeGu16_rev order, 66-69 the version, 70-77 the product id, and 78
    // and 79 flag modes 2 and 3.
    writeGu16_rev(&record[64], 1);
    writeGu32(&record[66], version);
    if (productId)
        std::memcpy(&record[70], productId, 8);
    record[78] = mode == 2 ? 1 : 0;
    record[79] = mode == 3 ? 1 : 0;
    unsigned char answer = 0;
    const int r = Request1Byte(0x92, "LoginEx", record, 10, answer);
    if (r < 0)
        return r;
    return Record(answer, "", "", __LINE__, __FILE__);
}

// A 32-byte name or value field as upper-case hex, for log lines.
std::string CmdClient::Hex32(const char* field)
{
    // Each byte becomes two digits, 0x0A giving "0A", so 32 bytes give 64 characters.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Sends a request and waits for its answer (code + 1), whose reader fills
// output; the request lock keeps output alive until the answer is in.
int CmdClient::RequestInto(void* output, int code, const char* name, const std::string& body, int timeoutSeconds)
{
    // Recursive, so a caller that already holds it, such as Login, can call in.
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // output is reachable through m_reqOutput only while this request waits; it is cleared before
    // the lock is released.
    m_reqOutput = output;
    const int r = RequestCommand(code, code + 1, name, body, true, timeoutSeconds);
    m_reqOutput = nullptr;
    return r;
}

int CmdClient::Request1Byte(int code, const char* name, const std::string& body, int timeoutSeconds,
                            unsigned char& answer)
{
    return RequestInto(&answer, code, name, body, timeoutSeconds);
}

// --- discovery ---------------------------------------------------------------

int CmdClient::DeviceDiscover(std::vector<DevAnnounceType>& results, const bool& stop, bool stopAtFirst,
                              unsigned short firstPort, unsigned short lastPort, int seconds, bool localSubnetsOnly)
{
    PLOG(LOGLEVEL_INFO, "DeviceDiscover %d %hu %hu %d %d", stopAtFirst ? 1 : 0, firstPort, lastPort, seconds,
         localSubnetsOnly ? 1 : 0);
    ReceiverWait::CheckNotWindowThread("CmdClient::DeviceDiscover");
    struct Bound
    {
        int fd;
        unsigned short port;
    };
    std::vector<Bound> sockets;
    // Closes every bound socket on each way out.
    auto closeAll = [&sockets] {
        for (const Bound& b : sockets)
            ::close(b.fd);
        sockets.clear();
    };
    // The counter is unsigned int: with lastPort 65535, an unsigned short counter would wrap to 0
    // and never stop.
    for (unsigned port = firstPort; port <= lastPort; ++port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Failing to create a socket aborts discovery; a port that cannot be set up for broadcast
        // or bound is only skipped.
        if (fd < 0) {
            const int err = errno;
            closeAll();
            return Record(-err, "", "", __LINE__, __FILE__);
        }
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            PLOG(LOGLEVEL_WARN, "DeviceDiscover setsockopt(SO_BROADCAST) failed %d", errno);
            ::close(fd);
            continue;
        }
        sockaddr_in local;
        std::memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<unsigned short>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            PLOG(LOGLEVEL_WARN, "DeviceDiscover bind port# %hu failed %d", static_cast<unsigned short>(port), errno);
            ::close(fd);
            continue;
        }
        sockets.push_back(Bound{fd, static_cast<unsigned short>(port)});
    }
    // An inverted range binds nothing and reports the same error as a range where no port could be
    // bound.
    if (lastPort < firstPort || sockets.empty()) {
        closeAll();
        const std::string range = "[" + std::to_string(firstPort) + ", " + std::to_string(lastPort) + "]";
        return Record(ErrorCode::kNoBroadcastSocket, range.c_str(), "", __LINE__, __FILE__);
    }
    const std::vector<in_addr_t> targets{htonl(INADDR_BROADCAST)};
    for (in_addr_t t : targets) {
        in_addr a;
        a.s_addr = t;
        PLOG(LOGLEVEL_INFO, "DeviceDiscover candidate broadcast subnet: %s", inet_ntoa(a));
    }
    results.clear();
    // Source addresses that already answered, giving one record per receiver.
    std::set<in_addr_t> answered;
    const unsigned long long start = GetTickCount();
    unsigned long long lastProbe = 0;
    bool firstProbe = true;
    size_t index = 0;
    // Runs for up to seconds and checks the caller's stop flag on each pass, so another thread can
    // end the search early.
    while (GetTickCount() - start <= static_cast<unsigned long long>(seconds) * 1000ULL && !stop) {
        // One probe goes out at once and then every 500 ms, each from the next bound socket to
        // that socket's port on the broadcast address. With ports 7000 and 7001 bound, probes
        // alternate between the two.
        if (firstProbe || GetTickCount() - lastProbe > 500) {
            firstProbe = false;
            lastProbe = GetTickCount();
            for (in_addr_t t : targets) {
                sockaddr_in to;
                std::memset(&to, 0, sizeof to);
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = t;
                to.sin_port = htons(sockets[index].port);
                const ssize_t n = sendto(sockets[index].fd, "PLPS", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                if (n != 4)
                    PLOG(LOGLEVEL_NOTICE, "DeviceDiscover sendto failed %d %hu %d", errno, sockets[index].port,
                         static_cast<int>(n));
            }
            index = (index + 1) % sockets.size();
        }
        std::vector<pollfd> fds;
        for (const Bound& b : sockets)
            fds.push_back(pollfd{b.fd, POLLIN, 0});
        // A zero time-out checks without blocking; when nothing has arrived, the loop sleeps 30
        // ms.
        const int ready = ::poll(fds.data(), fds.size(), 0);
        if (ready < 0) {
            const int err = errno;
            closeAll();
            return Record(-err, "", "", __LINE__, __FILE__);
        }
        if (ready == 0) {
            sleepMs(30);
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            char buffer[kAnnounceSize];
            sockaddr_in from;
            socklen_t fromLength = sizeof from;
            std::memset(&from, 0, sizeof from);
            // MSG_TRUNC makes n the datagram's full length even when it is longer than the buffer.
            const ssize_t n = recvfrom(sockets[i].fd, buffer, sizeof buffer, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Probes from this end that come back through the broadcast are skipped.
            if (n >= 4 && std::memcmp(buffer, "PLPS", 4) == 0)
                continue;
            if (n <= 0) {
                PLOG(LOGLEVEL_NOTICE, "DeviceDiscover recvfrom failed %d %d %hu", static_cast<int>(n), errno,
                     sockets[i].port);
                continue;
            }
            DevAnnounceType record;
            // A longer datagram is judged by its first 128 bytes.
            const size_t got = static_cast<size_t>(n) > sizeof buffer ? sizeof buffer : static_cast<size_t>(n);
            if (!TakeInAnnounce(buffer, got, true, from.sin_addr, record)) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer);
                PLOG(LOGLEVEL_NOTICE, "DeviceDiscover header mismatch %d 0x%02x 0x%02x 0x%02x 0x%02x %hu",
                     static_cast<int>(n), b[0], got > 1 ? b[1] : 0, got > 2 ? b[2] : 0, got > 3 ? b[3] : 0,
                     sockets[i].port);
                continue;
            }
            // A receiver answering on several ports appears once; its later answers are dropped.
            if (!answered.insert(from.sin_addr.s_addr).second) {
                PLOG(LOGLEVEL_INFO, "DeviceDiscover got duplicate IP %s %hu", inet_ntoa(from.sin_addr),
                     sockets[i].port);
                continue;
            }
            PLOG(LOGLEVEL_INFO, "DeviceDiscover got new IP %s %hu", inet_ntoa(from.sin_addr), sockets[i].port);
            results.push_back(record);
            // Returns after the first new receiver, leaving any other datagrams unread.
            if (stopAtFirst) {
                closeAll();
                return Record(0, "", "", __LINE__, __FILE__);
            }
        }
    }
    closeAll();
    return Record(0, "", "", __LINE__, __FILE__);
}
