/*
 * Converts the mirroring parameter and property structs to and from jsoncpp values. Writers set
 * named members on the value passed in. Readers look every member up through key, so absent
 * members or non-object input give false, 0 or empty strings. Four-part versions travel packed
 * into one 64-bit number and the four IP bytes into one 32-bit number. Base station and client
 * properties reuse the common converters on the same flat object, and a stream-status map travels
 * as an array keyed back by nGlobalStreamID.
 */
#include "mirroring/PropertyJson.h"

#include <json/json.h>

namespace Reflexon2
{

namespace
{
Json::UInt64 versionToNumber(const unsigned short (&parts)[4])
{
    // parts[0] takes the low 16 bits and parts[3] the high 16 bits, so {1, 2, 3, 4} packs to
    // 0x0004000300020001.
    return Json::UInt64(parts[0]) | (Json::UInt64(parts[1]) << 16) | (Json::UInt64(parts[2]) << 32) |
        (Json::UInt64(parts[3]) << 48);
}

void numberToVersion(Json::UInt64 n, unsigned short (&parts)[4])
{
    // Inverse of versionToNumber: each shift brings the next 16 bits down, and the cast drops the
    // rest.
    for (int i = 0; i < 4; ++i)
        parts[i] = static_cast<unsigned short>(n >> (16 * i));
}

// Missing keys read as null, which the library converts to false, 0 or "".
const Json::Value& key(const Json::Value& value, const char* name)
{
    static const Json::Value null;
    // Arrays and null also count as non-objects, so a reader handed a missing sub-object fills its
    // fields with zeros instead of keeping earlier values.
    return value.isObject() && value.isMember(name) ? value[name] : null;
}

// One table serves both directions, so a name added here is written and read alike.
const struct
{
    ModeratorType type;
    const char* name;
} kModeratorNames[] = {
    {MODERATOR_UNKNOWN, "UNKNOWN"}, {MODERATOR_OSD, "OSD"}, {MODERATOR_WEB, "WEB"}, {MODERATOR_CLIENT, "CLIENT"}};
} // namespace

void VideoParamToJsonValue(const VideoParamType& param, Json::Value& value)
{
    // Only these five fields are written; bSecure and nonce travel as separate members, added by
    // the caller that needs them.
    value["usWidth"] = Json::Int(param.usWidth);
    value["usHeight"] = Json::Int(param.usHeight);
    value["VideoCodec"] = Json::Int(param.VideoCodec);
    value["ucFpsNum"] = Json::Int(param.ucFpsNum);
    value["ucFpsDen"] = Json::Int(param.ucFpsDen);
}

void JsonValueToVideoParam(const Json::Value& value, VideoParamType& param)
{
    // Values are read wide and narrowed by the cast, so a width of 70000 arrives as 4464.
    param.usWidth = static_cast<unsigned short>(key(value, "usWidth").asUInt());
    param.usHeight = static_cast<unsigned short>(key(value, "usHeight").asUInt());
    param.VideoCodec = static_cast<VIDEO_CODEC_FORMAT>(key(value, "VideoCodec").asInt());
    param.ucFpsNum = static_cast<unsigned char>(key(value, "ucFpsNum").asInt());
    param.ucFpsDen = static_cast<unsigned char>(key(value, "ucFpsDen").asInt());
}

void AudioParamToJsonValue(const AudioParamType& param, Json::Value& value)
{
    value["AudioCodec"] = Json::Int(param.AudioCodec);
    // The sample fields are written unsigned through a 32-bit cast.
    value["nSampleRate"] = Json::UInt(static_cast<uint32_t>(param.nSampleRate));
    value["nChannels"] = Json::UInt(static_cast<uint32_t>(param.nChannels));
    value["nBitsPerSample"] = Json::UInt(static_cast<uint32_t>(param.nBitsPerSample));
}

void JsonValueToAudioParam(const Json::Value& value, AudioParamType& param)
{
    param.AudioCodec = static_cast<AUDIO_CODEC_FORMAT>(key(value, "AudioCodec").asInt());
    param.nSampleRate = key(value, "nSampleRate").asUInt();
    param.nChannels = key(value, "nChannels").asUInt();
    param.nBitsPerSample = key(value, "nBitsPerSample").asUInt();
}

void ScreenParamToJsonValue(const ScreenParamType& param, Json::Value& value)
{
    value["bAudio"] = param.bAudio;
    value["bVideo"] = param.bVideo;
    // Each sub-object is built fresh and assigned whole, so members left over in the old
    // VideoParam or AudioParam are dropped.
    Json::Value video(Json::objectValue);
    VideoParamToJsonValue(param.VideoParam, video);
    value["VideoParam"] = video;
    Json::Value audio(Json::objectValue);
    AudioParamToJsonValue(param.AudioParam, audio);
    value["AudioParam"] = audio;
}

void JsonValueToScreenParam(const Json::Value& value, ScreenParamType& param)
{
    // Every field is overwritten: a null value gives false for bAudio and bVideo and zero video
    // and audio parameters.
    param.bAudio = key(value, "bAudio").asBool();
    param.bVideo = key(value, "bVideo").asBool();
    JsonValueToVideoParam(key(value, "VideoParam"), param.VideoParam);
    JsonValueToAudioParam(key(value, "AudioParam"), param.AudioParam);
}

void PointerParamToJsonValue(const PointerParamType& param, Json::Value& value)
{
    value["id"] = Json::Int(param.id);
    value["x"] = Json::Int(param.x);
    value["y"] = Json::Int(param.y);
}

void JsonValueToPointerParam(const Json::Value& value, PointerParamType& param)
{
    // id goes through asInt, x and y through asUInt, and each is then cut to its field's width.
    param.id = static_cast<unsigned char>(key(value, "id").asInt());
    param.x = static_cast<unsigned short>(key(value, "x").asUInt());
    param.y = static_cast<unsigned short>(key(value, "y").asUInt());
}

void CommonPropertyToJsonValue(const CommonProperty& property, Json::Value& value)
{
    value["EndpointType"] = property.EndpointType;
    value["ProtocolType"] = Json::Int(property.ProtocolType);
    value["ProtoVer"] = versionToNumber(property.ProtoVer);
    value["ProductID"] = Json::UInt(property.ProductID);
    value["VendorID"] = Json::UInt(property.VendorID);
    value["OSType"] = Json::Int(property.OSType);
    value["VendorName"] = property.VendorName;
    value["ProductVer"] = versionToNumber(property.ProductVer);
    value["OSName"] = property.OSName;
    value["SdkVer"] = versionToNumber(property.SdkVer);
    // Byte 0 of IpAddress becomes the lowest 8 bits and byte 3 the highest; the reader below
    // unpacks in the same order.
    value["IpAddress"] = Json::UInt(uint32_t(property.IpAddress[0]) | (uint32_t(property.IpAddress[1]) << 8) |
                                    (uint32_t(property.IpAddress[2]) << 16) | (uint32_t(property.IpAddress[3]) << 24));
    value["SupportedCiphers"] = Json::Int(static_cast<int32_t>(property.SupportedCiphers));
    // The cipher property travels as the number ToNumber gives and is rebuilt by
    // CipherProperty::FromNumber.
    value["ActiveCipherProp"] = Json::UInt(property.ActiveCipherProp.ToNumber());
}

void JsonValueToCommonProperty(const Json::Value& value, CommonProperty& property)
{
    property.EndpointType = key(value, "EndpointType").asInt();
    property.ProtocolType = static_cast<ProtocolTypeEnum>(key(value, "ProtocolType").asInt());
    // Versions are unpacked from the 64-bit form; an absent member gives 0, so all four parts
    // become 0.
    numberToVersion(key(value, "ProtoVer").asUInt64(), property.ProtoVer);
    property.ProductID = key(value, "ProductID").asUInt();
    property.VendorID = key(value, "VendorID").asUInt();
    property.OSType = static_cast<OSType>(key(value, "OSType").asInt());
    property.VendorName = key(value, "VendorName").asString();
    numberToVersion(key(value, "ProductVer").asUInt64(), property.ProductVer);
    property.OSName = key(value, "OSName").asString();
    numberToVersion(key(value, "SdkVer").asUInt64(), property.SdkVer);
    const uint32_t ip = key(value, "IpAddress").asUInt();
    // Unpacks in the writer's order: byte i takes bits 8*i to 8*i+7.
    for (int i = 0; i < 4; ++i)
        property.IpAddress[i] = static_cast<unsigned char>(ip >> (8 * i));
    property.SupportedCiphers = key(value, "SupportedCiphers").asUInt();
    property.ActiveCipherProp = CipherProperty::FromNumber(key(value, "ActiveCipherProp").asUInt());
}

void BaseStationPropertyToJsonValue(const BaseStationProperty& property, Json::Value& value)
{
    // Common members go into the same object, not a nested one, which is why the reader calls
    // JsonValueToCommonProperty on the whole value.
    CommonPropertyToJsonValue(property, value);
    value["WiFiSSID"] = property.WiFiSSID;
    value["HostName"] = property.HostName;
    value["ClientModeration"] = property.ClientModeration;
    value["RequestLoginCode"] = property.RequestLoginCode;
    value["LoginCodeLen"] = Json::Int(property.LoginCodeLen);
    value["LoginCodeAlph"] = property.LoginCodeAlph;
    value["ProductRange"] = property.ProductRange;
    value["ModelName"] = property.ModelName;
    value["CustomName"] = property.CustomName;
}

void JsonValueToBaseStationProperty(const Json::Value& value, BaseStationProperty& property)
{
    JsonValueToCommonProperty(value, property);
    property.WiFiSSID = key(value, "WiFiSSID").asString();
    property.HostName = key(value, "HostName").asString();
    property.ClientModeration = key(value, "ClientModeration").asBool();
    property.RequestLoginCode = key(value, "RequestLoginCode").asBool();
    property.LoginCodeLen = static_cast<unsigned short>(key(value, "LoginCodeLen").asUInt());
    property.LoginCodeAlph = key(value, "LoginCodeAlph").asBool();
    property.ProductRange = key(value, "ProductRange").asString();
    property.ModelName = key(value, "ModelName").asString();
    property.CustomName = key(value, "CustomName").asString();
}

void ClientPropertyToJsonValue(const ClientProperty& property, Json::Value& value)
{
    // Same flat layout as the base station: the common members first, then AppType and UserID.
    CommonPropertyToJsonValue(property, value);
    value["AppType"] = property.AppType;
    value["UserID"] = property.UserID;
}

void JsonValueToClientProperty(const Json::Value& value, ClientProperty& property)
{
    JsonValueToCommonProperty(value, property);
    property.AppType = key(value, "AppType").asInt();
    property.UserID = key(value, "UserID").asString();
}

void ModerationClientInfoToJsonValue(const ModerationClientInformation& info, Json::Value& value)
{
    value["nClientID"] = info.nClientID;
    value["strClientName"] = info.strClientName;
    value["OSType"] = info.OSType;
    value["AppType"] = info.AppType;
    value["ProtocolType"] = info.ProtocolType;
}

void JsonValueToModerationClientInfo(const Json::Value& value, ModerationClientInformation& info)
{
    info.nClientID = key(value, "nClientID").asInt();
    const Json::Value& name = key(value, "strClientName");
    // Unlike the other readers, these members are type-checked: a name that is not a string, or a
    // value isInt rejects, reads as empty or 0 instead of being converted.
    info.strClientName = name.isString() ? name.asString() : std::string();
    const Json::Value& os = key(value, "OSType");
    info.OSType = os.isInt() ? os.asInt() : 0;
    const Json::Value& app = key(value, "AppType");
    info.AppType = app.isInt() ? app.asInt() : 0;
    const Json::Value& protocol = key(value, "ProtocolType");
    info.ProtocolType = protocol.isInt() ? protocol.asInt() : 0;
}

void ModerationStreamStatusToJsonValue(const ModerationStreamStatus& status, Json::Value& value)
{
    value["nGlobalStreamID"] = status.nGlobalStreamID;
    value["nClientID"] = status.nClientID;
    value["StreamName"] = status.StreamName;
    value["nProjectionStatus"] = status.nProjectionStatus;
    value["nLayoutAction"] = status.nLayoutAction;
}

void JsonValueToModerationStreamStatus(const Json::Value& value, ModerationStreamStatus& status)
{
    status.nGlobalStreamID = key(value, "nGlobalStreamID").asInt();
    status.nClientID = key(value, "nClientID").asInt();
    status.StreamName = key(value, "StreamName").asString();
    status.nProjectionStatus = key(value, "nProjectionStatus").asInt();
    status.nLayoutAction = key(value, "nLayoutAction").asInt();
}

void ModerationStreamStatusMapToJsonValue(const std::map<int, ModerationStreamStatus>& map, Json::Value& value)
{
    // An existing array is appended to, not cleared; any other value is first replaced by an empty
    // array. Items follow ascending map key.
    if (!value.isArray())
        value = Json::Value(Json::arrayValue);
    for (const auto& entry : map) {
        Json::Value item(Json::objectValue);
        ModerationStreamStatusToJsonValue(entry.second, item);
        value.append(item);
    }
}

void JsonValueToModerationStreamStatusMap(const Json::Value& value, std::map<int, ModerationStreamStatus>& map)
{
    // A non-array value leaves the map untouched. Each item is merged into the entry named by its
    // own nGlobalStreamID, so a duplicate id ends with the last item, and entries absent from the
    // array stay.
    if (!value.isArray())
        return;
    for (const Json::Value& item : value)
        JsonValueToModerationStreamStatus(item, map[key(item, "nGlobalStreamID").asInt()]);
}

std::string moderationStateToString(ModerationState state)
{
    switch (state) {
    case MODERATION_DISABLED:
        return "DISABLED";
    case MODERATION_ENABLED:
        return "ENABLED";
    }
    // A state outside the two cases gives an empty string.
    return std::string();
}

ModerationState stringToModerationState(const std::string& text)
{
    // The match is exact and case-sensitive; any other text, including "enabled", gives
    // MODERATION_DISABLED.
    return text == "ENABLED" ? MODERATION_ENABLED : MODERATION_DISABLED;
}

std::string moderatorTypeToString(ModeratorType type)
{
    // Linear search of kModeratorNames; an unlisted type gives an empty string.
    for (const auto& entry : kModeratorNames)
        if (entry.type == type)
            return entry.name;
    return std::string();
}

ModeratorType stringToModeratorType(const std::string& text)
{
    // Exact, case-sensitive match; unmatched text gives MODERATOR_UNKNOWN, the same result as
    // "UNKNOWN".
    for (const auto& entry : kModeratorNames)
        if (text == entry.name)
            return entry.type;
    return MODERATOR_UNKNOWN;
}

} // namespace Reflexon2
