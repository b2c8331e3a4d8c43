/*
 * Drives one unified-protocol session client for the SDK. Connect starts the session and polls its
 * connection state until one of four things happens: the receiver connects, it asks for a code, it
 * refuses, or the time limit passes. Login then sends the code and polls again. The connect
 * results (receiver property, last host, port argument and timeout) are kept under m_apiLock, so
 * Login can reconnect with them. Connection and share waits pair an event counter with a condition
 * variable, and SignalConnection, SetShareState and Disconnect wake them. A bound send stream
 * reaches the session through Session and ApiLock, and ReleaseSession takes the session away
 * before it unbinds the stream.
 */
#include "sdk/unified/Reflexon2ClientUP.h"

#include "common/SecretMask.h"
#include "common/reflexon2/BaseStationCapability.h"
#include "common/reflexon2/ScreenStreamBase.h"
#include "common/reflexon2/SenderProperty.h"
#include "sdk/SdkResult.h"
#include "sdk/unified/MyUnifiedClient.h"
#include "sdk/unified/SendScreenStreamUP.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace Reflexon2
{

namespace
{
// Returned by MapAuthenticationError when the receiver reports the user as locked.
constexpr int kUserLocked = -6529005;
// Login's wait for the receiver's answer, counted in units of SecondMs: 10 × 1000 = 10000 ms by
// default.
constexpr int kLoginWaitSeconds = 10;
// Poll step of Connect's loop. Each step is a wait on the connection event, so a signal ends it
// early.
constexpr int kConnectStepMs = 100;
// Poll step of Login's loop after the code has been sent.
constexpr int kLoginStepMs = 10;

using Clock = std::chrono::steady_clock;
// Milliseconds on the steady clock since start, so changes to the wall clock do not move any
// limit.
long long ElapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

Reflexon2ClientUP::Reflexon2ClientUP()
{
    std::lock_guard<std::mutex> lock(m_apiLock);
    // The session gets this object as its owner. It runs as "Anonymous" until Connect configures
    // the sender's user name.
    m_pUPClient = std::make_unique<MyUnifiedClient>(this);
    m_pUPClient->configureClientProperty("Anonymous");
}

Reflexon2ClientUP::~Reflexon2ClientUP()
{
    ReleaseSession();
}

void Reflexon2ClientUP::ReleaseSession()
{
    // Set before the lock, so a Connect polling under m_apiLock returns at its next step and the
    // lock below can be taken.
    m_disconnectRequested = true;
    std::unique_ptr<MyUnifiedClient> session;
    {
        std::lock_guard<std::mutex> lock(m_apiLock);
        if (m_pUPClient) {
            // Logs out only from a non-idle state, then waits until the state reads idle.
            if (m_pUPClient->getCurrentConnectionState() != unifiedprotocol::CONNECTION_IDLE)
                m_pUPClient->logout();
            // logout reaches state 0 at once; the wait only guards that promise.
            while (m_pUPClient->getCurrentConnectionState() != unifiedprotocol::CONNECTION_IDLE)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Moved out under the lock, so from here Session() returns null and the stream's calls
        // stop at their session check.
        session = std::move(m_pUPClient);
    }
    // The session's threads end first, then the stream lets go of us.
    session.reset();
    // Only after the session is destroyed does the stream lose its pointer to this client. Its
    // later calls, including CloseStream, then no longer reach this object.
    WithStream([](SendScreenStreamUP* stream) { stream->SetReflexon2ClientUP(nullptr); });
}

void Reflexon2ClientUP::SetLogger(Logger* logger)
{
    // The base logger is set first and without the lock. The session gets the same logger only if
    // it still exists.
    KSErrorHandler::SetLogger(logger);
    std::lock_guard<std::mutex> lock(m_apiLock);
    if (m_pUPClient)
        m_pUPClient->SetLogger(logger);
}

// Has no effect once ReleaseSession has taken the session.
void Reflexon2ClientUP::SetIdentitySettings(const unifiedprotocol::UPIdentitySettings& settings)
{
    std::lock_guard<std::mutex> lock(m_apiLock);
    if (m_pUPClient)
        m_pUPClient->setIdentitySettings(settings);
}

SendScreenStreamUP* Reflexon2ClientUP::BoundStream()
{
    return m_stream.get();
}

void Reflexon2ClientUP::UnbindStream(SendScreenStreamUP* stream)
{
    // Hands the closing stream to the slot's clearIf, so the clearing concerns that stream only.
    m_stream.clearIf(stream);
}

void Reflexon2ClientUP::SignalConnection()
{
    {
        // The counter is bumped under m_connectionLock before the notify, so a waiter that has
        // read the old count cannot miss the event.
        std::lock_guard<std::mutex> lock(m_connectionLock);
        ++m_connectionEvents;
    }
    m_connectionWait.notify_all();
}

void Reflexon2ClientUP::WaitConnection(int ms)
{
    std::unique_lock<std::mutex> lock(m_connectionLock);
    // Only a counter change after this point, a disconnect request or the timeout ends the wait. A
    // spurious wakeup re-checks the predicate.
    const std::uint64_t seen = m_connectionEvents;
    m_connectionWait.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return m_connectionEvents != seen || m_disconnectRequested.load(); });
}

void Reflexon2ClientUP::SetShareState(int state)
{
    {
        // The state and the share counter change together under m_shareLock, and then every
        // WaitShareEvent is woken.
        std::lock_guard<std::mutex> lock(m_shareLock);
        m_shareState = state;
        ++m_shareEvents;
    }
    m_shareWait.notify_all();
}

void Reflexon2ClientUP::WaitShareEvent(int ms)
{
    std::unique_lock<std::mutex> lock(m_shareLock);
    const std::uint64_t seen = m_shareEvents;
    // Unlike WaitConnection, a disconnect request does not end this wait. Only a share event or
    // the timeout does.
    m_shareWait.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_shareEvents != seen; });
}

int Reflexon2ClientUP::MapAuthenticationError()
{
    // With no session the error reads as none, which falls through to the default kLoginRejected.
    switch (m_pUPClient ? m_pUPClient->getLastAuthenticationError() : unifiedprotocol::UP_NO_ERROR) {
    // A missing common authentication box type is reported as kRejected, not as a login failure.
    case unifiedprotocol::ERROR_NO_COMMON_AUTHENTICATION_BOX_TYPE:
        return sdkerr::kRejected;
    case unifiedprotocol::ERROR_USER_IS_LOCKED:
        return kUserLocked;
    default:
        return sdkerr::kLoginRejected;
    }
}

int Reflexon2ClientUP::RefreshPropertyLocked()
{
    // Reads into a copy, so a failed read (kBusy when not connected) leaves m_receiverProperty as
    // it was.
    BaseStationProperty refreshed = m_receiverProperty;
    const int result = GetBaseStationPropertyLocked(&refreshed);
    if (result == 0)
        m_receiverProperty = refreshed;
    return result;
}

int Reflexon2ClientUP::Connect(const char* host, int port, int timeoutSeconds)
{
    SDK_LOG(LOGLEVEL_INFO, "Connect %s %d this:%p", host ? host : "", port, static_cast<void*>(this));
    // Set before the lock, so IsConnecting reports true even while this call waits for m_apiLock.
    // The ConnectingFlag guard clears it on every return.
    m_connecting = true;
    // Clears a request left by an earlier Disconnect, so only a Disconnect made during this call
    // ends it.
    m_disconnectRequested = false;
    std::lock_guard<std::mutex> lock(m_apiLock);
    struct ConnectingFlag
    {
        std::atomic<bool>& flag;
        ~ConnectingFlag() { flag = false; }
    } connectingFlag{m_connecting};
    if (!m_pUPClient)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pUPClient", "");
    if (!host || !*host)
        return SDK_RECORD(sdkerr::kInitFailed, "host", "");
    const auto start = Clock::now();
    // Limit in ms is timeoutSeconds × SecondMs, so 10 s at the default 1000 gives 10000 ms. A
    // negative timeout counts as 0, and the loop then gives up as soon as any time has passed.
    const long long limitMs = static_cast<long long>(std::max(0, timeoutSeconds)) * m_secondMs.load();
    // An empty user name is passed as null.
    m_pUPClient->configureClientProperty(m_userName.empty() ? nullptr : m_userName.c_str());
    std::string peer = host;
    // The channel's own limits are whole seconds.
    const int channelSeconds = static_cast<int>(std::max<long long>(1, (limitMs + 999) / 1000));
    // channelSeconds rounds the limit up, with a minimum of 1: 10000 ms gives 10, 1500 ms gives 2
    // and 0 ms gives 1. The session always connects to kSessionPort, and the port argument is
    // stored only for Login's reconnect.
    m_pUPClient->startWithPeerAddress(peer, kSessionPort, channelSeconds);
    for (;;) {
        if (ElapsedMs(start) > limitMs) {
            // On timeout the started session is logged out before the call returns.
            m_pUPClient->logout();
            return SDK_RECORD(sdkerr::kNotThisGeneration, host, "");
        }
        const unifiedprotocol::CONNECTION_STATE state = m_pUPClient->getCurrentConnectionState();
        // Checked after the state is read, so a Disconnect made during the wait returns without
        // acting on that state.
        if (DisconnectRequested())
            return SDK_RECORD(sdkerr::kNotThisGeneration, host, "");
        // Without a code the state turns connected before the receiver's connect
        // reply, which brings its identity: that reply is waited for, within the limit.
        const bool replied = state != unifiedprotocol::CONNECTION_CONNECTED || !m_pUPClient->getSessionId().empty() ||
            ElapsedMs(start) + kConnectStepMs > limitMs;
        // While the state is connected with no session id and more than one step remains, the loop
        // only waits. With less than kConnectStepMs left it stops waiting and accepts the
        // connected state.
        if (!replied) {
            WaitConnection(kConnectStepMs);
            continue;
        }
        if (state == unifiedprotocol::CONNECTION_PASSCODE_REQUESTED || state == unifiedprotocol::CONNECTION_CONNECTED) {
            // A failed refresh keeps the earlier property, so the code-required check below may
            // see old values.
            RefreshPropertyLocked();
            // A passcode state ends the call only when the property says a code is required.
            // Otherwise the loop keeps polling until the state changes or the limit passes.
            if (state == unifiedprotocol::CONNECTION_CONNECTED || m_receiverProperty.RequestLoginCode) {
                // Stored under m_apiLock for Login, which reconnects with these values when a code
                // is required but the session went on without one.
                m_lastHost = host;
                m_lastPortArg = port;
                m_lastTimeout = timeoutSeconds;
                m_sessionPort = kSessionPort;
                return SDK_RECORD(0, nullptr, nullptr);
            }
        } else if (state == unifiedprotocol::CONNECTION_AUTHENTICATION_FAILED) {
            // Yields kRejected, kUserLocked or kLoginRejected.
            return SDK_RECORD(MapAuthenticationError(), "", "");
        } else if (state == unifiedprotocol::CONNECTION_IDLE &&
                   m_pUPClient->getLastConnectionState() == unifiedprotocol::CONNECTION_CONNECTING) {
            // A receiver of this generation whose certificate we do not trust
            // is told apart, so the presenter learns why.
            const std::string refusal = m_pUPClient->getCertificateRefusal();
            if (!refusal.empty())
                return SDK_RECORD(sdkerr::kUntrustedReceiver, refusal.c_str(), host);
            // The control channel could not be opened (refused, unreachable,
            // no TLS peer): no receiver of this generation is there.
            return SDK_RECORD(sdkerr::kNotThisGeneration, host, "");
        }
        WaitConnection(kConnectStepMs);
    }
}

void Reflexon2ClientUP::ParseProductVersion(const std::string& text, unsigned short numbers[4])
{
    // A text shorter than 7 characters leaves all four numbers untouched.
    if (text.size() < 7)
        return;
    // Only the first number is cleared. When fewer than four digit runs exist, the later entries
    // keep whatever they held.
    numbers[0] = 0;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // Non-digits separate the numbers, so "v1.2.34.5678" gives 1, 2, 34 and 5678.
        while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        if (at >= text.size())
            return;
        size_t end = at;
        unsigned long value = 0;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            value = value * 10 + static_cast<unsigned long>(text[end] - '0');
            // Kept to 32 bits after each digit and cut to 16 bits below, so "70000" stores 70000 &
            // 0xFFFF = 4464.
            value &= 0xFFFFFFFFul;
            ++end;
        }
        numbers[i] = static_cast<unsigned short>(value & 0xFFFF);
        at = end;
    }
}

int Reflexon2ClientUP::GetBaseStationProperty(BaseStationProperty* property)
{
    // A null target is refused before the lock is taken.
    if (!property)
        return SDK_RECORD(sdkerr::kInitFailed, "pProperty", "");
    std::lock_guard<std::mutex> lock(m_apiLock);
    return GetBaseStationPropertyLocked(property);
}

int Reflexon2ClientUP::GetBaseStationPropertyLocked(BaseStationProperty* property)
{
    // Both the passcode state and the connected state count as connected here.
    if (!IsConnected())
        return SDK_RECORD(sdkerr::kBusy, "", "");
    const unifiedprotocol::UPDeviceInfo info = m_pUPClient->getDeviceInfo();
    const unifiedprotocol::ProductConfig receiver = m_pUPClient->GetProductConfig();
    // The receiver's identity comes from its connect reply.
    property->ClientModeration = false;
    property->WiFiSSID.clear();
    property->ProtocolType = PROTOCOL_UNIFIED;
    property->VendorName = receiver.vendor;
    property->OSName = receiver.os;
    // Always the fixed session port, whatever port Connect was given.
    property->Port = kSessionPort;
    // Any pin type other than none means a code is required. Only the alphanumeric type sets
    // LoginCodeAlph.
    property->RequestLoginCode = info.pinType != unifiedprotocol::PINCODE_NONE;
    property->LoginCodeAlph = info.pinType == unifiedprotocol::PINCODE_ALPHANUMERIC;
    property->LoginCodeLen = info.pinLength;
    property->ModelName = receiver.productName;
    property->ProductRange = receiver.productRange;
    ParseProductVersion(receiver.productVersion, property->ProductVer);
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::GetBaseStationCapability(BaseStationCapability* capability)
{
    // Fixed values are filled whatever the connection state, and a null target still returns
    // success.
    if (capability) {
        capability->usMaxWidth = 1920;
        capability->usMaxHeight = 1080;
        capability->bH264 = true;
        capability->bCodec8 = false;
        capability->bAudio = true;
        capability->bFlag4 = false;
        capability->bFlag5 = true;
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::Login(const char* user, const char* code)
{
    // The code never reaches a log.
    SDK_LOG(LOGLEVEL_INFO, "Login %s %s this:%p", user ? user : "", SecretMask::kMask, static_cast<void*>(this));
    // Needs a prior Connect that reached the passcode or connected state.
    if (!IsConnected())
        return SDK_RECORD(sdkerr::kBusy, "", "");
    // The state is read without the lock. The connect results are then copied out and the lock
    // released, because Connect below takes m_apiLock itself and that mutex is plain.
    unifiedprotocol::CONNECTION_STATE state = m_pUPClient->getCurrentConnectionState();
    bool requestCode = false;
    std::string host;
    int portArg = 0;
    int timeout = 0;
    {
        std::lock_guard<std::mutex> lock(m_apiLock);
        requestCode = m_receiverProperty.RequestLoginCode;
        host = m_lastHost;
        portArg = m_lastPortArg;
        timeout = m_lastTimeout;
    }
    // When the receiver needs no code, Login succeeds only if the session is already connected.
    if (!requestCode) {
        if (state == unifiedprotocol::CONNECTION_CONNECTED)
            return SDK_RECORD(0, nullptr, nullptr);
        return SDK_RECORD(sdkerr::kBusy, "", "");
    }
    if (state == unifiedprotocol::CONNECTION_CONNECTED) {
        // The session went on without a code; a new one asks for it again,
        // with the limit and the results of the first.
        if (host.empty())
            return SDK_RECORD(sdkerr::kNotThisGeneration, "", "");
        // Reconnects with the stored host, port argument and timeout. A receiver that now connects
        // without asking gives success, and any other state except the passcode state fails.
        const int result = Connect(host.c_str(), portArg, timeout);
        if (result != 0)
            return result;
        state = m_pUPClient->getCurrentConnectionState();
        if (state != unifiedprotocol::CONNECTION_PASSCODE_REQUESTED)
            return SDK_RECORD(state == unifiedprotocol::CONNECTION_CONNECTED ? 0 : sdkerr::kNotThisGeneration, "", "");
    }
    if (state != unifiedprotocol::CONNECTION_PASSCODE_REQUESTED)
        return SDK_RECORD(sdkerr::kBusy, "", "");
    {
        std::lock_guard<std::mutex> lock(m_apiLock);
        if (!m_pUPClient)
            return SDK_RECORD(sdkerr::kInitFailed, "m_pUPClient", "");
        // A null code is sent as an empty string.
        m_pUPClient->requestLogin(code ? code : "");
    }
    const auto start = Clock::now();
    // 10 × SecondMs, which is 10000 ms by default.
    const long long limitMs = static_cast<long long>(kLoginWaitSeconds) * m_secondMs.load();
    while (ElapsedMs(start) <= limitMs) {
        state = m_pUPClient->getCurrentConnectionState();
        // Any state ordered below the passcode state means the session fell back, so the login
        // ends.
        if (DisconnectRequested() || state < unifiedprotocol::CONNECTION_PASSCODE_REQUESTED)
            return SDK_RECORD(sdkerr::kNotThisGeneration, "", "");
        if (state == unifiedprotocol::CONNECTION_CONNECTED) {
            {
                std::lock_guard<std::mutex> lock(m_apiLock);
                // Refreshed after a successful login. The refresh result is not checked.
                RefreshPropertyLocked();
            }
            return SDK_RECORD(0, nullptr, nullptr);
        }
        if (state == unifiedprotocol::CONNECTION_AUTHENTICATION_FAILED)
            return SDK_RECORD(MapAuthenticationError(), user ? user : "", SecretMask::kMask);
        WaitConnection(kLoginStepMs);
    }
    // Reached only when the receiver gives no answer within the limit.
    return SDK_RECORD(sdkerr::kNotThisGeneration, "", "");
}

int Reflexon2ClientUP::GetBaseStationStatus(BaseStationStatus*)
{
    SDK_LOG(LOGLEVEL_INFO, "GetBaseStationStatus this:%p", static_cast<void*>(this));
    // The status call and both forwarding forms only log and return kNotImplemented, and all their
    // other arguments are unused.
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int Reflexon2ClientUP::ForwardMessage(int, unsigned long, const char*, std::string&)
{
    SDK_LOG(LOGLEVEL_INFO, "ForwardMessage this:%p", static_cast<void*>(this));
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int Reflexon2ClientUP::ForwardMessage(int, unsigned long, const char*)
{
    SDK_LOG(LOGLEVEL_INFO, "ForwardMessage this:%p", static_cast<void*>(this));
    return SDK_RECORD(sdkerr::kNotImplemented, "", "");
}

int Reflexon2ClientUP::OpenStream(ScreenStreamBase* stream, int id, bool audio, bool video)
{
    SDK_LOG(LOGLEVEL_INFO, "OpenStream id:%d a:%d v:%d this:%p", id, audio ? 1 : 0, video ? 1 : 0,
            static_cast<void*>(this));
    if (!stream)
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream", "");
    // Only send streams can be bound. A receive stream is refused before the slot changes.
    if (stream->GetGenderType() == STREAM_GENDER_RECV)
        return SDK_RECORD(sdkerr::kInitFailed, "UP doesn't support recvStream", "");
    // The slot is emptied before the cast, so a stream that fails the cast leaves no stream bound
    // rather than the previous one.
    m_stream.setWithoutWaiting(nullptr);
    auto* send = dynamic_cast<SendScreenStreamUP*>(stream);
    if (!send)
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStreamUP bad_cast", "");
    m_stream.setWithoutWaiting(send);
    // The stream learns its client, id and logger. The audio and video flags are only logged.
    send->SetReflexon2ClientUP(this);
    send->SetStreamID(id);
    send->SetLogger(GetLogger());
    return SDK_RECORD(0, nullptr, nullptr);
}

void Reflexon2ClientUP::Disconnect()
{
    SDK_LOG(LOGLEVEL_INFO, "Disconnect this:%p", static_cast<void*>(this));
    m_disconnectRequested = true;
    // Signals so a Connect or Login waiting in WaitConnection wakes at once and sees the request.
    SignalConnection();
    // Logs out without m_apiLock, so this can run while Connect holds that lock.
    if (m_pUPClient)
        m_pUPClient->logout();
}

bool Reflexon2ClientUP::IsConnecting()
{
    return m_connecting.load();
}

bool Reflexon2ClientUP::IsConnected()
{
    if (!m_pUPClient)
        return false;
    const auto state = m_pUPClient->getCurrentConnectionState();
    return state == unifiedprotocol::CONNECTION_PASSCODE_REQUESTED || state == unifiedprotocol::CONNECTION_CONNECTED;
}

int Reflexon2ClientUP::GetProtocolType()
{
    return PROTOCOL_UNIFIED;
}

int Reflexon2ClientUP::GetPeerStreamID(std::vector<int>& ids)
{
    // At most one id goes into the list: the bound stream's, or none.
    ids.clear();
    if (SendScreenStreamUP* stream = BoundStream())
        ids.push_back(stream->GetStreamID());
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientUP::SetSenderProperty(const SenderProperty* property)
{
    if (property) {
        // A null property leaves the stored sender data unchanged and still returns success. The
        // user name takes effect at the next Connect.
        m_senderCommon = *property;
        // A copy: the caller's text may not outlive the connection.
        m_userName = property->UserName ? property->UserName : "";
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

void Reflexon2ClientUP::SendThumbnail(unsigned width, unsigned height, unsigned size, unsigned char* data)
{
    // The checks run before the lock is taken. Because this form returns nothing, a refused
    // thumbnail is only logged.
    if (!m_pUPClient || !m_pUPClient->canSendThumbnail() || (size > 0 && !data)) {
        SDK_LOG(LOGLEVEL_WARN, "%s:%d Cannot send thumbnail now.", "SendThumbnail", __LINE__);
        return;
    }
    std::lock_guard<std::mutex> lock(m_apiLock);
    unifiedprotocol::UPMediaFrameStruct frame;
    frame.data = data;
    frame.size = size;
    frame.width = width;
    frame.height = height;
    frame.timestamp = 0;
    frame.kind = unifiedprotocol::UP_FRAME_IMAGE;
    m_pUPClient->sendThumbnail(frame);
}

int Reflexon2ClientUP::CheckModerationMode() const
{
    // -1 when no session exists.
    return m_pUPClient ? m_pUPClient->CheckModerationMode() : -1;
}

const char* Reflexon2ClientUP::StartModeration()
{
    SDK_LOG(LOGLEVEL_INFO, "%s", "StartModeration");
    if (!m_pUPClient)
        return nullptr;
    // The returned text points into m_moderationId and is replaced by the next StartModeration. An
    // empty id gives null.
    m_moderationId = m_pUPClient->enableModerationContorlSync(true);
    return m_moderationId.empty() ? nullptr : m_moderationId.c_str();
}

void Reflexon2ClientUP::StopModeration(const char* moderationId)
{
    SDK_LOG(LOGLEVEL_INFO, "%s: moderationId=%s", "StopModeration", moderationId ? moderationId : "");
    // The id argument is only logged, and moderation is turned off on the session as a whole.
    if (m_pUPClient)
        m_pUPClient->enableModerationContorlSync(false);
}

void Reflexon2ClientUP::OnModerationStateChanged(bool enabled)
{
    SDK_LOG(LOGLEVEL_INFO, "%s:%d isEnabled=%s\n", "OnModerationStateChanged", __LINE__, enabled ? "true" : "false");
}

bool Reflexon2ClientUP::OnRequestNewStream(int, StreamGenderTypeEnum, bool, bool)
{
    SDK_LOG(LOGLEVEL_INFO, "OnRequestNewStream this:%p", static_cast<void*>(this));
    // New streams requested by the receiver are always refused.
    return false;
}

void Reflexon2ClientUP::OnConnectClose()
{
    SDK_LOG(LOGLEVEL_INFO, "OnConnectClose");
}

void Reflexon2ClientUP::OnForwardMessage(int id, unsigned long size, const char*, std::string&)
{
    // Messages from the receiver are only logged, and the reply string is left untouched.
    SDK_LOG(LOGLEVEL_INFO, "OnForwardMessage id:%d size:%d this:%p", id, static_cast<int>(size),
            static_cast<void*>(this));
}

} // namespace Reflexon2
