/*
 * Receives the moderator's JSON-RPC requests, checks their parameters and hands each one to the
 * application's listener as a request object, then turns the application's answers, notifications
 * and thumbnails back into messages for the protocol. Incoming traffic enters through
 * handleMessage, is routed by method in handleRequest and parsed by one handler per method. Each
 * request object keeps its id and a link to the module; its sendReply or sendError goes through
 * answerable to the matching reply method and then clears the id. The set of shared source ids is
 * written only by sourcesNotifications and read by sendThumbnail, so a source must be announced as
 * shared before any thumbnail of it can be sent, and thumbnail replies return through
 * handleResponse to the listener.
 */
#include "unifiedprotocol/moderation/ModerationModuleServer.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

namespace unifiedprotocol
{

namespace
{
// Passed as the file name in every error this file raises.
const char* const kFile = "moderationmoduleserver";
// Reasons given by answerable: the first when a request object's id has already been cleared by a
// successful answer, the second when its link no longer yields the module.
const char* const kAlreadyAnswered = "Reply/error already sent for this request";
const char* const kModuleGone = "Answer after the module was removed";

// Looks the key up without inserting it and returns null when it is absent, so callers can tell a
// missing member from a present one of the wrong type.
const Json::Value* member(const Json::Value& object, const std::string& key)
{
    return object.find(key.data(), key.data() + key.size());
}

// Accepts a buffer only when the pointer is non-null and size lies in 1..MAX_IMAGE_SIZE; for
// example size 0 or MAX_IMAGE_SIZE + 1 is refused, while MAX_IMAGE_SIZE itself passes.
bool validImage(const char* data, unsigned size)
{
    return data && size >= 1 && size <= ModerationWire::MAX_IMAGE_SIZE;
}
} // namespace

// The anchor holds a pointer to this module; link() wraps it into every request object handed to
// the listener, and answerable treats a null result from that link as a removed module.
ModerationModuleServer::ModerationModuleServer(Platform* platform, Protocol* protocol)
    : Module(platform, protocol), _anchor(std::make_shared<ModerationModuleServer*>(this))
{
}

ModerationModuleServer::~ModerationModuleServer()
{
    // Released before the listener hears of the removal; request objects reach the module only
    // through links built from this anchor.
    _anchor.reset();
    if (!_serverEventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~ModerationModuleServer:: EventListener not configured");
        return;
    }
    // Listener exceptions are logged and swallowed here because an exception leaving a destructor
    // would end the program.
    try {
        _serverEventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ModerationModuleServer deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ModerationModuleServer deletion");
    }
}

// Stores the pointer only; the module never deletes it, and a null listener makes later requests
// be refused with ERROR_MODULE_LISTENER_NOT_CONFIGURED.
void ModerationModuleServer::setEventListener(ModerationModuleServerEventListener* listener)
{
    _serverEventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[ModerationModuleServer: setEventListener]: listener %s",
           listener ? "set" : "cleared");
}

void ModerationModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

// Both overloads route alike: the binary part is ignored, requests go to handleRequest,
// notifications go to handleNotification and any other type is only logged.
void ModerationModuleServer::handleMessage(JsonMessage& message, char*, unsigned)
{
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[ModerationModuleServer: handleMessage]: Invalid MessageType Received");
}

// Incoming notifications are accepted and discarded.
void ModerationModuleServer::handleNotification(const JsonMessage&)
{
}

// sendThumbnail is the only request this module sends, so only its replies are handled; other
// methods are ignored, and a reply whose parsing throws Json::LogicError is logged and the
// listener is not told.
void ModerationModuleServer::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        if (method == MODERATION_SEND_THUMBNAIL_METHOD)
            handleSendThumbnailReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ModerationModuleClient: handleResponse]: error in response parsing = %s", e.what());
    }
}

// Delegates to the namespace-level parser; as a virtual member it lets a subclass change how error
// replies are read.
void ModerationModuleServer::parseErrorReply(const JsonMessage& reply, ReplyMessage& out)
{
    unifiedprotocol::parseErrorReply(reply, out);
}

// --- requests of the moderator

void ModerationModuleServer::handleRequest(const JsonMessage& message)
{
    // Unknown methods fall through with no reply at all. A Json::LogicError raised while reading
    // parameters, for instance when fullscreen holds a value jsoncpp cannot convert to bool,
    // becomes an ERROR_INVALID_PARAMETER reply whose text is the code's name followed by the
    // exception message.
    try {
        const std::string method = message.getMethod();
        if (method == MODERATION_START_MODERATION_METHOD)
            handleStartModerationRequest(message);
        else if (method == MODERATION_STOP_MODERATION_METHOD)
            handleStopModerationRequest(message);
        else if (method == MODERATION_ADD_SOURCE_TO_DISPLAY_METHOD)
            handleAddSourceToDisplayRequest(message);
        else if (method == MODERATION_REMOVE_SOURCE_FROM_DISPLAY_METHOD)
            handleRemoveSourceFromDisplayRequest(message);
        else if (method == MODERATION_REGISTER_SOURCES_FOR_THUMBNAILS_METHOD)
            handleRegisterSourcesForThumbnailsRequest(message);
        else if (method == MODERATION_UNREGISTER_SOURCES_FOR_THUMBNAILS_METHOD)
            handleUnregisterSourcesForThumbnailsRequest(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ModerationModuleServer: handleRequest]: %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

// Succeeds only for a present string member; a missing key or a value such as 5 or null sends
// ERROR_INVALID_PARAMETER for id and returns false, so the caller must return without sending a
// second reply.
bool ModerationModuleServer::readRequiredString(const Json::Value& params, const std::string& key, std::string& out,
                                                const JsonRpcID& id)
{
    const Json::Value* value = member(params, key);
    if (value && value->isString()) {
        out = value->asString();
        return true;
    }
    sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
    return false;
}

// Never returns false: with a listener it returns true, without one it sends the error reply and
// then throws, which stops the calling handler before it dereferences getEventListener().
bool ModerationModuleServer::listenerOrRefuse(const JsonRpcID& id, const char* operation)
{
    if (getEventListener())
        return true;
    sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                     id);
    throw ListenerNotConfiguredError(MODULE_MODERATION, kFile, operation, __LINE__);
}

// Needs no parameters; the request object carries only the id and the module link.
void ModerationModuleServer::handleStartModerationRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    listenerOrRefuse(id, "handleStartModerationRequest");
    getEventListener()->startModerationRequestEvent(std::make_shared<IncomingStartModeration>(link(), id));
}

void ModerationModuleServer::handleStopModerationRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    std::string moderationID;
    // Checked before the listener, so a malformed request is refused with an invalid-parameter
    // reply even when no listener is set.
    if (!readRequiredString(params, MODERATION_ID, moderationID, id))
        return;
    listenerOrRefuse(id, "handleStopModerationRequest");
    getEventListener()->stopModerationRequestEvent(std::make_shared<IncomingStopModeration>(moderationID, link(), id));
}

void ModerationModuleServer::handleAddSourceToDisplayRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    AddSourceToDisplayParams record;
    // The || short-circuits, so a missing source id sends one error reply and the display id is
    // not read.
    if (!readRequiredString(params, MODERATION_SOURCE_ID, record.moderationSourceID, id) ||
        !readRequiredString(params, DISPLAY_ID, record.displayID, id))
        return;
    // Position and fullscreen are optional: a missing x, or one given as a string such as "10",
    // leaves the record's default, whereas a present fullscreen goes through asBool and a value
    // that cannot be converted throws into handleRequest's catch.
    const Json::Value* x = member(params, POSITION_X);
    if (x && x->isInt())
        record.positionX = x->asInt();
    const Json::Value* y = member(params, POSITION_Y);
    if (y && y->isInt())
        record.positionY = y->asInt();
    const Json::Value* fullscreen = member(params, FULLSCREEN);
    if (fullscreen)
        record.fullscreen = fullscreen->asBool();
    listenerOrRefuse(id, "handleAddSourceToDisplayRequest");
    getEventListener()->addSourceToDisplayRequestEvent(
        std::make_shared<IncomingAddSourceToDisplay>(record, link(), id));
}

void ModerationModuleServer::handleRemoveSourceFromDisplayRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    RemoveSourceFromDisplayParams record;
    if (!readRequiredString(params, MODERATION_SOURCE_ID, record.moderationSourceID, id) ||
        !readRequiredString(params, DISPLAY_ID, record.displayID, id))
        return;
    listenerOrRefuse(id, "handleRemoveSourceFromDisplayRequest");
    getEventListener()->removeSourceFromDisplayRequestEvent(
        std::make_shared<IncomingRemoveSourceFromDisplay>(record, link(), id));
}

void ModerationModuleServer::handleRegisterSourcesForThumbnailsRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    RegisterSourcesForThumbnailsParams record;
    const Json::Value* sources = member(params, SOURCES);
    // A sources member that is present but neither null nor an array is only logged; like a
    // missing one, it leaves the list empty and the listener is still called.
    if (sources && !sources->isNull() && !sources->isArray())
        UP_LOG(_platform, PLATFORM_LOG_DEBUG,
               "[ModerationModuleServer: handleRegisterSourcesForThumbnailsRequest]: sources is not an array");
    if (sources && sources->isArray()) {
        // Every item is pushed, even one with fill errors, so the listener may receive entries
        // whose unfilled fields keep their initial values; the errors are only logged.
        for (const Json::Value& item : *sources) {
            RegisterSourcesForThumbnailsObjectParams entry;
            std::string errors;
            // Starts as the JPG name, so JPG is the mime type converted below unless
            // jsonFillString writes a value from the item.
            std::string mime = mimetypesToString(MIME_IMAGE_JPG);
            JsonMessage::jsonFillString(item, MODERATION_SOURCE_ID, entry.moderationSourceID, errors);
            JsonMessage::jsonFillInt(item, HOR_RESOLUTION, entry.horResolution, errors);
            JsonMessage::jsonFillInt(item, VER_RESOLUTION, entry.verResolution, errors);
            JsonMessage::jsonFillInt(item, TIME_INTERVAL, entry.timeInterval, errors);
            JsonMessage::jsonFillString(item, MIME_TYPE, mime, errors);
            entry.mimeType = stringToMimeTypes(mime);
            if (!errors.empty())
                UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                       "[ModerationModuleServer: handleRegisterSourcesForThumbnailsRequest]: %s", errors.c_str());
            record.sources.push_back(entry);
        }
    }
    listenerOrRefuse(id, "handleRegisterSourcesForThumbnailsRequest");
    getEventListener()->registerSourcesForThumbnailsRequestEvent(
        std::make_shared<IncomingRegisterSourcesForThumbnails>(record, link(), id));
}

void ModerationModuleServer::handleUnregisterSourcesForThumbnailsRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    UnregisterSourcesForThumbnailsParams record;
    const Json::Value* sources = member(params, SOURCES);
    // Unlike registration, a non-array sources member is not logged; it simply yields an empty
    // list that still reaches the listener.
    if (sources && sources->isArray()) {
        for (const Json::Value& item : *sources) {
            UnregisterSourcesForThumbnailsObjectParams entry;
            std::string errors;
            JsonMessage::jsonFillString(item, MODERATION_SOURCE_ID, entry.moderationSourceID, errors);
            if (!errors.empty())
                UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                       "[ModerationModuleServer: handleUnregisterSourcesForThumbnailsRequest]: %s", errors.c_str());
            record.sources.push_back(entry);
        }
    }
    listenerOrRefuse(id, "handleUnregisterSourcesForThumbnailsRequest");
    getEventListener()->unregisterSourcesForThumbnailsRequestEvent(
        std::make_shared<IncomingUnregisterSourcesForThumbnails>(record, link(), id));
}

// --- answers

void ModerationModuleServer::sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    // A send failure is logged and rethrown as JsonError, so the caller, and through sendError the
    // request object, sees the failure.
    try {
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: sendErrorMessage] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
}

// Builds a result message for id; a send failure throws JsonError, which leaves the request
// object's id uncleared because its sendReply stops before resetting it.
void ModerationModuleServer::sendOk(const JsonRpcID& id, const Json::Value& result, const char* operation)
{
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(id);
    reply.setResult(result);
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: %s] %s", operation,
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, operation, __LINE__);
    }
}

void ModerationModuleServer::startModerationReply(IncomingStartModeration* request, std::string& moderationID)
{
    // A null request is ignored without sending anything.
    if (!request)
        return;
    // An empty moderation id throws before anything is sent, so the request stays unanswered and
    // can be answered again with a valid id.
    if (moderationID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_ID, kFile, "startModerationReply", __LINE__);
    Json::Value result(Json::objectValue);
    result[MODERATION_ID] = moderationID;
    sendOk(request->id, result, "startModerationReply");
}

// Each reply method from here on sends the plain string result "OK" for the request's id and does
// nothing for a null request.
void ModerationModuleServer::stopModerationReply(IncomingStopModeration* request)
{
    if (request)
        sendOk(request->id, Json::Value("OK"), "stopModerationReply");
}

void ModerationModuleServer::addSourceToDisplayReply(IncomingAddSourceToDisplay* request)
{
    if (request)
        sendOk(request->id, Json::Value("OK"), "addSourceToDisplayReply");
}

void ModerationModuleServer::removeSourceFromDisplayReply(IncomingRemoveSourceFromDisplay* request)
{
    if (request)
        sendOk(request->id, Json::Value("OK"), "removeSourceFromDisplayReply");
}

void ModerationModuleServer::registerSourcesForThumbnailsReply(IncomingRegisterSourcesForThumbnails* request)
{
    if (request)
        sendOk(request->id, Json::Value("OK"), "registerSourcesForThumbnailsReply");
}

void ModerationModuleServer::unregisterSourcesForThumbnailsReply(IncomingUnregisterSourcesForThumbnails* request)
{
    if (request)
        sendOk(request->id, Json::Value("OK"), "unregisterSourcesForThumbnailsReply");
}

// --- what the receiver tells the moderator

void ModerationModuleServer::sendNotification(JsonMessage& notification, char* data, unsigned size,
                                              const char* operation)
{
    // Unlike moderationStateNotification and sendWallpaper, failures here are rethrown as
    // JsonError tagged with the caller's operation.
    try {
        _protocol->sendResponseMessage(notification, data, size);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: %s] %s", operation,
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, operation, __LINE__);
    }
}

void ModerationModuleServer::displayNotifications(DisplayNotificationsParams params, void*)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(MODERATION_DISPLAY_NOTIFICATION_METHOD);
    // An empty display list is only logged; the notification still goes out, without params.
    if (params.displays.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG,
               "[ModerationModuleServer: displayNotifications] parameter not configured");
    } else {
        Json::Value displays(Json::arrayValue);
        for (const auto& display : params.displays) {
            // Any entry with an empty display id or source id throws before anything is sent, so
            // one bad entry cancels the whole notification.
            if (display.displayID.empty())
                throw ParameterNotConfiguredError(MODULE_MODERATION, DISPLAY_ID, kFile, "displayNotifications",
                                                  __LINE__);
            Json::Value object(Json::objectValue);
            object[DISPLAY_ID] = display.displayID;
            object[NAME] = display.name;
            object[POSITION_X] = display.positionX;
            object[POSITION_Y] = display.positionY;
            object[WIDTH] = display.width;
            object[HEIGHT] = display.height;
            // A display without sources gets no sources member rather than an empty array.
            if (!display.sources.empty()) {
                Json::Value sources(Json::arrayValue);
                for (const auto& source : display.sources) {
                    if (source.moderationSourceID.empty())
                        throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile,
                                                          "displayNotifications", __LINE__);
                    Json::Value item(Json::objectValue);
                    item[MODERATION_SOURCE_ID] = source.moderationSourceID;
                    item[POSITION_X] = source.positionX;
                    item[POSITION_Y] = source.positionY;
                    item[WIDTH] = source.width;
                    item[HEIGHT] = source.height;
                    item[ANIMATION_TIME] = source.animationTime;
                    item[ANIMATION_TYPE] = source.animationType;
                    sources.append(item);
                }
                object[SOURCES] = sources;
            }
            displays.append(object);
        }
        Json::Value body(Json::objectValue);
        body[DISPLAYS] = displays;
        notification.setParams(body);
    }
    // A plain notification: nothing waits for a reply that cannot come.
    sendNotification(notification, nullptr, 0, "displayNotifications");
}

void ModerationModuleServer::sourcesNotifications(const std::vector<SourcesNotificationParams>& sources)
{
    // An empty list is refused with an exception instead of being sent.
    if (sources.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: sourcesNotifications] no sources");
        throw ParameterNotConfiguredError(MODULE_MODERATION, SOURCES, kFile, "sourcesNotifications", __LINE__);
    }
    // Every entry is checked, then the message sent, and only then the shared set changes.
    Json::Value list(Json::arrayValue);
    for (const auto& source : sources) {
        if (source.moderationSourceID.empty())
            throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile, "sourcesNotifications",
                                              __LINE__);
        // An action is refused when it is ACTION_INVALID or has no string name, since its name is
        // what goes into the message.
        if (source.action == ACTION_INVALID || actionToString(source.action).empty())
            throw ParameterNotConfiguredError(MODULE_MODERATION, ACTION_KEY, kFile, "sourcesNotifications", __LINE__);
        Json::Value item(Json::objectValue);
        item[MODERATION_SOURCE_ID] = source.moderationSourceID;
        item[NAME] = source.name;
        item[ACTION_KEY] = actionToString(source.action);
        list.append(item);
    }
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(MODERATION_SOURCES_NOTIFICATION_METHOD);
    Json::Value body(Json::objectValue);
    body[SOURCES] = list;
    notification.setParams(body);
    sendNotification(notification, nullptr, 0, "sourcesNotifications");
    // Runs only after sendNotification returned, so a failed send leaves the set untouched.
    // Entries apply in order: [A share, A unshare] leaves A unshared, a repeated share changes
    // nothing, and any other action leaves the set as it was.
    for (const auto& source : sources) {
        if (source.action == ACTION_SHARE)
            _sharedSourceIds.insert(source.moderationSourceID);
        else if (source.action == ACTION_UNSHARE)
            _sharedSourceIds.erase(source.moderationSourceID);
    }
}

void ModerationModuleServer::moderationStateNotification(const ModerationStateNotificationParams& state)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(MODERATION_STATE_NOTIFICATION_METHOD);
    Json::Value body(Json::objectValue);
    body[MODERATION_STATE] = moderationStateToString(state.moderationState);
    notification.setParams(body);
    // Send failures are only logged here, so the caller is never told that the state was not
    // delivered.
    try {
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: moderationStateNotification] %s",
               e.getErrorMessage().c_str());
    }
}

void ModerationModuleServer::sendWallpaper(const WallpaperNotificationParams& params, char* data, const unsigned& size)
{
    // The image is checked before the message is built; a failed check throws
    // InvalidParameterError.
    if (!validImage(data, size)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: sendWallpaper] invalid image of %u bytes",
               size);
        throw InvalidParameterError(MODULE_MODERATION, "wallpaperSize or binary", "invalid size/ invalid binary", kFile,
                                    "sendWallpaper", __LINE__);
    }
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(MODERATION_WALLPAPER_NOTIFICATION_METHOD);
    Json::Value body(Json::objectValue);
    body[DISPLAY_ID] = params.displayID;
    body[HOR_RESOLUTION] = params.horResolution;
    body[VER_RESOLUTION] = params.verResolution;
    body[MIME_TYPE] = mimetypesToString(params.mimeType);
    notification.setParams(body);
    // As with the state notification, a send failure is only logged and not rethrown.
    try {
        _protocol->sendResponseMessage(notification, data, size);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: sendWallpaper] %s",
               e.getErrorMessage().c_str());
    }
}

void ModerationModuleServer::sendThumbnail(const ModerationSendThumbnailParams& params, unsigned size, char* data,
                                           void* context)
{
    if (!validImage(data, size)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: sendThumbnail] invalid image of %u bytes",
               size);
        throw InvalidParameterError(MODULE_MODERATION, "binarySize or binary", "invalid size/ invalid binary", kFile,
                                    "sendThumbnail", __LINE__);
    }
    if (params.moderationSourceID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile, "sendThumbnail", __LINE__);
    // The source must have been announced with ACTION_SHARE in a sent sourcesNotifications and not
    // unshared since; otherwise InvalidParameterError names the unknown id.
    if (!_sharedSourceIds.count(params.moderationSourceID))
        throw InvalidParameterError(MODULE_MODERATION, MODERATION_SOURCE_ID, params.moderationSourceID, kFile,
                                    "sendThumbnail", __LINE__);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(MODERATION_SEND_THUMBNAIL_METHOD);
    Json::Value body(Json::objectValue);
    body[MODERATION_SOURCE_ID] = params.moderationSourceID;
    body[HOR_RESOLUTION] = params.horResolution;
    body[VER_RESOLUTION] = params.verResolution;
    body[MIME_TYPE] = mimetypesToString(params.mimeType);
    request.setParams(body);
    try {
        // Sent as a request rather than a notification, with this module and the context passed
        // along; handleResponse later forwards the context it is given to
        // handleSendThumbnailReply.
        _protocol->sendRequestMessage(request, this, context, data, size);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleServer: sendThumbnail] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, "sendThumbnail", __LINE__);
    }
}

void ModerationModuleServer::handleSendThumbnailReply(const JsonMessage& reply, void* context)
{
    ReplyMessage record;
    // An error reply is parsed into record; a result counts as success only when it is exactly the
    // string "OK". A result of 1 logs a warning and sets error with message "NotOK", while "ok"
    // sets the same error without the warning.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else {
        const Json::Value result = reply.getResult();
        if (!result.isString())
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[ModerationModuleServer: handleSendThumbnailReply]: result is not a string");
        if (!result.isString() || result.asString() != "OK") {
            record.error = true;
            record.message = "NotOK";
        }
    }
    // Checked after parsing; without a listener the reply is dropped by throwing
    // ListenerNotConfiguredError.
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_MODERATION, kFile, "handleSendThumbnailReply", __LINE__);
    getEventListener()->sendThumbnailReplyEvent(record, context);
}

// --- request objects

ModerationModuleServer* ModerationModuleServer::IncomingRequest::answerable(const char* operation)
{
    // Refuses a cleared id, which marks a request already answered, and a link that no longer
    // yields the module; both throw InvalidOperationError naming the operation.
    if (id.isNull())
        throw InvalidOperationError(MODULE_MODERATION, kAlreadyAnswered, kFile, operation, __LINE__);
    ModerationModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_MODERATION, kModuleGone, kFile, operation, __LINE__);
    return module;
}

void ModerationModuleServer::IncomingRequest::sendError(const ErrorCodes& code)
{
    answerable("sendError")->sendErrorMessage(code, errorCodesToString(code), id);
    // Cleared only when the send above returned, so a throwing send leaves the request answerable;
    // each sendReply below follows the same order.
    id = JsonRpcID();
}

void ModerationModuleServer::IncomingStartModeration::sendReply(std::string& moderationID)
{
    answerable("sendReply")->startModerationReply(this, moderationID);
    id = JsonRpcID();
}

void ModerationModuleServer::IncomingStopModeration::sendReply()
{
    answerable("sendReply")->stopModerationReply(this);
    id = JsonRpcID();
}

void ModerationModuleServer::IncomingAddSourceToDisplay::sendReply()
{
    answerable("sendReply")->addSourceToDisplayReply(this);
    id = JsonRpcID();
}

void ModerationModuleServer::IncomingRemoveSourceFromDisplay::sendReply()
{
    answerable("sendReply")->removeSourceFromDisplayReply(this);
    id = JsonRpcID();
}

void ModerationModuleServer::IncomingRegisterSourcesForThumbnails::sendReply()
{
    answerable("sendReply")->registerSourcesForThumbnailsReply(this);
    id = JsonRpcID();
}

void ModerationModuleServer::IncomingUnregisterSourcesForThumbnails::sendReply()
{
    answerable("sendReply")->unregisterSourcesForThumbnailsReply(this);
    id = JsonRpcID();
}

} // namespace unifiedprotocol
