#pragma once

// Helpers shared by the files of ClientBaseUPC (session, calls to the peer,
// methods served); not part of its interface.
#include "common/Base64.h"
#include "common/reflexon2/ScreenParamType.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "mirroring/PropertyJson.h"

#include <json/value.h>

#include <cstring>
#include <string>

namespace Reflexon2
{
namespace upc
{

constexpr unsigned char kCodeForward = 0xC0;
constexpr int kNoDataSleepMs = 30;
constexpr int kReplyPollMs = 2;
// The request dispatcher is woken by each request and by the close; this
// only bounds its sleep.
constexpr int kQueueIdleMs = 1000;
constexpr unsigned long kRequestTimeoutMs = 10000;
constexpr int kInvalidParams = -32602;
// Requests and notifications waiting for the dispatcher; a peer that sends
// faster than its requests are handled loses the newest beyond this.
constexpr size_t kMaxQueued = 1024;

inline bool IsIntId(const unifiedprotocol::JsonRpcID& id)
{
    return id.getType() == unifiedprotocol::JsonRpcID::ID_INT;
}

// The error message without the " [file:line]" place: the peer gets the
// table text only.
inline std::string WithoutPlace(const std::string& message)
{
    const size_t place = message.rfind(" [");
    return place == std::string::npos ? message : message.substr(0, place);
}

inline bool IsEmptyResult(const Json::Value& v)
{
    return v.isNull() || ((v.isObject() || v.isArray()) && v.empty());
}

// Default stream parameters before the peer's "ScreenParam" is read in.
inline ScreenParamType DefaultScreenParam()
{
    ScreenParamType p;
    p.bAudio = true;
    p.bVideo = true;
    p.VideoParam = VideoParamType(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    p.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
    return p;
}

// Reads an object member; anything that is not an object counts as absent.
inline const Json::Value& Member(const Json::Value& object, const char* key)
{
    static const Json::Value null;
    if (!object.isObject())
        return null;
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found ? *found : null;
}

// The peer's "ScreenParam" over the defaults.
inline ScreenParamType ScreenParamOf(const Json::Value& params)
{
    ScreenParamType p = DefaultScreenParam();
    JsonValueToScreenParam(Member(params, "ScreenParam"), p);
    return p;
}

// "bSecure" and "nonce" into the video parameters. The nonce is the first
// 8 bytes of what "nonce" decodes to; false when it decodes to fewer.
inline bool ReadSecure(const Json::Value& params, VideoParamType& video)
{
    video.bSecure = Member(params, "bSecure").asBool();
    const Json::Value& nonce = Member(params, "nonce");
    if (nonce.isNull())
        return true;
    const std::string bytes = base64_decode(nonce.asString());
    if (bytes.size() < sizeof video.nonce)
        return false;
    std::memcpy(video.nonce, bytes.data(), sizeof video.nonce);
    return true;
}

inline std::string NonceText(const VideoParamType& video)
{
    return base64_encode(video.nonce, sizeof video.nonce);
}

} // namespace upc
} // namespace Reflexon2
