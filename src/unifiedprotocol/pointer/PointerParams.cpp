/*
 * Converts pointer target types to and from their wire texts, and defines the method and field
 * names both pointer roles put on the wire.
 */
#include "unifiedprotocol/pointer/PointerParams.h"

namespace unifiedprotocol
{

namespace
{
// Indexed by enum value, so the order must stay FULL, DISPLAY, SHARED_SOURCE_ID.
const char* const kTargetTypes[] = {"full", "display", "sharedSourceID"};
}

std::string targetTypeToString(PointerTargetType type)
{
    // Out-of-range values, such as a cast 5, give an empty string instead of reading past the
    // table.
    if (type < FULL || type > SHARED_SOURCE_ID)
        return std::string();
    return kTargetTypes[type];
}

PointerTargetType stringToTargetType(const std::string& text)
{
    for (int i = FULL; i <= SHARED_SOURCE_ID; ++i)
        if (text == kTargetTypes[i])
            return static_cast<PointerTargetType>(i);
    // Any other text, including case variants such as "Full", falls back to FULL.
    return FULL;
}

const std::string PointerWire::POINTER_START_POINTER_METHOD = "pointer.startPointer";
const std::string PointerWire::START_POINTER_TARGETTYPE = "targetType";
const std::string PointerWire::START_POINTER_TARGETID = "targetID";
// Same text as POINTER_NOTIF_POINTER_ID, so requests, replies and notifications all name the
// pointer "pointerID".
const std::string PointerWire::POINTER_ID = "pointerID";
const std::string PointerWire::POINTER_STOP_POINTER_METHOD = "pointer.stopPointer";
const std::string PointerWire::POINTER_NOTIFICATION_METHOD = "pointer.pointerNotification";
const std::string PointerWire::POINTER_NOTIF_POINTER_ID = "pointerID";
const std::string PointerWire::POINTER_NOTIF_X = "x";
const std::string PointerWire::POINTER_NOTIF_Y = "y";
const std::string PointerWire::POINTER_NOTIF_VISIBLE = "visible";
const std::string PointerWire::POINTER_NOTIF_HANDLE = "handle";
const std::string PointerWire::POINTER_NOTIF_CONTAINS_CURSOR_DESCRIPTION = "containsCursorDescription";
const std::string PointerWire::POINTER_NOTIF_HOTSPOTX = "hotSpotX";
const std::string PointerWire::POINTER_NOTIF_HOTSPOTY = "hotSpotY";
const std::string PointerWire::POINTER_NOTIF_SIZE_COLOR_COMPONENT = "sizeColorComponent";
const std::string PointerWire::POINTER_NOTIF_SIZE_AND_COMPONENT = "sizeANDComponent";
const std::string PointerWire::POINTER_NOTIF_SIZE_XOR_COMPONENT = "sizeXORComponent";
const std::string PointerWire::POINTER_NOTIF_SHOW_SHADOW = "showShadow";
const std::string PointerWire::POINTER_REMOVED_NOTIF_METHOD = "pointer.pointerRemovedNotification";
const std::string PointerWire::POINTER_REMOVED_NOTIF_SHARED_SOURCE_ID = "sharedsourcesID";
const std::string PointerWire::POINTER_REMOVED_NOTIF_REASON = "reason";

} // namespace unifiedprotocol
