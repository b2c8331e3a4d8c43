/*
 * Declares the parameter records and wire names of the moderation protocol. These are request and
 * reply records, most of which derive from ReplyMessage and carry its reply fields; notification
 * payloads; and the ModerationWire table of method names, JSON keys and the image size limit.
 * Display notifications nest: DisplayNotificationsParams holds displays, and each display holds
 * the sources shown on it. The text forms of ACTION and ModerationState come from the conversion
 * functions defined beside the wire names.
 */
#pragma once

#include "common/unifiedprotocol/MimeTypes.h"
#include "common/unifiedprotocol/ReplyMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace unifiedprotocol
{

// What happened to a source, in a sources notification.
enum ACTION : std::int32_t {
    // These values index the text table in ModerationParams.cpp. A new action must be added there
    // at the same position, and the range check in actionToString widened to match.
    ACTION_INVALID = 0,
    ACTION_SHARE = 1,
    ACTION_UNSHARE = 2,
    ACTION_DISCONNECT = 3,
};

// Whether moderation is active on the receiver; 0 is enabled.
enum ModerationState : std::int32_t {
    // These values are used directly as indexes into the state text table.
    MODERATION_ENABLED = 0,
    MODERATION_DISABLED = 1,
};

// "INVALID", "SHARE", "UNSHARE", "DISCONNECT"; empty outside 0..3.
std::string actionToString(const ACTION& action);
// Exact match; any other text, "INVALID" included, is ACTION_INVALID.
ACTION stringToAction(const std::string& text);
// "ENABLED" or "DISABLED"; empty for any other value.
std::string moderationStateToString(const ModerationState& state);
// "ENABLED" gives 0; any other text gives 1 (disabled).
ModerationState stringToModerationState(const std::string& text);

struct StartModerationReplyParams : ReplyMessage
{
    std::string moderationID;
};

struct AddSourceToDisplayParams : ReplyMessage
{
    std::string moderationSourceID;
    std::string displayID;
    // Position is integral here, whereas SourceObjectsParams uses double for its position.
    std::int32_t positionX = 0;
    std::int32_t positionY = 0;
    bool fullscreen = false;
};

struct RemoveSourceFromDisplayParams : ReplyMessage
{
    std::string moderationSourceID;
    std::string displayID;
};

struct RegisterSourcesForThumbnailsObjectParams : ReplyMessage
{
    std::string moderationSourceID;
    // The defaults request a 320 by 180 thumbnail, a timeInterval of 500 and JPEG. Each entry in
    // RegisterSourcesForThumbnailsParams carries its own copy, so sources can differ.
    std::int32_t horResolution = 320;
    std::int32_t verResolution = 180;
    std::int32_t timeInterval = 500;
    MimeTypes mimeType = MIME_IMAGE_JPG;
};

struct RegisterSourcesForThumbnailsParams : ReplyMessage
{
    // One entry per source to register; each entry keeps its own resolution, interval and MIME
    // type.
    std::vector<RegisterSourcesForThumbnailsObjectParams> sources;
};

struct UnregisterSourcesForThumbnailsObjectParams : ReplyMessage
{
    std::string moderationSourceID;
};

struct UnregisterSourcesForThumbnailsParams : ReplyMessage
{
    // Only source IDs are needed to unregister.
    std::vector<UnregisterSourcesForThumbnailsObjectParams> sources;
};

// One source on a display; its geometry is fractional.
struct SourceObjectsParams : ReplyMessage
{
    std::string moderationSourceID;
    double positionX = 0;
    double positionY = 0;
    double width = 0;
    double height = 0;
    // Animation time defaults to 500; animationType stays empty unless it is filled.
    std::int32_t animationTime = 500;
    std::string animationType;
};

// One receiver display; its geometry is integral.
struct DisplayObjectsParams : ReplyMessage
{
    std::string displayID;
    std::string name;
    std::int32_t positionX = 0;
    std::int32_t positionY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Sources placed on this display.
    std::vector<SourceObjectsParams> sources;
};

struct DisplayNotificationsParams : ReplyMessage
{
    std::vector<DisplayObjectsParams> displays;
};

struct SourcesNotificationParams
{
    std::string moderationSourceID;
    std::string name;
    // stringToAction returns ACTION_INVALID for unknown text, which is the same value as this
    // default.
    ACTION action = ACTION_INVALID;
};

struct ModerationStateNotificationParams
{
    // Defaults to disabled, the same value stringToModerationState gives for unrecognised text.
    ModerationState moderationState = MODERATION_DISABLED;
};

struct ModerationSendThumbnailParams
{
    std::string moderationSourceID;
    // These resolutions are unsigned, unlike the signed resolutions of the thumbnail registration
    // record; they default to 500 by 500.
    std::uint32_t horResolution = 500;
    std::uint32_t verResolution = 500;
    MimeTypes mimeType = MIME_IMAGE_JPG;
};

struct WallpaperNotificationParams
{
    std::string displayID;
    // The default wallpaper request is 1280 by 720 in JPEG.
    std::uint32_t horResolution = 1280;
    std::uint32_t verResolution = 720;
    MimeTypes mimeType = MIME_IMAGE_JPG;
};

// Wire names shared by both roles.
struct ModerationWire
{
    // Method names. The definitions in ModerationParams.cpp hold the strings sent on the wire,
    // each prefixed with "moderation.".
    static const std::string MODERATION_START_MODERATION_METHOD;
    static const std::string MODERATION_STOP_MODERATION_METHOD;
    static const std::string MODERATION_ADD_SOURCE_TO_DISPLAY_METHOD;
    static const std::string MODERATION_REMOVE_SOURCE_FROM_DISPLAY_METHOD;
    static const std::string MODERATION_REGISTER_SOURCES_FOR_THUMBNAILS_METHOD;
    static const std::string MODERATION_UNREGISTER_SOURCES_FOR_THUMBNAILS_METHOD;
    static const std::string MODERATION_DISPLAY_NOTIFICATION_METHOD;
    static const std::string MODERATION_SOURCES_NOTIFICATION_METHOD;
    static const std::string MODERATION_STATE_NOTIFICATION_METHOD;
    static const std::string MODERATION_WALLPAPER_NOTIFICATION_METHOD;
    static const std::string MODERATION_SEND_THUMBNAIL_METHOD;
    // JSON keys used inside the params objects of those methods.
    static const std::string MODERATION_ID;
    static const std::string MODERATION_SOURCE_ID;
    static const std::string DISPLAY_ID;
    static const std::string POSITION_X;
    static const std::string POSITION_Y;
    static const std::string FULLSCREEN;
    static const std::string SOURCES;
    static const std::string HOR_RESOLUTION;
    static const std::string VER_RESOLUTION;
    static const std::string TIME_INTERVAL;
    static const std::string MIME_TYPE;
    static const std::string DISPLAYS;
    static const std::string NAME;
    static const std::string WIDTH;
    static const std::string HEIGHT;
    static const std::string ANIMATION_TIME;
    static const std::string ANIMATION_TYPE;
    static const std::string ACTION_KEY;
    static const std::string MODERATION_STATE;
    // Images of thumbnails and wallpapers: 1 byte to 5 MiB.
    static const std::uint32_t MAX_IMAGE_SIZE = 5242880;
};

} // namespace unifiedprotocol
