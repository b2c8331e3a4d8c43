/*
 * Builds the native-generation client on top of the JSON-RPC client. The constructor fills this
 * client's own property and registers handlers for the receiver's "GetProperty" call, the
 * moderation notifications and the moderation results. Login and DecideCipher fetch the receiver's
 * property into m_receiver and derive the cipher that OpenStream hands to ScreenStreamUPC streams;
 * both properties are guarded by m_propertyLock. Moderation requests carry m_moderationId, which
 * the startModeration result sets and ModerationStop resets to -1. Stream requests are allowed
 * only for ids in m_streams, which the streamStatusChanged notification fills and empties under
 * m_tableLock.
 */
#include "mirroring/Reflexon2ClientToV2.h"
#include "common/ErrorCodes.h"

#include "common/reflexon2/BaseStationCapability.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/PropertyJson.h"
#include "mirroring/ScreenStream.h"
#include "mirroring/ScreenStreamUPC.h"

#include <cstring>

namespace Reflexon2
{

namespace
{
// Wait for the synchronous "Login" and "GetProperty" requests, 10 s.
constexpr unsigned long kRequestTimeoutMs = 10000;
// Bit this client advertises in SupportedCiphers; ApplyCipherDecision enables the cipher only when
// both sides set it.
constexpr unsigned int kSalsa20Mask = 2;
// Projection status values read from streamStatusChanged: 199 may add an unknown id to m_streams,
// 200 erases a known one.
constexpr int kProjectionAdded = 199;
constexpr int kProjectionRemoved = 200;
// Seconds handed to SetAliveTimeout at construction.
constexpr int kAliveTimeoutSeconds = 20;
// Moderated streams a receiver may announce; more than any room shows, and
// a bound on what a misbehaving receiver can make this table hold.
constexpr size_t kMaxModeratedStreams = 1024;

// Returns the member, or a shared null value when the input is not an object or lacks the key, so
// callers can convert without checks; jsoncpp's null reads as 0, "" or false.
const Json::Value& Member(const Json::Value& object, const char* key)
{
    // Static so the reference returned for a missing key stays valid after the call.
    static const Json::Value null;
    if (!object.isObject())
        return null;
    // find looks the key up without inserting it.
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found ? *found : null;
}
} // namespace

// Fills the property this client reports and registers every handler before any connection exists.
Reflexon2ClientToV2::Reflexon2ClientToV2()
{
    const CommonProperty own = GetOwnProperty();
    m_clientProperty.EndpointType = 30;
    m_clientProperty.ProtocolType = own.ProtocolType;
    for (int i = 0; i < 4; ++i)
        m_clientProperty.ProtoVer[i] = own.ProtoVer[i];
    OSType os = own.OSType;
    std::string osName = own.OSName;
    // os and osName start from the own property and are passed to GetOSTypeImp before being
    // stored.
    GetOSTypeImp(os, osName);
    m_clientProperty.OSType = os;
    m_clientProperty.OSName = osName;
    m_clientProperty.SupportedCiphers = kSalsa20Mask;

    using P = const Json::Value&;
    // Answers the receiver with a locked copy of this client's property under "CommonProperty".
    RegisterMethodPtr("GetProperty", [this](P, const char*, unsigned int, Json::Value& result) {
        ClientPropertyToJsonValue(GetClientProperty(), result["CommonProperty"]);
        return RFX_RECORD_OK();
    });
    RegisterNotificationPtr("moderation.moderationStateNotification", [this](P params, const char*, unsigned int) {
        // Every notification handler does nothing when no listener is set; Listener() records that
        // case.
        EventListener* listener = Listener();
        if (!listener)
            return;
        const ModerationState state = stringToModerationState(Member(params, "moderationState").asString());
        ModeratorInformation moderator;
        moderator.moderatorType = stringToModeratorType(Member(params, "moderatorType").asString());
        const Json::Value& name = Member(params, "moderatorName");
        // A missing or non-string moderatorName is reported as an empty name.
        moderator.moderatorName = name.isString() ? name.asString() : std::string();
        listener->OnModerationStateChanged(state, moderator);
    });
    RegisterNotificationPtr("moderation.clientLogin", [this](P params, const char*, unsigned int) {
        EventListener* listener = Listener();
        if (!listener)
            return;
        ModerationClientInformation info;
        info.nClientID = -1;
        JsonValueToModerationClientInfo(Member(params, "moderationClientInformation"), info);
        listener->OnModerationClientLoggedIn(info);
    });
    RegisterNotificationPtr("moderation.clientLogout", [this](P params, const char*, unsigned int) {
        EventListener* listener = Listener();
        if (!listener)
            return;
        // A missing nClientID reports client 0.
        listener->OnModerationClientLoggedOut(Member(params, "nClientID").asInt());
    });
    RegisterNotificationPtr("moderation.streamStatusChanged", [this](P params, const char*, unsigned int) {
        EventListener* listener = Listener();
        if (!listener)
            return;
        ModerationStreamStatus status;
        JsonValueToModerationStreamStatus(Member(params, "moderationStreamStatus"), status);
        // The listener is called while this lock is held, so it must not call StreamRequest, which
        // takes the same lock.
        std::lock_guard<std::mutex> lock(m_tableLock);
        auto it = m_streams.find(status.nGlobalStreamID);
        const bool known = it != m_streams.end();
        // The cap applies only to new ids: with 1024 entries an unknown id with status 199 is
        // dropped, while known ids still update.
        if (!known && status.nProjectionStatus == kProjectionAdded && m_streams.size() >= kMaxModeratedStreams) {
            RFX_LOG(LOGLEVEL_WARN, "Moderated stream %d dropped: table full", status.nGlobalStreamID);
            return;
        }
        // An unknown id with any status other than 199 is ignored. A known id is overwritten and
        // reported whatever its status.
        if (known || status.nProjectionStatus == kProjectionAdded) {
            m_streams[status.nGlobalStreamID] = status;
            listener->OnModerationStreamStatusChanged(status);
        }
        // Erased after the listener saw the final status, so a later StreamRequest for that id
        // fails with "Stream not exist!".
        if (known && status.nProjectionStatus == kProjectionRemoved)
            m_streams.erase(status.nGlobalStreamID);
    });
    RegisterNotificationPtr("moderation.sendThumbnail", [this](P params, const char* data, unsigned int length) {
        EventListener* listener = Listener();
        if (!listener)
            return;
        VideoFrame frame;
        frame.SetWidth(Member(params, "usWidth").asUInt());
        frame.SetHeight(Member(params, "usHeight").asUInt());
        frame.SetCodecFormat(static_cast<VIDEO_CODEC_FORMAT>(Member(params, "VideoCodec").asInt()));
        frame.SetData(data, nullptr);
        // A null data pointer is reported with size 0; missing width, height or codec read as 0.
        frame.SetDataSize(data ? length : 0);
        listener->OnModerationThumbnail(Member(params, "nGlobalStreamID").asInt(), frame);
    });
    RegisterResultPtr("moderation.startModeration", [this](const unifiedprotocol::JsonMessage& reply) {
        EventListener* listener = Listener();
        if (reply.getMessageType() == unifiedprotocol::JSONRPC_ERROR) {
            const Json::Value error = reply.getError();
            const Json::Value& code = Member(error, "code");
            // An error without a readable code is a refusal too.
            const int failure = !code.isInt() ? ErrorCode::kInitObject : (code.asInt() < 0 ? code.asInt() : 0);
            if (failure < 0) {
                if (listener)
                    listener->OnModerationStartResult(failure, -1);
                return;
            }
        }
        const Json::Value result = reply.getResult();
        const Json::Value& id = Member(result, "nModerationID");
        // A missing or non-int nModerationID stores 0, not the -1 sentinel, so moderation counts
        // as started.
        m_moderationId = id.isInt() ? id.asInt() : 0;
        const Json::Value& client = Member(result, "nClientID");
        if (listener)
            listener->OnModerationStartResult(0, client.isInt() ? client.asInt() : -1);
    });
    RegisterResultPtr("moderation.startStream", [this](const unifiedprotocol::JsonMessage& reply) {
        // The three stream results share OnModerationResult and differ only in the listener method
        // called.
        OnModerationResult(reply, &EventListener::OnModerationStreamStartResult);
    });
    RegisterResultPtr("moderation.stopStream", [this](const unifiedprotocol::JsonMessage& reply) {
        OnModerationResult(reply, &EventListener::OnModerationStreamStopResult);
    });
    RegisterResultPtr("moderation.closeStream", [this](const unifiedprotocol::JsonMessage& reply) {
        OnModerationResult(reply, &EventListener::OnModerationStreamCloseResult);
    });
    SetAliveTimeout(kAliveTimeoutSeconds);
}

Reflexon2ClientToV2::~Reflexon2ClientToV2()
{
    // Disconnect, then join the RPC threads, so no handler runs on this object after destruction.
    Disconnect();
    JoinRpcThreads();
}

void Reflexon2ClientToV2::SetEventListener(EventListener* listener)
{
    // The listener is not owned. It may be replaced or cleared at any time; each handler loads it
    // once.
    m_listener = listener;
}

Reflexon2ClientToV2::EventListener* Reflexon2ClientToV2::Listener()
{
    // One atomic load, so a handler uses a single consistent pointer even if SetEventListener runs
    // concurrently.
    EventListener* listener = m_listener.load();
    if (!listener)
        RFX_RECORD(ErrorCode::kInitObject, "Moderation module not exist!", "");
    return listener;
}

// Reports 0 unless the reply is an error. A non-int code reports kInitObject and a negative code
// is passed on; for example, {"code": -32601} reports -32601.
void Reflexon2ClientToV2::OnModerationResult(const unifiedprotocol::JsonMessage& reply,
                                             void (EventListener::*report)(int))
{
    int code = 0;
    if (reply.getMessageType() == unifiedprotocol::JSONRPC_ERROR) {
        const Json::Value error = reply.getError();
        const Json::Value& value = Member(error, "code");
        if (!value.isInt())
            code = ErrorCode::kInitObject;
        else if (value.asInt() < 0)
            code = value.asInt();
    }
    if (EventListener* listener = Listener())
        (listener->*report)(code);
}

Reflexon2ClientProperty Reflexon2ClientToV2::GetClientProperty() const
{
    // Returned by copy under the lock, so callers on other threads get a consistent snapshot.
    std::lock_guard<std::mutex> lock(m_propertyLock);
    return m_clientProperty;
}

int Reflexon2ClientToV2::Login(const char* user, const char* password)
{
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        // UserID is stored before the request, and stays even if the receiver rejects the login. A
        // null user or password is sent as an empty string.
        m_clientProperty.UserID = user ? user : "";
    }
    Json::Value params(Json::objectValue);
    params["UserName"] = user ? user : "";
    params["Password"] = password ? password : "";
    const int result = RequestMethod("Login", params, kRequestTimeoutMs);
    // Receivers up to kLoginRequiredVersion may not speak JSON-RPC at all and
    // decide themselves whom they admit: any failed "Login" to them counts as
    // success. Newer receivers must accept it.
    if (result < 0 && GetPeerProtocolVersion() > kLoginRequiredVersion)
        return RFX_RECORD(ErrorCode::kLoginRejected, "", "");
    // The result is ignored. If the fetch fails, m_receiver keeps its previous value and the
    // cipher is decided from that.
    GetBaseStationProperty(nullptr);
    ApplyCipherDecision();
    return RFX_RECORD_OK();
}

void Reflexon2ClientToV2::ApplyCipherDecision()
{
    // Example: client 2, receiver 3 gives 2 & 3 & 2 = 2, so the cipher is enabled. Receiver 1
    // gives 0, which keeps a default-constructed CipherProperty.
    std::lock_guard<std::mutex> lock(m_propertyLock);
    CipherProperty cipher;
    if (m_clientProperty.SupportedCiphers & m_receiver.SupportedCiphers & kSalsa20Mask) {
        cipher.enabled = 1;
        cipher.cipher = 2;
        cipher.keyBits = 256;
    }
    m_clientProperty.ActiveCipherProp = cipher;
    // m_secure mirrors the decision so OpenStream can test it without the lock.
    m_secure = cipher.enabled != 0;
}

// Repeats the tail of Login for callers that skipped it, and records OK whatever the fetch
// returned.
int Reflexon2ClientToV2::DecideCipher()
{
    GetBaseStationProperty(nullptr);
    ApplyCipherDecision();
    return RFX_RECORD_OK();
}

unsigned int Reflexon2ClientToV2::GetBaseStationSupportedCiphers() const
{
    std::lock_guard<std::mutex> lock(m_propertyLock);
    return m_receiver.SupportedCiphers;
}

int Reflexon2ClientToV2::GetBaseStationProperty(BaseStationProperty* property)
{
    // Endpoint types 100 to 130 are accepted; any other type is refused before a request is sent.
    const int type = GetPeerEndpointType();
    if (type < 100 || type > 130)
        return RFX_RECORD(ErrorCode::kInitObject, "Peer is not a Baseunit!", "");
    return GetBaseStationPropertyImp(property);
}

// Skips the endpoint-type check; a connection is still required.
int Reflexon2ClientToV2::GetBaseStationPropertyImp(BaseStationProperty* property)
{
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kConnectionFailed, "GetPeerProperty has not connect to a client", "");
    unifiedprotocol::JsonMessage reply;
    if (const int failed = RequestMethod("GetProperty", Json::Value(Json::objectValue), reply, kRequestTimeoutMs);
        failed < 0)
        return failed;
    BaseStationProperty fetched;
    // An unreadable answer is caught and recorded; m_receiver is replaced only after a complete
    // parse.
    try {
        JsonValueToBaseStationProperty(Member(reply.getResult(), "CommonProperty"), fetched);
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "GetProperty answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "GetProperty CommonProperty", "");
    }
    std::lock_guard<std::mutex> lock(m_propertyLock);
    m_receiver = fetched;
    // property may be null, which only refreshes m_receiver.
    if (property)
        *property = m_receiver;
    return RFX_RECORD_OK();
}

int Reflexon2ClientToV2::GetBaseStationCapability(BaseStationCapability* capability)
{
    // Fixed values, not asked of the receiver; a null capability just records OK.
    if (capability) {
        capability->usMaxWidth = 1920;
        capability->usMaxHeight = 1080;
        capability->bH264 = true;
        capability->bCodec8 = false;
        capability->bAudio = true;
        capability->bFlag4 = false;
        capability->bFlag5 = false;
    }
    return RFX_RECORD_OK();
}

int Reflexon2ClientToV2::GetBaseStationStatus(BaseStationStatus*)
{
    return RFX_RECORD(ErrorCode::kNotImplemented, "", "");
}

int Reflexon2ClientToV2::SetSenderProperty(const SenderProperty*)
{
    return RFX_RECORD(ErrorCode::kNotImplemented, "", "");
}

// Always reports not connecting.
bool Reflexon2ClientToV2::IsConnecting()
{
    return false;
}

int Reflexon2ClientToV2::GetProtocolType()
{
    return PROTOCOL_NATIVE;
}

// Does nothing when the receiver forces a logout.
void Reflexon2ClientToV2::OnForcedLogout()
{
}

int Reflexon2ClientToV2::OpenStream(ScreenStream* stream, int id, bool audio, bool video, int timeoutSeconds)
{
    return Reflexon2ClientUPC::OpenStream(stream, id, audio, video, timeoutSeconds);
}

int Reflexon2ClientToV2::OpenStream(ScreenStream* stream, std::shared_ptr<Rfx2Channel> videoChannel,
                                    std::shared_ptr<Rfx2Channel> audioChannel, int id, bool ownChannels)
{
    // The cipher is handed over before the media connections open, and only to ScreenStreamUPC
    // streams while m_secure is set; other streams open without it.
    if (m_secure)
        if (auto* secured = dynamic_cast<ScreenStreamUPC*>(stream))
            secured->SetCipherProp(GetClientProperty().ActiveCipherProp);
    return Reflexon2ClientUPC::OpenStream(stream, std::move(videoChannel), std::move(audioChannel), id, ownChannels);
}

int Reflexon2ClientToV2::ModerationStart(const char* password)
{
    Json::Value params(Json::objectValue);
    params["moderationPassword"] = password ? password : "";
    // Asynchronous: success only means the request was sent. The outcome arrives in the
    // startModeration result handler.
    if (const int failed = AsyncRequestMethod("moderation.startModeration", params); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

int Reflexon2ClientToV2::ModerationStop()
{
    // Without a started moderation there is nothing to stop, so this records OK.
    const int id = m_moderationId;
    if (id == -1)
        return RFX_RECORD_OK();
    Json::Value params(Json::objectValue);
    params["nModerationID"] = id;
    if (const int failed = RequestMethod("moderation.stopModeration", params, 0); failed < 0)
        return failed;
    // Reset only when the request succeeded; on failure the id stays, so the stop can be retried.
    m_moderationId = -1;
    return RFX_RECORD_OK();
}

int Reflexon2ClientToV2::StreamRequest(const char* method, int streamId, const int* layout)
{
    // Requires a started moderation and an id present in m_streams. The table lock is released
    // before the request is sent.
    const int moderation = m_moderationId;
    if (moderation == -1)
        return RFX_RECORD(ErrorCode::kConnectionFailed, "Client Moderation has not connect!", "");
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        if (m_streams.find(streamId) == m_streams.end())
            return RFX_RECORD(ErrorCode::kInitObject, "Stream not exist!", "");
    }
    Json::Value params(Json::objectValue);
    params["nModerationID"] = moderation;
    params["nGlobalStreamID"] = streamId;
    // Only startStream passes a layout, as "nLayoutAction".
    if (layout)
        params["nLayoutAction"] = *layout;
    if (const int failed = AsyncRequestMethod(method, params); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

int Reflexon2ClientToV2::ModerationStreamStart(int streamId, PresentLevelTypeEnum level)
{
    // The enum value is sent as the layout action.
    const int layout = static_cast<int>(level);
    return StreamRequest("moderation.startStream", streamId, &layout);
}

int Reflexon2ClientToV2::ModerationStreamStop(int streamId)
{
    return StreamRequest("moderation.stopStream", streamId, nullptr);
}

int Reflexon2ClientToV2::ModerationStreamClose(int streamId)
{
    return StreamRequest("moderation.closeStream", streamId, nullptr);
}

// Sent as a notification with no reply; thumbnails come back through sendThumbnail. Unlike
// StreamRequest, the id is not checked against m_streams.
int Reflexon2ClientToV2::ModerationRequestThumbnail(int streamId, VideoParamType param)
{
    const int moderation = m_moderationId;
    if (moderation == -1)
        return RFX_RECORD(ErrorCode::kConnectionFailed, "Client Moderation has not connect!", "");
    Json::Value params(Json::objectValue);
    params["nModerationID"] = moderation;
    params["nGlobalStreamID"] = streamId;
    VideoParamToJsonValue(param, params["VideoParam"]);
    if (const int failed = SendNotification("moderation.startThumbnail", params, nullptr, 0); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

int Reflexon2ClientToV2::ModerationStopThumbnail(int streamId)
{
    const int moderation = m_moderationId;
    if (moderation == -1)
        return RFX_RECORD(ErrorCode::kConnectionFailed, "Client Moderation has not connect!", "");
    Json::Value params(Json::objectValue);
    params["nModerationID"] = moderation;
    params["nGlobalStreamID"] = streamId;
    // Returns the send result directly instead of recording OK.
    return SendNotification("moderation.stopThumbnail", params, nullptr, 0);
}

} // namespace Reflexon2
