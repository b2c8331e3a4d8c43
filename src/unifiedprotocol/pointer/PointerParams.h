#pragma once

#include "common/unifiedprotocol/ReplyMessage.h"

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

// What a remote pointer is shown on.
enum PointerTargetType : std::int32_t {
    FULL = 0,
    DISPLAY = 1,
    SHARED_SOURCE_ID = 2,
};

// "full", "display", "sharedSourceID"; empty for any other value.
std::string targetTypeToString(PointerTargetType type);
// Exact match of the three texts; anything else is FULL.
PointerTargetType stringToTargetType(const std::string& text);

struct StartPointerParams
{
    PointerTargetType targetType = FULL;
    std::string targetID;
};

struct StartPointerReplyParams : ReplyMessage
{
    std::string pointerID;
};

// Position and visibility; both roles keep one per live pointer as the last state.
struct PointerCoordinatesParams
{
    std::string pointerID;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool visible = true;
};

// A pointer update naming a cursor shape, optionally with its description. The
// three components never own their bytes: on the sending side they are the
// caller's buffers, on the receiving side they point into the received frame
// and are valid only during the listener call.
struct PointerNotificationParams
{
    bool containsCursorDescription = false;
    std::uint32_t handle = 0;
    bool showShadow = true;
    std::int32_t hotSpotX = 0;
    std::int32_t hotSpotY = 0;
    std::uint32_t sizeColorComponent = 0;
    std::uint32_t sizeANDComponent = 0;
    std::uint32_t sizeXORComponent = 0;
    const char* colorComponent = nullptr;
    const char* andComponent = nullptr;
    const char* xorComponent = nullptr;
    std::string pointerID;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool visible = true;
};

struct PointerRemovedNotificationParams
{
    std::string pointerID;
    std::string sharedSourceID;
    std::string reason = "Server removed this pointer operation.";
};

// Wire names shared by both roles.
struct PointerWire
{
    static const std::string POINTER_START_POINTER_METHOD;
    static const std::string START_POINTER_TARGETTYPE;
    static const std::string START_POINTER_TARGETID;
    static const std::string POINTER_ID;
    static const std::string POINTER_STOP_POINTER_METHOD;
    static const std::string POINTER_NOTIFICATION_METHOD;
    static const std::string POINTER_NOTIF_POINTER_ID;
    static const std::string POINTER_NOTIF_X;
    static const std::string POINTER_NOTIF_Y;
    static const std::string POINTER_NOTIF_VISIBLE;
    static const std::string POINTER_NOTIF_HANDLE;
    static const std::string POINTER_NOTIF_CONTAINS_CURSOR_DESCRIPTION;
    static const std::string POINTER_NOTIF_HOTSPOTX;
    static const std::string POINTER_NOTIF_HOTSPOTY;
    static const std::string POINTER_NOTIF_SIZE_COLOR_COMPONENT;
    static const std::string POINTER_NOTIF_SIZE_AND_COMPONENT;
    static const std::string POINTER_NOTIF_SIZE_XOR_COMPONENT;
    static const std::string POINTER_NOTIF_SHOW_SHADOW;
    static const std::string POINTER_REMOVED_NOTIF_METHOD;
    static const std::string POINTER_REMOVED_NOTIF_SHARED_SOURCE_ID;
    static const std::string POINTER_REMOVED_NOTIF_REASON;
};

} // namespace unifiedprotocol
