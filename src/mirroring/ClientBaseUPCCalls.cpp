// Calls of ClientBaseUPC to the peer: stream requests, notifications and
// the queries of the peer's property and status.
#include "mirroring/ClientBaseUPC.h"

#include "common/ErrorCodes.h"
#include "mirroring/ClientBaseUPCParts.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/Rfx2Channel.h"
#include "common/PlatformCompat.h"
#include "common/_bstr_t.h"

#include <json/reader.h>

using unifiedprotocol::JsonMessage;
using unifiedprotocol::JsonRpcID;

namespace Reflexon2
{

using namespace upc;

// ---- calls to the peer ----------------------------------------------------------

int ClientBaseUPC::StartSend(int id, ScreenParamType* param, LayoutActionTypeEnum layout)
{
    // A null param is refused before any request is sent, so the peer never sees a StartSend
    // without a screen parameter.
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "StartSend", "");
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["nLayoutAction"] = static_cast<int>(layout);
    params["bSecure"] = param->VideoParam.bSecure;
    params["nonce"] = NonceText(param->VideoParam);
    ScreenParamToJsonValue(*param, params["ScreenParam"]);
    JsonMessage reply;
    // RequestMethod blocks until the peer answers or kRequestTimeoutMs runs out; any negative code
    // is passed on unchanged.
    if (const int failed = RequestMethod("StartSend", params, reply, kRequestTimeoutMs); failed < 0)
        return failed;
    try {
        // The peer's ScreenParam answer is written straight into *param; a missing or malformed
        // member makes the conversion throw, and the catch turns that into kInitObject.
        JsonValueToScreenParam(Member(reply.getResult(), "ScreenParam"), *param);
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "StartSend answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "StartSend ScreenParam", "");
    }
    return RFX_RECORD_OK();
}

int ClientBaseUPC::StartRecv(int id, ScreenParamType* param)
{
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "StartRecv", "");
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["bSecure"] = param->VideoParam.bSecure;
    params["nonce"] = NonceText(param->VideoParam);
    ScreenParamToJsonValue(*param, params["ScreenParam"]);
    JsonMessage reply;
    if (const int failed = RequestMethod("StartRecv", params, reply, kRequestTimeoutMs); failed < 0)
        return failed;
    try {
        // The result is copied once so both the ScreenParam and the nonce are read from the same
        // value.
        const Json::Value result = reply.getResult();
        // The answer is built in a copy, and *param is assigned only after both the ScreenParam
        // and the nonce were read, so any failure leaves the caller's parameter as it was.
        ScreenParamType answer = *param;
        JsonValueToScreenParam(Member(result, "ScreenParam"), answer);
        // ReadSecure reports false when the secure fields of the answer cannot be taken over; the
        // stream is then refused with kInitObject.
        if (!ReadSecure(result, answer.VideoParam))
            return RFX_RECORD(ErrorCode::kInitObject, "StartRecv nonce", "");
        *param = answer;
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "StartRecv answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "StartRecv ScreenParam", "");
    }
    return RFX_RECORD_OK();
}

// op is the whole signature, so each expansion defines one method that sends only nStreamID and
// returns RequestMethod's code as is. StopSend, StopRecv and RequestFullFrame pass the caller's
// timeout; the pause and resume calls use kRequestTimeoutMs.
#define RFX_STREAM_REQUEST(op, method, timeout)                                                                        \
    int ClientBaseUPC::op                                                                                              \
    {                                                                                                                  \
        Json::Value params(Json::objectValue);                                                                         \
        params["nStreamID"] = id;                                                                                      \
        return RequestMethod(method, params, (timeout));                                                               \
    }
RFX_STREAM_REQUEST(StopSend(int id, unsigned long timeout), "StopSend", timeout)
RFX_STREAM_REQUEST(StopRecv(int id, unsigned long timeout), "StopRecv", timeout)
RFX_STREAM_REQUEST(PauseSend(int id), "PauseSend", kRequestTimeoutMs)
RFX_STREAM_REQUEST(ResumeSend(int id), "ResumeSend", kRequestTimeoutMs)
RFX_STREAM_REQUEST(PauseRecv(int id), "PauseRecv", kRequestTimeoutMs)
RFX_STREAM_REQUEST(ResumeRecv(int id), "ResumeRecv", kRequestTimeoutMs)
RFX_STREAM_REQUEST(RequestFullFrame(int id, unsigned long timeout), "RequestFullFrame", timeout)
#undef RFX_STREAM_REQUEST

int ClientBaseUPC::ChangeLayout(int id, LayoutActionTypeEnum layout)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["nLayoutAction"] = static_cast<int>(layout);
    // Unlike RequestThumbnail, a success code from RequestMethod is returned directly rather than
    // through RFX_RECORD_OK.
    return RequestMethod("ChangeLayout", params, kRequestTimeoutMs);
}

int ClientBaseUPC::SetRetransmit(int id, bool enable)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["bRetransmit"] = enable;
    // The result of the request is discarded, so SetRetransmit reports success whatever the peer
    // answers.
    RequestMethod("SetRetransmit", params, 0);
    return RFX_RECORD_OK();
}

int ClientBaseUPC::RequestThumbnail(int id, VideoParamType param)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    // Only the VideoParam is sent; nothing in the answer is read back.
    VideoParamToJsonValue(param, params["VideoParam"]);
    if (const int failed = RequestMethod("RequestThumbnail", params, kRequestTimeoutMs); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

void ClientBaseUPC::StopThumbnail(int id)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    // StopThumbnail has no return value, so the outcome of the request is dropped.
    RequestMethod("StopThumbnail", params, kRequestTimeoutMs);
}

int ClientBaseUPC::ShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title)
{
    // Each wide character keeps only its low byte: L'A' (0x41) stays 'A', and 0x4E2D becomes 0x2D
    // ('-'). A null message gives an empty body.
    std::string body;
    for (const wchar_t* c = message; c && *c; ++c)
        body += static_cast<char>(*c & 0xFF);
    Json::Value params(Json::objectValue);
    params["MessageBody"] = body;
    params["MessageLevel"] = static_cast<int>(level);
    // The title goes through _bstr_t instead of the byte loop above; a null title is sent as an
    // empty string.
    params["MessageTitle"] = title ? static_cast<const char*>(_bstr_t(title)) : "";
    if (const int failed = RequestMethod("ShowMessage", params, kRequestTimeoutMs); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

int ClientBaseUPC::SendScreenParamNotification(const char* method, int id, const ScreenParamType& param)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    ScreenParamToJsonValue(param, params["ScreenParam"]);
    // A notification expects no reply, so only a failure to send can make this negative.
    if (const int failed = SendNotification(method, params, nullptr, 0); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

int ClientBaseUPC::NotifyScreenParamChanged(int id, ScreenParamType param)
{
    return SendScreenParamNotification("ScreenChanged", id, param);
}

int ClientBaseUPC::RequestChangeScreenParam(int id, ScreenParamType param)
{
    return SendScreenParamNotification("ChangeScreen", id, param);
}

int ClientBaseUPC::RequestMute(int id, bool mute)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    params["bMute"] = mute;
    if (const int failed = SendNotification("RequestMute", params, nullptr, 0); failed < 0)
        return failed;
    return RFX_RECORD_OK();
}

int ClientBaseUPC::VolumeNotification(int id, unsigned short volume)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    // The volume is capped at 100: 250 is sent as 100, 42 as 42.
    params["nVolume"] = volume < 100 ? volume : 100;
    return SendNotification("VolumeNotification", params, nullptr, 0);
}

int ClientBaseUPC::SendPointerNotification(int id, PointerParamType param)
{
    Json::Value params(Json::objectValue);
    params["nStreamID"] = id;
    Json::Value& pointer = params["PointerParam"];
    pointer["id"] = param.id;
    pointer["x"] = param.x;
    pointer["y"] = param.y;
    return SendNotification("SendPointerNotification", params, nullptr, 0);
}

int ClientBaseUPC::SendDisconnectNotification()
{
    // The notification carries null params and no attachment.
    return SendNotification("DisconnectNotification", Json::Value(), nullptr, 0);
}

// The default does nothing; it is virtual, so a derived class can act on exit.
void ClientBaseUPC::OnExit()
{
}

// ---- peer queries --------------------------------------------------------------

int ClientBaseUPC::GetPeerPropertyImp()
{
    // Without a connection no request is made and the cache is left untouched.
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kConnectionFailed, "GetPeerProperty has not connect to a client", "");
    JsonMessage reply;
    if (const int failed = RequestMethod("GetProperty", Json::Value(), reply, kRequestTimeoutMs); failed < 0)
        return failed;
    // The answer is parsed into a local first, so an unreadable reply never overwrites a cached
    // property.
    CommonProperty fetched;
    try {
        JsonValueToCommonProperty(Member(reply.getResult(), "CommonProperty"), fetched);
    } catch (const std::exception& e) {
        RFX_LOG(LOGLEVEL_WARN, "GetProperty answer unreadable: %s", e.what());
        return RFX_RECORD(ErrorCode::kInitObject, "GetProperty CommonProperty", "");
    }
    {
        // The cache is allocated on first success and replaced by copy under m_propertyLock, so
        // readers never see a half-written property.
        std::lock_guard<std::mutex> lock(m_propertyLock);
        if (!m_peerProperty)
            m_peerProperty.reset(new CommonProperty());
        *m_peerProperty = fetched;
    }
    return RFX_RECORD_OK();
}

int ClientBaseUPC::GetPeerProperty(CommonProperty* out)
{
    // The lock is held only for the check; GetPeerPropertyImp blocks on the network, and holding
    // m_propertyLock across it would stall every other property reader.
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        cached = m_peerProperty != nullptr;
    }
    // The fetch's own error code is ignored; whether a property exists afterwards decides the
    // result.
    if (!cached)
        GetPeerPropertyImp();
    std::lock_guard<std::mutex> lock(m_propertyLock);
    if (!m_peerProperty)
        return RFX_RECORD(ErrorCode::kInitObject, "", "");
    // A null out is allowed: the call then only fills the cache.
    if (out)
        *out = *m_peerProperty;
    return RFX_RECORD_OK();
}

int ClientBaseUPC::GetPeerEndpointType()
{
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        cached = m_peerProperty != nullptr;
    }
    if (const int failed = !cached && GetPeerPropertyImp(); failed < 0)
        return failed;
    // If no property was ever fetched, kInitObject is returned as a plain code rather than through
    // RFX_RECORD.
    std::lock_guard<std::mutex> lock(m_propertyLock);
    if (!m_peerProperty)
        return ErrorCode::kInitObject;
    return m_peerProperty->EndpointType;
}

int ClientBaseUPC::GetPeerProtocolVersion()
{
    // A peer that has not announced UPC support gets 0 without any request being sent.
    if (!IsPeerSupportUPC())
        return 0;
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(m_propertyLock);
        cached = m_peerProperty != nullptr;
    }
    if (!cached)
        GetPeerPropertyImp();
    std::lock_guard<std::mutex> lock(m_propertyLock);
    if (!m_peerProperty)
        return 0;
    const uint32_t a = m_peerProperty->ProtoVer[0];
    const uint32_t b = m_peerProperty->ProtoVer[1];
    const uint32_t c = m_peerProperty->ProtoVer[2];
    const uint32_t d = m_peerProperty->ProtoVer[3];
    // When the first two parts are zero the result is 0x10000 whatever the last two hold, e.g.
    // {0,0,5,1} gives 0x10000.
    if (a == 0 && b == 0)
        return 0x10000;
    // The four parts are packed one byte each, most significant first: {1,2,3,4} gives
    // ((1*256+2)*256+3)*256+4 = 0x01020304.
    return static_cast<int>(((a * 256 + b) * 256 + c) * 256 + d);
}

int ClientBaseUPC::GetPeerStatus(CommonStatus* out)
{
    return GetPeerStatusImp(out);
}

int ClientBaseUPC::GetPeerStatusImp(CommonStatus* out)
{
    // Connection is checked before out, so an unconnected call with a null out reports
    // kConnectionFailed.
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kConnectionFailed, "GetPeerStatus has not connect to a client", "");
    if (!out)
        return RFX_RECORD(ErrorCode::kSizeLimit, "GetPeerStatus", "");
    JsonMessage reply;
    if (const int failed = RequestMethod("GetStatus", Json::Value(), reply, kRequestTimeoutMs); failed < 0)
        return failed;
    const Json::Value result = reply.getResult();
    // Any key whose value is not an int reads as 0, so a partial answer still fills every field.
    auto number = [&result](const char* key) {
        const Json::Value& v = Member(result, key);
        return v.isInt() ? v.asInt() : 0;
    };
    out->LocalTime.tm_sec = number("LocaltimeSec");
    out->LocalTime.tm_min = number("LocaltimeMin");
    out->LocalTime.tm_hour = number("LocaltimeHour");
    out->LocalTime.tm_mday = number("LocaltimeMDay");
    out->LocalTime.tm_mon = number("LocaltimeMon");
    out->LocalTime.tm_year = number("LocaltimeYear");
    out->LocalTime.tm_wday = number("LocaltimeWDay");
    out->LocalTime.tm_yday = number("LocaltimeYDay");
    out->LocalTime.tm_isdst = number("LocaltimeIsDST");
    // Only LocalTime and TimeZone are written; other members of *out keep what the caller put
    // there.
    out->TimeZone = number("TimeZone");
    return RFX_RECORD_OK();
}

} // namespace Reflexon2
