// Methods and notifications of the peer that ClientBaseUPC serves.
#include "mirroring/ClientBaseUPC.h"

#include "common/ErrorCodes.h"
#include "mirroring/ClientBaseUPCParts.h"
#include "mirroring/ErrorRecord.h"
#include "common/PlatformCompat.h"
#include "common/_bstr_t.h"

#include <ctime>

using unifiedprotocol::JsonMessage;
using unifiedprotocol::JsonRpcID;

namespace Reflexon2
{

using namespace upc;

// ---- methods and notifications served ---------------------------------------------

void ClientBaseUPC::RegisterBuiltIns()
{
    using P = const Json::Value&;
    // Adapts a member function taking (params, result) to the four-argument handler
    // RegisterMethodPtr takes; the two middle arguments are dropped and the member's return value
    // becomes the handler's return value.
    auto method = [this](const char* name, int (ClientBaseUPC::*fn)(P, Json::Value&)) {
        RegisterMethodPtr(name, [this, fn](P params, const char*, unsigned int, Json::Value& result) {
            return (this->*fn)(params, result);
        });
    };
    // Handlers that answer "ok" whatever the stream did.
    auto okMethod = [this](const char* name, std::function<void(int)> route) {
        // These handlers read only nStreamID, call the route and return RFX_RECORD_OK(), so
        // nothing the route does changes the reply. A missing nStreamID reads as 0, because Member
        // gives null and null converts to 0.
        RegisterMethodPtr(name, [this, route](P params, const char*, unsigned int, Json::Value&) {
            route(Member(params, "nStreamID").asInt());
            return RFX_RECORD_OK();
        });
    };
    // Notifications produce no result and return nothing, so fn receives only params.
    auto notification = [this](const char* name, std::function<void(P)> fn) {
        RegisterNotificationPtr(name, [fn](P params, const char*, unsigned int) { fn(params); });
    };

    method("GetProperty", &ClientBaseUPC::OnGetPropertyImpl);
    method("GetStatus", &ClientBaseUPC::OnGetStatusImpl);
    method("ShowMessage", &ClientBaseUPC::OnShowMessageImpl);
    // The names are crossed. When the peer starts sending, this side starts receiving, so
    // "StartSend" goes to OnStartRecvImpl and "StartRecv" to OnStartSendImpl. The stop, pause and
    // resume pairs below follow the same swap.
    method("StartSend", &ClientBaseUPC::OnStartRecvImpl);
    okMethod("StopSend", [this](int id) { OnStopRecv(id); });
    method("StartRecv", &ClientBaseUPC::OnStartSendImpl);
    okMethod("StopRecv", [this](int id) { OnStopSend(id); });
    okMethod("PauseSend", [this](int id) { OnPauseRecv(id); });
    okMethod("ResumeSend", [this](int id) { OnResumeRecv(id); });
    okMethod("PauseRecv", [this](int id) { OnPauseSend(id); });
    okMethod("ResumeRecv", [this](int id) { OnResumeSend(id); });
    // Replies ok in every case; an absent bRetransmit is passed on as false.
    RegisterMethodPtr("SetRetransmit", [this](P params, const char*, unsigned int, Json::Value&) {
        const int id = Member(params, "nStreamID").asInt();
        const bool on = Member(params, "bRetransmit").asBool();
        OnSetRetransmit(id, on);
        return RFX_RECORD_OK();
    });
    // ScreenChanged and ChangeScreen parse params the same way through ScreenParamOf and differ
    // only in the handler they reach.
    notification("ScreenChanged", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnScreenParamChanged(id, ScreenParamOf(params));
    });
    notification("ChangeScreen", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnRequestChangeScreenParam(id, ScreenParamOf(params));
    });
    // A negative return from the handler makes the reply GetErrorCode() instead of ok; zero and
    // positive values both count as success.
    RegisterMethodPtr("RequestFullFrame", [this](P params, const char*, unsigned int, Json::Value&) {
        if (OnRequestFullFrame(Member(params, "nStreamID").asInt()) < 0)
            return GetErrorCode();
        return RFX_RECORD_OK();
    });
    RegisterMethodPtr("CloseStream", [this](P params, const char*, unsigned int, Json::Value&) {
        if (OnCloseStream(Member(params, "nStreamID").asInt()) < 0)
            return GetErrorCode();
        return RFX_RECORD_OK();
    });
    method("ChangeLayout", &ClientBaseUPC::OnChangeLayoutImpl);
    notification("RequestMute", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnRequestMute(id, Member(params, "bMute").asBool());
    });
    // Ignores params and runs OnDisconnectNotification first, then OnExit.
    notification("DisconnectNotification", [this](P) {
        OnDisconnectNotification();
        OnExit();
    });
    notification("VolumeNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnVolumeNotification(id, Member(params, "nVolume").asInt());
    });
    notification("SendPointerNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        const Json::Value& pointer = Member(params, "PointerParam");
        PointerParamType p;
        // Each value keeps only its low bits before narrowing: an x of 70000 becomes 70000 &
        // 0xFFFF = 4464, and an id of 300 becomes 300 & 0xFF = 44.
        p.id = static_cast<unsigned char>(Member(pointer, "id").asLargestInt() & 0xFF);
        p.x = static_cast<unsigned short>(Member(pointer, "x").asLargestInt() & 0xFFFF);
        p.y = static_cast<unsigned short>(Member(pointer, "y").asLargestInt() & 0xFFFF);
        OnPointerNotification(id, p);
    });
    notification("TouchNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        // Arguments go in the order stream, TouchState, id, x, y, passed as int without the
        // masking the pointer path applies.
        OnTouchNotification(id, Member(params, "TouchState").asInt(), Member(params, "id").asInt(),
                            Member(params, "x").asInt(), Member(params, "y").asInt());
    });
    // Mouse and keyboard notifications each choose between two handlers, so they have their own
    // methods below.
    notification("MouseNotification", [this](P params) { OnMouseNotificationImpl(params); });
    notification("KeyboardLEDNotification", [this](P params) {
        const int id = Member(params, "nStreamID").asInt();
        OnKeyboardLEDStateNotification(id, Member(params, "bNumLock").asBool(), Member(params, "bCapsLock").asBool(),
                                       Member(params, "bScrollLock").asBool());
    });
    // "KeybordNotification" must match the peer's method text exactly; changing the spelling on
    // this side alone would leave the peer's notifications unmatched.
    notification("KeybordNotification", [this](P params) { OnKeyboardNotificationImpl(params); });
    method("RequestThumbnail", &ClientBaseUPC::OnRequestThumbnailImpl);
    // Like SetRetransmit, this replies ok whatever OnStopThumbnail does.
    RegisterMethodPtr("StopThumbnail", [this](P params, const char*, unsigned int, Json::Value&) {
        OnStopThumbnail(Member(params, "nStreamID").asInt());
        return RFX_RECORD_OK();
    });
}

int ClientBaseUPC::OnGetPropertyImpl(const Json::Value&, Json::Value& result)
{
    // params is ignored; the reply holds one "CommonProperty" object built from this side's own
    // property.
    CommonPropertyToJsonValue(GetOwnProperty(), result["CommonProperty"]);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::OnGetStatusImpl(const Json::Value&, Json::Value& result)
{
    const time_t now = time(nullptr);
    struct tm local = {};
    // localtime_r fills the zero-initialised tm, and its raw fields go out unchanged, so
    // LocaltimeMon counts from 0 and LocaltimeYear counts years since 1900, as struct tm defines
    // them.
    localtime_r(&now, &local);
    result["LocaltimeSec"] = local.tm_sec;
    result["LocaltimeMin"] = local.tm_min;
    result["LocaltimeHour"] = local.tm_hour;
    result["LocaltimeMDay"] = local.tm_mday;
    result["LocaltimeMon"] = local.tm_mon;
    result["LocaltimeYear"] = local.tm_year;
    result["LocaltimeWDay"] = local.tm_wday;
    result["LocaltimeYDay"] = local.tm_yday;
    result["LocaltimeIsDST"] = local.tm_isdst;
    long zone = 0;
    // TimeZone is added only when _get_timezone returns 0; on failure the key is left out rather
    // than sent as 0.
    if (_get_timezone(&zone) == 0)
        result["TimeZone"] = static_cast<Json::Int>(zone);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::OnShowMessageImpl(const Json::Value& params, Json::Value&)
{
    // Body and title go through _bstr_t to wide text and are copied into std::wstring within the
    // same expression, so the text outlives the temporary _bstr_t.
    const std::wstring body(static_cast<const wchar_t*>(_bstr_t(Member(params, "MessageBody").asString().c_str())));
    const std::wstring title(static_cast<const wchar_t*>(_bstr_t(Member(params, "MessageTitle").asString().c_str())));
    // The level is cast to MessageLevelEnum without a range check; an absent MessageLevel gives 0.
    const int level = Member(params, "MessageLevel").asInt();
    if (OnShowMessage(body.c_str(), static_cast<MessageLevelEnum>(level), title.c_str()) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

// The peer starts sending: this side starts receiving.
int ClientBaseUPC::OnStartRecvImpl(const Json::Value& params, Json::Value& result)
{
    // Stream parameters, the secure flag and the nonce are read first. A nonce that decodes to
    // fewer than 8 bytes fails with kInitObject naming "nonce" before any handler runs.
    ScreenParamType p = ScreenParamOf(params);
    if (!ReadSecure(params, p.VideoParam))
        return RFX_RECORD(ErrorCode::kInitObject, "nonce", "");
    const int id = Member(params, "nStreamID").asInt();
    const auto layout = static_cast<LayoutActionTypeEnum>(Member(params, "nLayoutAction").asInt());
    // OnStartRecv receives p by address and may adjust it; the reply echoes p as it stands after
    // the call.
    if (OnStartRecv(id, &p, layout) < 0)
        return GetErrorCode();
    ScreenParamToJsonValue(p, result["ScreenParam"]);
    return RFX_RECORD_OK();
}

// The peer starts receiving: this side starts sending.
int ClientBaseUPC::OnStartSendImpl(const Json::Value& params, Json::Value& result)
{
    ScreenParamType p = ScreenParamOf(params);
    if (!ReadSecure(params, p.VideoParam))
        return RFX_RECORD(ErrorCode::kInitObject, "nonce", "");
    const int id = Member(params, "nStreamID").asInt();
    if (OnStartSend(id, &p) < 0)
        return GetErrorCode();
    ScreenParamToJsonValue(p, result["ScreenParam"]);
    // Unlike the receiving side, this reply also carries bSecure and the base64 nonce, as they
    // stand after OnStartSend had the chance to change p.
    result["bSecure"] = p.VideoParam.bSecure;
    result["nonce"] = NonceText(p.VideoParam);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::OnChangeLayoutImpl(const Json::Value& params, Json::Value&)
{
    const int id = Member(params, "nStreamID").asInt();
    const auto layout = static_cast<LayoutActionTypeEnum>(Member(params, "nLayoutAction").asInt());
    // Here a nonzero return means success. On zero, a negative GetErrorCode() is recorded again at
    // this place, and any other code becomes kBusy.
    if (OnChangeLayout(id, layout))
        return RFX_RECORD_OK();
    const int code = GetErrorCode();
    if (code < 0)
        return RFX_RECORD(code, "", "");
    return RFX_RECORD(ErrorCode::kBusy, "", "");
}

int ClientBaseUPC::OnRequestThumbnailImpl(const Json::Value& params, Json::Value&)
{
    // Thumbnail defaults. JsonValueToVideoParam replaces only the width, height, codec and the two
    // frame-rate fields, so the remaining constructor values stay as given here.
    VideoParamType video(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    JsonValueToVideoParam(Member(params, "VideoParam"), video);
    if (OnRequestThumbnail(Member(params, "nStreamID").asInt(), video) < 0)
        return GetErrorCode();
    return RFX_RECORD_OK();
}

void ClientBaseUPC::OnMouseNotificationImpl(const Json::Value& params)
{
    const int id = Member(params, "nStreamID").asInt();
    const int x = Member(params, "x").asInt();
    const int y = Member(params, "y").asInt();
    // With bABScoordinate true the event goes to the absolute handler, and the button and wheel
    // members are never read.
    if (Member(params, "bABScoordinate").asBool()) {
        OnABSMouseNotification(id, x, y);
        return;
    }
    OnMouseNotification(id, x, y, Member(params, "bMouseButtonDown1").asBool(),
                        Member(params, "bMouseButtonDown2").asBool(), Member(params, "bMouseButtonDown3").asBool(),
                        Member(params, "MouseWheel").asInt());
}

void ClientBaseUPC::OnKeyboardNotificationImpl(const Json::Value& params)
{
    const int id = Member(params, "nStreamID").asInt();
    // With bStringCode true only StringCode is passed on. Otherwise the scan code keeps its low 16
    // bits, so 65537 becomes 1.
    if (Member(params, "bStringCode").asBool()) {
        OnKeyboardStringNotification(id, Member(params, "StringCode").asString());
        return;
    }
    OnKeyboardNotification(id, static_cast<unsigned short>(Member(params, "ScanCode").asLargestInt() & 0xFFFF),
                           Member(params, "KeybordState").asInt(), Member(params, "bShiftKeyDown").asBool(),
                           Member(params, "bCtlKeyDown").asBool(), Member(params, "bAltKeyDown").asBool());
}

} // namespace Reflexon2
