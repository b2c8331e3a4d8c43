#pragma once

#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/ClientProperty.h"
#include "common/reflexon2/CommonProperty.h"
#include "common/reflexon2/ModerationClientInformation.h"
#include "common/reflexon2/ModerationStreamStatus.h"
#include "common/reflexon2/PointerParamType.h"
#include "common/reflexon2/ScreenParamType.h"

#include <json/value.h>
#include <map>
#include <string>

// JSON forms of the SDK's property and parameter records. Writers add their
// keys to the given value (null becomes an object) and leave other keys
// alone; readers fill the record from the object, a missing key giving false,
// 0 or "". A key of a kind the library cannot convert throws its exception,
// which the JSON-RPC layer turns into an error reply.
namespace Reflexon2
{

void ScreenParamToJsonValue(const ScreenParamType& param, Json::Value& value);
void JsonValueToScreenParam(const Json::Value& value, ScreenParamType& param);
void VideoParamToJsonValue(const VideoParamType& param, Json::Value& value);
void JsonValueToVideoParam(const Json::Value& value, VideoParamType& param);
void AudioParamToJsonValue(const AudioParamType& param, Json::Value& value);
void JsonValueToAudioParam(const Json::Value& value, AudioParamType& param);
void PointerParamToJsonValue(const PointerParamType& param, Json::Value& value);
void JsonValueToPointerParam(const Json::Value& value, PointerParamType& param);
void CommonPropertyToJsonValue(const CommonProperty& property, Json::Value& value);
void JsonValueToCommonProperty(const Json::Value& value, CommonProperty& property);
void BaseStationPropertyToJsonValue(const BaseStationProperty& property, Json::Value& value);
void JsonValueToBaseStationProperty(const Json::Value& value, BaseStationProperty& property);
void ClientPropertyToJsonValue(const ClientProperty& property, Json::Value& value);
void JsonValueToClientProperty(const Json::Value& value, ClientProperty& property);
void ModerationClientInfoToJsonValue(const ModerationClientInformation& info, Json::Value& value);
void JsonValueToModerationClientInfo(const Json::Value& value, ModerationClientInformation& info);
void ModerationStreamStatusToJsonValue(const ModerationStreamStatus& status, Json::Value& value);
void JsonValueToModerationStreamStatus(const Json::Value& value, ModerationStreamStatus& status);
void ModerationStreamStatusMapToJsonValue(const std::map<int, ModerationStreamStatus>& map, Json::Value& value);
void JsonValueToModerationStreamStatusMap(const Json::Value& value, std::map<int, ModerationStreamStatus>& map);
std::string moderationStateToString(ModerationState state);
ModerationState stringToModerationState(const std::string& text);
std::string moderatorTypeToString(ModeratorType type);
ModeratorType stringToModeratorType(const std::string& text);

} // namespace Reflexon2
