/*
 * Each compositor message is read into or written from one of these records, and the reply records
 * extend ReplyMessage. Each in-class default is what a field holds until a parser or caller sets
 * it, which for several outgoing fields is also what gets sent.
 */
#pragma once

#include "common/unifiedprotocol/MimeTypes.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/compositor/CompositorTypes.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Parameters and results of the compositor messages, shared by the client and
// the server role. Plain records, copied by value.
namespace unifiedprotocol
{

struct ShareSourceParams
{
    std::string sourceID;
    // Default layout auto, written as "auto" by the types table.
    LayoutOption layoutOption = LAYOUT_AUTO;
};

// The 1.0 share result; the 1.1 server answers with ShareSourceReplyV1_1 instead, which adds the
// source's state.
struct ShareSourceReply : ReplyMessage
{
    std::string sharedSourceID;
};

struct UnshareSourceParams
{
    std::string sharedSourceID;
};

// The sender fills either sharedSourceID or sourceID; zero sizes and paddings
// are left out of the message.
struct SetupSourceParams
{
    std::string sourceID;
    std::string sharedSourceID;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t horPadding = 0;
    std::uint32_t verPadding = 0;
    // Starts as INVALID, the value stringToEncryptionType also gives for any unknown text.
    EncryptionType encryptionType = ENCRYPTION_INVALID;
};

struct SetupSourceReply : ReplyMessage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t horPadding = 0;
    std::uint32_t verPadding = 0;
};

struct SourceParams
{
    std::string id;
    std::string name;
    // Defaults describe a primary, interactive slide show source at 1920 by 1080 until set.
    SourceType type = SOURCE_TYPE_SLIDE_SHOW;
    bool primary = true;
    bool interactive = true;
    std::uint32_t horResolution = 1920;
    std::uint32_t verResolution = 1080;
};

struct ReplaceSourceParams
{
    std::string sourceID;
    std::string sharedSourceID;
};

struct ShowResourceParams
{
    std::string sourceID;
    std::string resourceID;
    TransitionType transition = TRANSITION_AUTO;
};

struct RequestSourceParams
{
    std::string sourceID;
};

struct RequestSetupSourceParams
{
    std::string sharedSourceID;
};

// The two keys are media secrets: never log them.
struct EncryptionTypeParams
{
    EncryptionType type = ENCRYPTION_INVALID;
    std::string encryptionKey;
    std::string authenticationKey;
};

struct DisplaySourcesParams
{
    std::string sharedSourceID;
    std::string sourceID;
    std::string producer;
    std::int32_t positionX = 0;
    std::int32_t positionY = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct DisplaysParams
{
    std::string displayID;
    std::string name;
    std::int32_t positionX = 0;
    std::int32_t positionY = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<DisplaySourcesParams> sources;
};

struct ReceiverCapabilityParams
{
    // Port a capability record carries until one is set.
    static constexpr std::uint16_t DEFAULT_MEDIA_PORT = 6545;

    bool canPlayAudio = false;
    bool canReplaceSource = false;
    bool canRotateSource = false;
    std::uint32_t maximumFPS = 0;
    std::uint16_t mediaPort = DEFAULT_MEDIA_PORT;
    // std::set keeps each type, layout and transition once, in enum order, so repeats collapse.
    std::set<SourceType> sourceTypes;
    std::set<LayoutOption> layoutOptions;
    std::set<TransitionType> transitions;
    std::vector<DisplaysParams> displays;
    std::vector<EncryptionTypeParams> encryptionTypes;
};

struct SourcesUnsharedNotificationParams
{
    // A set, so a shared ID listed twice is kept once.
    std::set<std::string> sharedSourcesID;
    std::string reason;
};

// --- added by version 1.1 ---

struct ShareSourceReplyV1_1 : ReplyMessage
{
    std::string sharedSourceID;
    // Sent by methodReply as text; the default CONNECTED becomes "connected".
    SourceState sourceState = SOURCE_STATE_CONNECTED;
};

struct SourceLayoutNotificationParams
{
    std::string sharedSourceID;
    // Written as layout text by updateSharedSourceLayout, for example LAYOUT_FULL as "full".
    LayoutOption sharedLayout = LAYOUT_AUTO;
};

struct SourceStateNotificationParams
{
    std::string sourceID;
    SourceState sourceState = SOURCE_STATE_CONNECTED;
};

struct RegisterSourceForThumbnailParams
{
    std::string sourceID;
    // registerSourceForThumbnails sends these fields as they stand, so an untouched record asks
    // for 500 by 500 with a timeInterval of 500 and a JPG MIME type.
    std::uint32_t horResolution = 500;
    std::uint32_t verResolution = 500;
    std::uint32_t timeInterval = 500;
    MimeTypes mimeType = MIME_IMAGE_JPG;
};

struct UnRegisterSourceForThumbnailParams
{
    std::string sourceID;
};

// The image travels as the message's binary part.
struct ThumbnailNotificationParams
{
    std::string sourceID;
    // handleThumbnailNotification starts from these defaults before reading the message's values
    // over them.
    std::uint32_t horResolution = 500;
    std::uint32_t verResolution = 500;
    MimeTypes mimeType = MIME_IMAGE_JPG;
};

} // namespace unifiedprotocol
