/*
 * Presents a first-generation receiver through the SDK client interface by driving a legacy
 * command client. Connect opens the command channel on ports 3268 and 389, stores the receiver's
 * announcement and capability records and, for two receiver lines, logs in automatically; Login
 * then settles the image encryption mode and key. The records, the sender property and the key are
 * kept under m_lock and read by the bound send stream through copying accessors. The bound stream,
 * address and flags are atomics, so the dispatcher thread and a Disconnect from another thread
 * read them without that lock. The receiver's play and stop requests and its remote input go to
 * the stream bound by OpenStream.
 */
#include "sdk/Reflexon2ClientToV1.h"

#include "common/reflexon2/BaseStationCapability.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/BaseStationStatus.h"
#include "common/ScaledClock.h"
#include "common/SecretMask.h"
#include "sdk/FirstGenerationSecrets.h"
#include "sdk/MyCmdClient.h"
#include "sdk/discovery/DevAnnounceToBaseStationProperty.h"
#include "sdk/SdkResult.h"
#include "sdk/SendScreenStreamToV1.h"
#include "sdk/discovery/BroadcastDiscovery.h"
#include "sdk/discovery/DevAnnounceToBaseStationProperty.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

namespace Reflexon2
{

namespace
{
// The ports Connect offers to the command client; IsThisProtocol also tries 443 and the caller's
// port.
constexpr unsigned short kCommandPorts[] = {3268, 389};
constexpr unsigned int kLoginVersion = 20151201;
constexpr unsigned char kAppKind = 10;
} // namespace

// m_cmd is set here and reset only in the destructor, so every other method dereferences it
// without a check.
Reflexon2ClientToV1::Reflexon2ClientToV1() : m_cmd(std::make_unique<MyCmdClient>(this))
{
}

Reflexon2ClientToV1::~Reflexon2ClientToV1()
{
    // The connection is closed while the command client still exists, before the unique pointer
    // destroys it.
    m_cmd->CloseConnect();
    m_cmd.reset();
}

void Reflexon2ClientToV1::SetLogger(Logger* logger)
{
    KSErrorHandler::SetLogger(logger);
    m_cmd->SetLogger(GetLogger());
}

void Reflexon2ClientToV1::SetSecondLength(int ms)
{
    // Quicker time-outs for tests: this one connection runs on a faster clock.
    m_cmd->SetClock(ms > 0 && ms != 1000 ? std::make_shared<ScaledClock>(1000.0 / ms) : nullptr);
}

CmdClient& Reflexon2ClientToV1::Command()
{
    return *m_cmd;
}

in_addr Reflexon2ClientToV1::ReceiverAddress() const
{
    in_addr address;
    // m_address holds what inet_addr returned, so the value is already in network byte order.
    address.s_addr = m_address.load();
    return address;
}

CmdClient::DevAnnounceType Reflexon2ClientToV1::Announcement()
{
    // A copy is returned under the lock, so the caller never sees a record that Connect is
    // replacing halfway.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_announce;
}

CmdClient::DeviceCapType Reflexon2ClientToV1::Capability()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cap;
}

int Reflexon2ClientToV1::RefreshCapability()
{
    // The record is fetched into a local first, so the lock is not held over the network call and
    // m_cap is replaced only when the receiver answered.
    CmdClient::DeviceCapType cap{};
    const int result = m_cmd->GetDeviceCap(cap);
    if (result >= 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cap = cap;
    }
    return result;
}

std::string Reflexon2ClientToV1::ReceiverKey()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The length is given explicitly because the key may contain zero bytes; it stays all zero
    // until a login fetched one.
    return std::string(m_key, sizeof m_key);
}

int Reflexon2ClientToV1::GetPeerStreamID(std::vector<int>& ids)
{
    // At most one stream is bound, so the list holds either no id or one.
    ids.clear();
    if (SendScreenStreamToV1* stream = m_stream.load())
        ids.push_back(stream->GetStreamID());
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::SetSenderProperty(const SenderProperty* property)
{
    if (property) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sender = *property;
        m_userName = property->UserName ? property->UserName : "";
        // The copied UserName pointer would still point into the caller's property; it is
        // repointed at the copy owned here so it stays valid after the caller frees its own.
        m_sender.UserName = m_userName.c_str();
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::Connect(const char* host, int port, int timeout)
{
    SDK_LOG(LOGLEVEL_INFO, "Connect %s %d this:%p", host ? host : "", port, static_cast<void*>(this));
    // Disconnect sets m_cancelConnect, so it has to run before the flag is cleared on the next
    // line.
    Disconnect();
    m_cancelConnect = false;
    const std::vector<unsigned short> ports(std::begin(kCommandPorts), std::end(kCommandPorts));
    // m_opening marks the window in which a Disconnect from another thread keeps cancelling the
    // opening.
    m_opening = true;
    const int opened = m_cmd->OpenConnect(host, ports, timeout);
    m_opening = false;
    if (opened < 0)
        return AdoptResult(opened, m_cmd.get());
    // A Disconnect that came in while the channel was opening turns an otherwise successful open
    // into kNoConnection.
    if (m_cancelConnect.load()) {
        m_cmd->CloseConnect();
        return SDK_RECORD(sdkerr::kNoConnection, host, "");
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_cmd->GetSocket(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // errno is read before CloseConnect, which could overwrite it; the result is the negated
        // error code.
        const int err = errno;
        m_cmd->CloseConnect();
        return SDK_RECORD(-err, "", "");
    }
    CmdClient::DevAnnounceType announce{};
    if (const int failed = m_cmd->ConnectToDeviceThruIP(announce); failed < 0) {
        m_cmd->CloseConnect();
        return AdoptResult(failed, m_cmd.get());
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_announce = announce;
    }
    if (const int failed = RefreshCapability(); failed < 0)
        return AdoptResult(failed, m_cmd.get());
    m_address = inet_addr(host);
    const std::string custom = announce.CustomName();
    SDK_LOG(LOGLEVEL_INFO, "Custom_Device_Name: %s\n", custom.empty() ? "NULL" : custom.c_str());
    // Two receiver lines that ask for a code expect this login first.
    if ((custom.rfind("TOVC", 0) == 0 || custom.rfind("QKD", 0) == 0) && announce.loginCodeFlag == 0) {
        FirstGenerationSecrets& secrets = FirstGenerationSecrets::Get();
        // Its credentials stay out of every log: the command client writes
        // to a closed logger meanwhile, and failures name no user.
        static Logger silent;
        Logger* own = m_cmd->GetLogger();
        m_cmd->SetLogger(&silent);
        // With this flag set, Login leaves the channel open on a rejection and masks the user in
        // its errors; its result is ignored here, so Connect succeeds whether the automatic login
        // worked or not.
        m_autoLoginPending = true;
        Login(secrets.AutoLoginUser().c_str(), secrets.AutoLoginCode().c_str());
        // The command client's own logger is restored whatever the login returned.
        m_cmd->SetLogger(own);
    }
    // The client counts as connected only after every earlier step succeeded.
    m_connected = true;
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::Login(const char* user, const char* code)
{
    // exchange clears the flag, so only the first Login after such a Connect is treated as
    // automatic.
    const bool automatic = m_autoLoginPending.exchange(false);
    if (automatic)
        SDK_LOG(LOGLEVEL_INFO, "FAKE LONGIN!");
    const bool extended = m_cmd->IsLoginEx();
    int answer;
    if (extended) {
        char productId[8];
        CmdClient::OSType os;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const unsigned int product = m_sender.ProductID;
            const unsigned int vendor = m_sender.VendorID;
            // The eight-byte product id is ProductID followed by VendorID, four bytes each in host
            // byte order.
            std::memcpy(productId, &product, 4);
            std::memcpy(productId + 4, &vendor, 4);
            os = static_cast<CmdClient::OSType>(m_sender.OSType);
        }
        // The point-input type passed to LoginEx depends only on whether the command client
        // reports touch-point input.
        const auto point = static_cast<CmdClient::PointInputType>(m_cmd->IsTouchPointInput() ? 30 : 10);
        answer = m_cmd->LoginEx(user, code, os, static_cast<CmdClient::AppType>(kAppKind), point, false, kLoginVersion,
                                productId, true);
    } else {
        answer = m_cmd->Login(user, code);
    }
    // For a login from the caller, an answer of 0, 255 or below 0 closes the channel and clears
    // the connected flag; an automatic login leaves the channel as it was.
    if (!automatic && (answer == 0 || answer == 255 || answer < 0)) {
        m_connected = false;
        m_cmd->CloseConnect();
    }
    if (answer < 0)
        return AdoptResult(answer, m_cmd.get());
    // The code is never recorded in clear: error texts reach logs.
    if (answer == 0)
        return SDK_RECORD(sdkerr::kLoginRejected, automatic ? SecretMask::kMask : user, SecretMask::mask(code).c_str());
    if (answer == 255)
        return SDK_RECORD(sdkerr::kAlreadyLoggedIn, automatic ? SecretMask::kMask : user, "");
    // A plain login always ends with no encryption; after an extended one the receiver's modes 1,
    // 2 and 3 map to NONE, PARTIAL and FULL, while 0 or any other value is logged and keeps NONE.
    RFX1EncryptionMode mode = RFX1_ENCRYPTION_NONE;
    if (extended) {
        switch (m_cmd->GetEncryptionMode()) {
        case 1:
            mode = RFX1_ENCRYPTION_NONE;
            break;
        case 2:
            mode = RFX1_ENCRYPTION_PARTIAL;
            break;
        case 3:
            mode = RFX1_ENCRYPTION_FULL;
            break;
        case 0:
            SDK_LOG(LOGLEVEL_FATAL, "Unknown encryption mode after login success!!");
            break;
        default:
            SDK_LOG(LOGLEVEL_FATAL, "Undefine GetEncryptionMode return value!!");
            break;
        }
    }
    // OpenStream hands this value to each stream it binds, so a stream bound before this login
    // keeps the mode it got then.
    m_encryptionMode = mode;
    if (m_cmd->IsGetKey()) {
        char key[4] = {0, 0, 0, 0};
        // The key is replaced only when GetKey succeeds; otherwise the previous key stays.
        if (m_cmd->GetKey(key) >= 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            std::memcpy(m_key, key, sizeof m_key);
        }
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::GetBaseStationProperty(BaseStationProperty* property)
{
    if (!property)
        return SDK_RECORD(sdkerr::kInitFailed, "pProperty", "");
    // Announcement returns a copy taken under the lock, so the conversion runs without holding it.
    DevAnnounceToBaseStationProperty(*property, Announcement());
    return SDK_RECORD(0, nullptr, nullptr);
}

bool Reflexon2ClientToV1::CanDevDecode(VIDEO_CODEC_FORMAT codec)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The capability record lists codecs as single bytes, so the codec is compared after a cast to
    // unsigned char.
    return std::find(m_cap.codecs.begin(), m_cap.codecs.end(), static_cast<unsigned char>(codec)) != m_cap.codecs.end();
}

int Reflexon2ClientToV1::GetBaseStationCapability(BaseStationCapability* capability)
{
    if (!m_cmd->IsConnected())
        return SDK_RECORD(sdkerr::kNoConnection, "m_pCmdClient", "");
    if (const int failed = RefreshCapability(); failed < 0)
        return AdoptResult(failed, m_cmd.get());
    CmdClient::DeviceCapType cap = Capability();
    // For receivers whose name starts with "TOVC", the size from the record is replaced with 1920
    // x 1080 before the comparison below.
    if (Announcement().CustomName().rfind("TOVC", 0) == 0) {
        cap.iw = 1920;
        cap.ih = 1080;
    }
    if (capability) {
        capability->bAudio = m_cmd->IsAudioProjection();
        capability->bFlag4 = false;
        capability->bFlag5 = true;
        capability->bH264 = CanDevDecode(VIDEO_CODEC_H264);
        capability->bCodec8 = CanDevDecode(VIDEO_CODEC_OTHER);
        // The two sizes are compared as a pair: w 3840, h 2160 against iw 1920, ih 1080 reports
        // 3840 x 2160; if w or h is 0, iw and ih are reported.
        const bool larger = cap.w && cap.h && (cap.w > cap.iw || cap.h > cap.ih);
        capability->usMaxWidth = larger ? cap.w : cap.iw;
        capability->usMaxHeight = larger ? cap.h : cap.ih;
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::GetBaseStationStatus(BaseStationStatus* status)
{
    if (!m_connected.load())
        return SDK_RECORD(sdkerr::kNoConnection, "Non connected", "");
    if (!status)
        return SDK_RECORD(sdkerr::kInitFailed, "pStatus", "");
    if (m_cmd->IsGetSenderCount())
        status->SenderCount = static_cast<unsigned short>(m_cmd->GetSenderCount());
    char bytes[2] = {0, 0};
    if (m_cmd->GetDeviceStatus(bytes) >= 0) {
        // Both bytes are read as signed: bytes {6, 0} give v 6, shifted to 3 with two bits set, so
        // OccupiedCount is 2; bit 0 is never counted, and a negative v gives 0.
        const int v = static_cast<signed char>(bytes[0]) + 256 * static_cast<signed char>(bytes[1]);
        status->OccupiedCount =
            v > 0 ? static_cast<unsigned short>(__builtin_popcount(static_cast<unsigned>(v) >> 1)) : 0;
    }
    status->ConferenceMode = m_cmd->CheckNCC() == 255;
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::ForwardMessage(int id, unsigned long size, const char* data, std::string& reply)
{
    // Receivers without forward-message support get kReceiverTooOld before anything is sent; the
    // two overloads differ only in the last flag and in whether the reply reaches the caller.
    if (!m_cmd->IsForwardMessage())
        return SDK_RECORD(sdkerr::kReceiverTooOld, "ForwardMessage", "");
    return AdoptResult(m_cmd->ForwardMessage(id, size, data, reply, false), m_cmd.get());
}

int Reflexon2ClientToV1::ForwardMessage(int id, unsigned long size, const char* data)
{
    if (!m_cmd->IsForwardMessage())
        return SDK_RECORD(sdkerr::kReceiverTooOld, "ForwardMessage", "");
    std::string reply;
    return AdoptResult(m_cmd->ForwardMessage(id, size, data, reply, true), m_cmd.get());
}

int Reflexon2ClientToV1::OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video)
{
    SDK_LOG(LOGLEVEL_INFO, "OpenStream id:%d a:%d v:%d this:%p", streamId, audio ? 1 : 0, video ? 1 : 0,
            static_cast<void*>(this));
    if (!stream)
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream", "");
    if (stream->GetGenderType() != STREAM_GENDER_SEND)
        return SDK_RECORD(sdkerr::kNotImplemented, "Reflexon2ClientToV1::OpenStream()", "");
    // The old binding is cleared before the cast, so a failed call leaves no stream bound rather
    // than the previous one.
    m_stream = nullptr;
    auto* v1 = dynamic_cast<SendScreenStreamToV1*>(stream);
    if (!v1)
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStreamToV1 bad_cast", "");
    v1->SetLogger(GetLogger());
    v1->SetReflexon2ClientToV1(this);
    v1->SetStreamID(streamId);
    v1->SetEncryptionMode(m_encryptionMode.load());
    m_stream = v1;
    return SDK_RECORD(0, nullptr, nullptr);
}

void Reflexon2ClientToV1::UnbindStream(SendScreenStreamToV1* stream)
{
    // The pointer is cleared only if this stream is still the bound one, so a late close from an
    // earlier stream cannot unbind a newer one.
    m_stream.compare_exchange_strong(stream, nullptr);
}

void Reflexon2ClientToV1::Disconnect()
{
    SDK_LOG(LOGLEVEL_INFO, "Disconnect this:%p", static_cast<void*>(this));
    // The flag is set before cancelling, so a Connect returning from its opening sees it and
    // fails.
    m_cancelConnect = true;
    // The command client clears its cancel flag once its connects are sent,
    // so a cancel from another thread is repeated until the opening gave up
    // (it checks the flag every few milliseconds).
    while (m_opening.load()) {
        m_cmd->CancelConnecting();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more cancel and a close follow the loop, which does nothing when no opening is running.
    m_cmd->CancelConnecting();
    m_cmd->CloseConnect();
    m_address = 0;
    m_connected = false;
}

bool Reflexon2ClientToV1::IsConnected()
{
    return m_connected.load();
}

int Reflexon2ClientToV1::GetProtocolType()
{
    return PROTOCOL_LEGACY;
}

bool Reflexon2ClientToV1::OnRequestNewStream(int, StreamGenderTypeEnum, bool, bool)
{
    SDK_LOG(LOGLEVEL_INFO, "OnOpenStream this:%p", static_cast<void*>(this));
    return false;
}

void Reflexon2ClientToV1::OnConnectClose()
{
    m_connected = false;
}

void Reflexon2ClientToV1::OnForwardMessage(int id, unsigned long size, const char*, std::string&)
{
    SDK_LOG(LOGLEVEL_INFO, "OnForwardMessage id:%d size:%d this:%p", id, static_cast<int>(size),
            static_cast<void*>(this));
}

int Reflexon2ClientToV1::OnStartPlayImage(unsigned char* data)
{
    // With no stream bound, OnRequestNewStream is asked for one; this class's version returns
    // false, so the request fails unless a subclass binds a stream.
    if (!m_stream.load() && !OnRequestNewStream(0, STREAM_GENDER_SEND, true, true))
        return SDK_RECORD(sdkerr::kInitFailed, "m_pScreenStreamToV1", "");
    SendScreenStreamToV1* stream = m_stream.load();
    if (!stream)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pScreenStreamToV1", "");
    // The capability is fetched again on each play request, so the stream size follows the
    // receiver's latest record.
    if (const int failed = RefreshCapability(); failed < 0)
        return AdoptResult(failed, m_cmd.get());
    const CmdClient::DeviceCapType cap = Capability();
    // A null request is treated as layout 128; that layout sends H.264 at the receiver's full w x
    // h, any other sends JPEG at half size rounded down to a multiple of 16: w 1920 gives 960, h
    // 1080 gives 540 and then 528.
    const unsigned char layout = data ? data[0] : 128;
    ScreenParamType param;
    param.bAudio = true;
    param.bVideo = true;
    param.VideoParam = VideoParamType(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
    // The layout byte also travels to the stream as a one-character text.
    param.strText = std::string(1, static_cast<char>(layout));
    if (layout == 128) {
        param.VideoParam.usWidth = cap.w;
        param.VideoParam.usHeight = cap.h;
        param.VideoParam.VideoCodec = VIDEO_CODEC_H264;
    } else {
        param.VideoParam.usWidth = static_cast<unsigned short>((cap.w / 2) & ~15);
        param.VideoParam.usHeight = static_cast<unsigned short>((cap.h / 2) & ~15);
        param.VideoParam.VideoCodec = VIDEO_CODEC_JPEG;
    }
    const auto requested = static_cast<LayoutActionTypeEnum>(layout);
    if (!stream->OnStart(&param, requested))
        return SDK_RECORD(sdkerr::kInitFailed, "OnStartSend", "");
    if (const int failed = stream->ConferenceStart(&param, requested); failed < 0)
        return AdoptResult(failed, stream);
    // A full frame is asked for right after the conference starts, so the stream opens with a
    // complete picture.
    stream->OnRequestFullFrame();
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::OnStopPlayImage(unsigned char*)
{
    if (SendScreenStreamToV1* stream = m_stream.load()) {
        stream->Stop(10000);
        // OnStop runs only after Stop has returned.
        stream->OnStop();
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientToV1::OnRequestFullFrame()
{
    SendScreenStreamToV1* stream = m_stream.load();
    if (!stream)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pScreenStreamToV1", "");
    stream->OnRequestFullFrame();
    return SDK_RECORD(0, nullptr, nullptr);
}

// --- remote input ----------------------------------------------------------------

namespace
{
unsigned short le16(const char* p)
{
    // Bytes go through unsigned char so values of 0x80 and above do not sign-extend: bytes 0x34
    // 0x12 give 0x1234.
    return static_cast<unsigned short>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

unsigned int le32(const char* p)
{
    return static_cast<unsigned int>(le16(p)) | (static_cast<unsigned int>(le16(p + 2)) << 16);
}

constexpr unsigned short kKeyKind = 1;
constexpr unsigned short kAbsolutePointerKind = 3;
constexpr int kWaitingForPair = 2;
} // namespace

int Reflexon2ClientToV1::OnKeyboardCommand(char* body)
{
    SendScreenStreamToV1* stream = m_stream.load();
    if (!stream || !body)
        return 0;
    // The body holds the event kind at offset 8, the key code or axis at 10, and the value at 12.
    const unsigned short kind = le16(body + 8);
    if (kind == kKeyKind) {
        KeybordNotificationParams key(0, static_cast<KeybordStateEnum>(2), false);
        key.code = le16(body + 10);
        // A value of 0 gives key state 1; any other value gives state 0.
        key.state = static_cast<KeybordStateEnum>(le32(body + 12) == 0 ? 1 : 0);
        stream->OnKeyboardNotification(key);
    } else if (kind == kAbsolutePointerKind) {
        const unsigned short axis = le16(body + 10);
        // Only axes 0 and 1 are used; any other axis is dropped without a notification.
        if (axis > 1)
            return 0;
        (axis == 0 ? m_pointerX : m_pointerY) = le16(body + 12);
        // An x, y pair gives one notification; a repeated axis one per event.
        if (m_pointerAxisState == kWaitingForPair) {
            m_pointerAxisState = axis;
            return 0;
        }
        // Trace from state 2: an x event stores x and sets state 0 silently; a y event then
        // notifies (x, y) and, since 1 differs from 0, returns to state 2. A second x after x
        // notifies with the kept y and leaves state 0, so each later repeat notifies.
        stream->OnABSMouseNotification(m_pointerX, m_pointerY);
        if (static_cast<int>(axis) != m_pointerAxisState)
            m_pointerAxisState = kWaitingForPair;
    }
    return 0;
}

int Reflexon2ClientToV1::OnMouseCommand(char* body)
{
    SendScreenStreamToV1* stream = m_stream.load();
    if (!stream || !body)
        return 0;
    const unsigned char buttons = static_cast<unsigned char>(body[0]);
    // Byte 0 holds button bits 1, 2 and 4; bytes 1 to 3 are passed on as signed values.
    MouseNotificationParams mouse(static_cast<signed char>(body[1]), static_cast<signed char>(body[2]),
                                  (buttons & 1) != 0, (buttons & 2) != 0, (buttons & 4) != 0,
                                  static_cast<signed char>(body[3]));
    stream->OnMouseNotification(mouse);
    return 0;
}

void Reflexon2ClientToV1::OnTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char type)
{
    SendScreenStreamToV1* stream = m_stream.load();
    // Only touch types 1 to 3 are passed on, shifted down to 0 to 2; any other type is dropped.
    if (!stream || type < 1 || type > 3)
        return;
    stream->OnTouchNotification(TouchNotificationParams(id, x, y, static_cast<TouchStateEnum>(type - 1)));
}

int Reflexon2ClientToV1::OnStringInput(char*)
{
    // String input is acknowledged and dropped.
    return 0;
}

void Reflexon2ClientToV1::UpdateLEDState(short&, short&, short&)
{
}

void Reflexon2ClientToV1::SendLEDState()
{
    for (unsigned char n = 0; n < 3; ++n) {
        // One four-byte frame is sent for each n from 0 to 2; only the third byte differs between
        // them.
        const char frame[4] = {static_cast<char>(0xF4), 0x11, static_cast<char>(n), 0x01};
        m_cmd->SendCommandData(frame, sizeof frame, 0, true);
    }
}

// --- discovery and probe -----------------------------------------------------------

int Reflexon2ClientToV1::StartDiscovery(DiscoveryCallback callback, void* context)
{
    return BroadcastDiscovery::Start(callback, context);
}

void Reflexon2ClientToV1::StopDiscovery()
{
    BroadcastDiscovery::Stop();
}

bool Reflexon2ClientToV1::IsThisProtocol(const char* host, unsigned short port, unsigned long timeoutMs)
{
    std::vector<unsigned short> ports = {443, 3268, 389};
    // The caller's port is added only when it is not already listed, so no port is tried twice.
    if (std::find(ports.begin(), ports.end(), port) == ports.end())
        ports.push_back(port);
    CmdClient probe;
    // The timeout is cut to whole seconds: 2500 ms gives 2, anything below 1000 ms gives 0.
    const bool answered = probe.OpenConnect(host, ports, static_cast<int>(timeoutMs / 1000)) >= 0;
    // The probe is a separate local command client, closed whatever OpenConnect returned, so this
    // object's connection is never touched.
    probe.CloseConnect();
    return answered;
}

} // namespace Reflexon2
