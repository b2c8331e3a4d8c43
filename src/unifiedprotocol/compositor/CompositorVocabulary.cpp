/*
 * Defines the wire texts of the compositor protocol: method names, each prefixed "compositor.",
 * and the JSON member keys of their params and results, for the 1.0 vocabulary and the keys
 * version 1.1 adds. Dispatch compares incoming method names to these strings exactly, and messages
 * are built and read with these keys, so changing a text changes the protocol itself. Several
 * constants share one text, either because the same key appears in different messages or in nested
 * objects of one message.
 */
#include "unifiedprotocol/compositor/CompositorVocabulary.h"

namespace unifiedprotocol
{

// The 1.1 handleRequest compares against SHARESOURCE_METHOD and passes every other request method
// to the 1.0 handler.
const std::string CompositorVocabulary::SHARESOURCE_METHOD = "compositor.shareSource";
const std::string CompositorVocabulary::UNSHARESOURCE_METHOD = "compositor.unshareSource";
const std::string CompositorVocabulary::SETUP_SOURCE_METHOD = "compositor.setupSource";
const std::string CompositorVocabulary::REPLACESOURCE_METHOD = "compositor.replaceSource";
const std::string CompositorVocabulary::SHOWRESOURCE_METHOD = "compositor.showResource";
// Sender and receiver notifications are notification names, not requests; the 1.1 server handles
// the sender one.
const std::string CompositorVocabulary::SENDER_NOTIFICATION_METHOD = "compositor.senderNotification";
const std::string CompositorVocabulary::RECEIVER_NOTIFICATION_METHOD = "compositor.receiverNotification";
const std::string CompositorVocabulary::SOURCES_UNSHARED_NOTIFICATION_METHOD = "compositor.sourcesUnsharedNotification";
const std::string CompositorVocabulary::REQUESTSOURCE_METHOD = "compositor.requestSource";
const std::string CompositorVocabulary::REQUESTSETUP_SOURCE_METHOD = "compositor.requestSetupSource";
// "sourceID" is reused by several 1.1 constants below for the thumbnail and state messages.
const std::string CompositorVocabulary::SOURCE_ID = "sourceID";
const std::string CompositorVocabulary::SHARED_SOURCE_ID = "sharedSourceID";
// The result key of a 1.1 share is "sourceState", the same text as the state notification's key.
const std::string CompositorVocabulary::SHARED_SOURCE_STATE = "sourceState";
const std::string CompositorVocabulary::SHARESOURCE_LAYOUT_OPTION = "layoutOption";
const std::string CompositorVocabulary::RESOURCE_ID = "resourceID";
const std::string CompositorVocabulary::SHOWRESOURCE_TRANSITION = "transition";
const std::string CompositorVocabulary::SETUPSOURCE_WIDTH = "width";
const std::string CompositorVocabulary::SETUPSOURCE_HEIGHT = "height";
const std::string CompositorVocabulary::SETUPSOURCE_HORPADDING = "horPadding";
const std::string CompositorVocabulary::SETUPSOURCE_VERPADDING = "verPadding";
const std::string CompositorVocabulary::SETUPSOURCE_ENCRYPTIONTYPE = "encryptionType";
// "sources" names the sender's source list here and a display's source list in the receiver
// notification.
const std::string CompositorVocabulary::SENDER_NOTIF_SOURCES = "sources";
const std::string CompositorVocabulary::SENDER_NOTIF_ID = "id";
const std::string CompositorVocabulary::SENDER_NOTIF_NAME = "name";
const std::string CompositorVocabulary::SENDER_NOTIF_PRIMARY = "primary";
const std::string CompositorVocabulary::SENDER_NOTIF_INTERACTIVE = "interactive";
const std::string CompositorVocabulary::SENDER_NOTIF_TYPE = "type";
// Same texts as the thumbnail resolution keys in 1.1.
const std::string CompositorVocabulary::SENDER_NOTIF_HOR_RESOLUTION = "horResolution";
const std::string CompositorVocabulary::SENDER_NOTIF_VER_RESOLUTION = "verResolution";
const std::string CompositorVocabulary::RECEIVER_NOTIF_CAN_PLAY_AUDIO = "canPlayAudio";
const std::string CompositorVocabulary::RECEIVER_NOTIF_CAN_REPLACE_SOURCE = "canReplaceSource";
const std::string CompositorVocabulary::RECEIVER_NOTIF_CAN_ROTATE_SOURCE = "canRotateSource";
const std::string CompositorVocabulary::RECEIVER_NOTIF_MAXIMUM_FPS = "maximumFPS";
const std::string CompositorVocabulary::RECEIVER_NOTIF_MEDIA_PORT = "mediaPort";
const std::string CompositorVocabulary::RECEIVER_NOTIF_SOURCETYPES = "sourceTypes";
const std::string CompositorVocabulary::RECEIVER_NOTIF_LAYOUT_OPTIONS = "layoutOptions";
const std::string CompositorVocabulary::RECEIVER_NOTIF_TRANSITIONS = "transitions";
// Array of encryption entries, each with a "type" key and the two key members below.
const std::string CompositorVocabulary::RECEIVER_NOTIF_ENCRYPTIONS = "encryptionTypes";
const std::string CompositorVocabulary::RECEIVER_NOTIF_ENCRYPTION_TYPE = "type";
// Values under these two keys are the media secrets EncryptionTypeParams holds.
const std::string CompositorVocabulary::RECEIVER_NOTIF_ENCRYPTION_KEY = "encryptionKey";
const std::string CompositorVocabulary::RECEIVER_NOTIF_AUTHENTICATION_KEY = "authenticationKey";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAYS = "displays";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_ID = "displayID";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_NAME = "name";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_POSITIONX = "positionX";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_POSITIONY = "positionY";
// The display and its sources share "positionX", "positionY", "width" and "height"; the enclosing
// object decides which one they describe.
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_WIDTH = "width";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_HEIGHT = "height";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCES = "sources";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SHARED_SOURCE_ID = "sharedSourceID";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCE_ID = "sourceID";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCE_PRODUCER = "producer";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONX = "positionX";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONY = "positionY";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCE_WIDTH = "width";
const std::string CompositorVocabulary::RECEIVER_NOTIF_DISPLAY_SOURCE_HEIGHT = "height";
// Plural "sharedSourcesID", unlike the singular "sharedSourceID" used elsewhere.
const std::string CompositorVocabulary::SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID = "sharedSourcesID";
const std::string CompositorVocabulary::SOURCES_UNSHARED_NOTIF_REASON = "reason";

// From here on, the names and keys version 1.1 adds.
const std::string CompositorVocabularyV1_1::SOURCE_LAYOUT_NOTIFICATION_METHOD = "compositor.sourceLayoutNotification";
// Its text is the singular "sharedSourceID", the same as SHARED_SOURCE_ID.
const std::string CompositorVocabularyV1_1::SOURCE_LAYOUT_NOTIF_SHARED_SOURCES_ID = "sharedSourceID";
const std::string CompositorVocabularyV1_1::SOURCE_LAYOUT_NOTIF_SHARED_LAYOUT = "sharedLayout";
// A notification method name, sent by sourceStateNotification.
const std::string CompositorVocabularyV1_1::SOURCE_STATE_NOTIFICATION = "compositor.sourceStateNotification";
const std::string CompositorVocabularyV1_1::SOURCE_STATE_NOTIF_SOURCE_ID = "sourceID";
const std::string CompositorVocabularyV1_1::SOURCE_STATE_NOTIF_SOURCE_STATE = "sourceState";
// Request sent by this side; handleResponse matches the reply's method against it.
const std::string CompositorVocabularyV1_1::REGISTER_SOURCE_FOR_THUMBNAILS_METHOD =
    "compositor.registerSourceForThumbnails";
const std::string CompositorVocabularyV1_1::REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID = "sourceID";
const std::string CompositorVocabularyV1_1::REGISTER_SOURCE_FOR_THUMBNAILS_HOR_RESOLUTION = "horResolution";
const std::string CompositorVocabularyV1_1::REGISTER_SOURCE_FOR_THUMBNAILS_VER_RESOLUTION = "verResolution";
const std::string CompositorVocabularyV1_1::REGISTER_SOURCE_FOR_THUMBNAILS_TIME_INTERVAL = "timeInterval";
// The value under this key is the text from mimetypesToString.
const std::string CompositorVocabularyV1_1::REGISTER_SOURCE_FOR_THUMBNAILS_MIME_TYPE = "mimeType";
const std::string CompositorVocabularyV1_1::UN_REGISTER_SOURCE_FOR_THUMBNAILS_METHOD =
    "compositor.unregisterSourceForThumbnails";
const std::string CompositorVocabularyV1_1::UN_REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID = "sourceID";
// Incoming notification whose image travels as the binary part; its keys follow.
const std::string CompositorVocabularyV1_1::THUMBNAIL_NOTIFICATION_METHOD = "compositor.thumbnailNotification";
const std::string CompositorVocabularyV1_1::THUMBNAIL_NOTIF_SOURCES_ID = "sourceID";
const std::string CompositorVocabularyV1_1::THUMBNAIL_NOTIF_HOR_RESOLUTION = "horResolution";
const std::string CompositorVocabularyV1_1::THUMBNAIL_NOTIF_VER_RESOLUTION = "verResolution";
const std::string CompositorVocabularyV1_1::THUMBNAIL_NOTIF_MIME_TYPE = "mimeType";

} // namespace unifiedprotocol
