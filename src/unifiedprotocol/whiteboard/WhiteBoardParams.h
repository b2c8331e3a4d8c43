/*
 * Plain records for the whiteboard request, its reply and its two notifications, plus the wire
 * names both roles inherit from WhiteBoardWire.
 */
#pragma once

#include "common/unifiedprotocol/ReplyMessage.h"

#include <string>

namespace unifiedprotocol
{

struct StartSendingFileParams
{
    // Must be non-empty before startSendingFile sends it; the receiving side also needs it to be a
    // JSON string.
    std::string fileID;
};

struct StartSendingFileReplyParams : ReplyMessage
{
    // The resource under which the receiver delivers the file.
    std::string resourceID;
};

struct FileAvailableNotificationParams
{
    // Required on both sides; title and description may be empty.
    std::string fileID;
    std::string fileTitle;
    std::string fileDescription;
};

struct FileRemovedNotificationParams
{
    std::string fileID;
    // Optional: the sender writes an empty string when it is empty, and the reader leaves it empty
    // when missing.
    std::string reason;
};

// Wire names shared by both roles.
struct WhiteBoardWire
{
    static const std::string START_SENDING_FILE_METHOD;
    static const std::string FILE_ID;
    static const std::string RESOURCE_ID;
    static const std::string FILE_AVAILABLE_NOTIFICATION_METHOD;
    static const std::string FILE_AVAILABLE_NOTIF_FILE_ID;
    static const std::string FILE_AVAILABLE_NOTIF_FILE_TITLE;
    static const std::string FILE_AVAILABLE_NOTIF_FILE_DESCRIPTION;
    static const std::string FILE_REMOVED_NOTIFICATION_METHOD;
    static const std::string FILE_REMOVED_NOTIF_FILE_ID;
    static const std::string FILE_REMOVED_NOTIF_REASON;
};

} // namespace unifiedprotocol
