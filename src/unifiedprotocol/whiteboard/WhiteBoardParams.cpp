/*
 * Defines the method and member names that both whiteboard roles put on the wire.
 */
#include "unifiedprotocol/whiteboard/WhiteBoardParams.h"

namespace unifiedprotocol
{

const std::string WhiteBoardWire::START_SENDING_FILE_METHOD = "whiteboard.startSendingFile";
// FILE_ID and the two notifications' file-id constants hold the same text but are separate, so the
// request's key can change without touching either notification's.
const std::string WhiteBoardWire::FILE_ID = "fileID";
const std::string WhiteBoardWire::RESOURCE_ID = "resourceID";
const std::string WhiteBoardWire::FILE_AVAILABLE_NOTIFICATION_METHOD = "whiteboard.fileAvailableNotification";
const std::string WhiteBoardWire::FILE_AVAILABLE_NOTIF_FILE_ID = "fileID";
const std::string WhiteBoardWire::FILE_AVAILABLE_NOTIF_FILE_TITLE = "fileTitle";
const std::string WhiteBoardWire::FILE_AVAILABLE_NOTIF_FILE_DESCRIPTION = "fileDescription";
const std::string WhiteBoardWire::FILE_REMOVED_NOTIFICATION_METHOD = "whiteboard.fileRemovedNotification";
const std::string WhiteBoardWire::FILE_REMOVED_NOTIF_FILE_ID = "fileID";
const std::string WhiteBoardWire::FILE_REMOVED_NOTIF_REASON = "reason";

} // namespace unifiedprotocol
