/*
 * Converts the moderation action and state enums to and from their wire text, and defines the
 * JSON-RPC method names and parameter keys declared in ModerationWire. The to-string functions
 * index fixed tables by enum value, so each table's order must follow its enum's numbering. The
 * from-string functions compare against the same tables, so both directions use identical
 * spelling.
 */
#include "unifiedprotocol/moderation/ModerationParams.h"

namespace unifiedprotocol
{

namespace
{
// Fixed tables: built by the compiler, never filled at run time.
const char* const kActions[] = {"INVALID", "SHARE", "UNSHARE", "DISCONNECT"};
// Index 0 is MODERATION_ENABLED and index 1 is MODERATION_DISABLED; reordering these strings would
// swap the meaning of each state on the wire.
const char* const kStates[] = {"ENABLED", "DISABLED"};
} // namespace

std::string actionToString(const ACTION& action)
{
    // The range check stops out-of-range values from reading past the four-entry table. For
    // example, the integer 7 cast to ACTION returns an empty string.
    if (action < ACTION_INVALID || action > ACTION_DISCONNECT)
        return std::string();
    return kActions[action];
}

ACTION stringToAction(const std::string& text)
{
    // Starting at ACTION_SHARE skips the INVALID entry. A match needs whole-string equality, so
    // "share" in lower case matches nothing.
    for (int i = ACTION_SHARE; i <= ACTION_DISCONNECT; ++i)
        if (text == kActions[i])
            return static_cast<ACTION>(i);
    return ACTION_INVALID;
}

std::string moderationStateToString(const ModerationState& state)
{
    if (state < MODERATION_ENABLED || state > MODERATION_DISABLED)
        return std::string();
    return kStates[state];
}

ModerationState stringToModerationState(const std::string& text)
{
    // Only an exact "ENABLED" enables. This agrees with ModerationStateNotificationParams, whose
    // default is also MODERATION_DISABLED.
    return text == kStates[MODERATION_ENABLED] ? MODERATION_ENABLED : MODERATION_DISABLED;
}

const std::string ModerationWire::MODERATION_START_MODERATION_METHOD = "moderation.startModeration";
const std::string ModerationWire::MODERATION_STOP_MODERATION_METHOD = "moderation.stopModeration";
const std::string ModerationWire::MODERATION_ADD_SOURCE_TO_DISPLAY_METHOD = "moderation.addSourceToDisplay";
const std::string ModerationWire::MODERATION_REMOVE_SOURCE_FROM_DISPLAY_METHOD = "moderation.removeSourceFromDisplay";
const std::string ModerationWire::MODERATION_REGISTER_SOURCES_FOR_THUMBNAILS_METHOD =
    "moderation.registerSourcesForThumbnails";
const std::string ModerationWire::MODERATION_UNREGISTER_SOURCES_FOR_THUMBNAILS_METHOD =
    "moderation.unregisterSourcesForThumbnails";
const std::string ModerationWire::MODERATION_DISPLAY_NOTIFICATION_METHOD = "moderation.displayNotification";
const std::string ModerationWire::MODERATION_SOURCES_NOTIFICATION_METHOD = "moderation.sourcesNotification";
const std::string ModerationWire::MODERATION_STATE_NOTIFICATION_METHOD = "moderation.moderationStateNotification";
const std::string ModerationWire::MODERATION_WALLPAPER_NOTIFICATION_METHOD = "moderation.wallpaperNotification";
const std::string ModerationWire::MODERATION_SEND_THUMBNAIL_METHOD = "moderation.sendThumbnail";
const std::string ModerationWire::MODERATION_ID = "moderationID";
const std::string ModerationWire::MODERATION_SOURCE_ID = "moderationSourceID";
const std::string ModerationWire::DISPLAY_ID = "displayID";
const std::string ModerationWire::POSITION_X = "positionX";
const std::string ModerationWire::POSITION_Y = "positionY";
const std::string ModerationWire::FULLSCREEN = "fullscreen";
const std::string ModerationWire::SOURCES = "sources";
const std::string ModerationWire::HOR_RESOLUTION = "horResolution";
const std::string ModerationWire::VER_RESOLUTION = "verResolution";
const std::string ModerationWire::TIME_INTERVAL = "timeInterval";
const std::string ModerationWire::MIME_TYPE = "mimeType";
const std::string ModerationWire::DISPLAYS = "displays";
const std::string ModerationWire::NAME = "name";
const std::string ModerationWire::WIDTH = "width";
const std::string ModerationWire::HEIGHT = "height";
const std::string ModerationWire::ANIMATION_TIME = "animationTime";
const std::string ModerationWire::ANIMATION_TYPE = "animationType";
const std::string ModerationWire::ACTION_KEY = "action";
const std::string ModerationWire::MODERATION_STATE = "moderationState";
// Out-of-class definition of the constant initialised in the class. It gives the constant storage,
// so it can be bound to a reference or have its address taken, and it takes no second initializer.
const std::uint32_t ModerationWire::MAX_IMAGE_SIZE;

} // namespace unifiedprotocol
