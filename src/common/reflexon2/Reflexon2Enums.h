#pragma once

#include "common/VideoFrameTypes.h"

// Numbering shared by every layer of the Reflexon2 SDK; codecs and frame
// types come from the common layer. The values travel on the wire and in
// JSON, so they are fixed.
namespace Reflexon2
{

enum ProtocolTypeEnum : int {
    PROTOCOL_AUTO = 0,
    PROTOCOL_LEGACY = 10,
    PROTOCOL_UNIFIED = 20,
    PROTOCOL_NATIVE = 30,
};

// Endpoint operating systems; the SDK's own endpoint is 60.
enum OSType : int {
    OS_UNKNOWN = 0,
    OS_SENDER = 60,
};

enum StreamGenderTypeEnum : int {
    STREAM_GENDER_SEND = 1,
    STREAM_GENDER_RECV = 2,
    STREAM_GENDER_NONE = 200,
};

enum LayoutActionTypeEnum : int {
    LAYOUT_TOP_LEFT = 1,
    LAYOUT_TOP_RIGHT = 2,
    LAYOUT_BOTTOM_LEFT = 3,
    LAYOUT_BOTTOM_RIGHT = 4,
    LAYOUT_AUTO = 128,
    LAYOUT_FULL_SCREEN = 512,
    LAYOUT_ZOOM_IN = 1280,
    LAYOUT_ZOOM_OUT = 1281,
};

enum TouchStateEnum : int {
    TOUCH_BEGIN = 0,
    TOUCH_MOVE = 1,
    TOUCH_END = 2,
};

enum KeybordStateEnum : int {
    KEY_PRESSED = 0,
    KEY_RELEASED = 1,
};

enum MessageLevelEnum : int {};

enum PresentLevelTypeEnum : int {};

enum ModerationState : int {
    MODERATION_DISABLED = 0,
    MODERATION_ENABLED = 1,
};

enum ModeratorType : int {
    MODERATOR_UNKNOWN = 0,
    MODERATOR_OSD = 10,
    MODERATOR_WEB = 20,
    MODERATOR_CLIENT = 30,
};

// What happened to a source shown on a unified-protocol receiver's display.
enum SourceAction : int {
    SOURCE_ACTION_INVALID = 0,
    SOURCE_ACTION_SHARE = 1,
    SOURCE_ACTION_UNSHARE = 2,
    SOURCE_ACTION_DISCONNECT = 3,
};

} // namespace Reflexon2
