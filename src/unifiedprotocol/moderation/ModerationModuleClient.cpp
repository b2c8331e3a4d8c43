/*
 * Implements the moderator side of the moderation module. Each request method checks the listener
 * and its arguments, builds a JSON-RPC request and hands it to the protocol with the caller's
 * context; replies arrive in handleResponse, which routes them by method to the start or OK
 * handler, and unsolicited requests and notifications arrive in handleMessage. Two pieces of state
 * tie the calls together: _startPending blocks a second start until a start reply arrives, and
 * _moderationId holds the ID from the last start reply, which is the only ID stopModeration
 * accepts. A thumbnail request is wrapped in IncomingSendThumbnail, which reaches the module
 * through _anchor and can be answered once.
 */
#include "unifiedprotocol/moderation/ModerationModuleClient.h"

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
// Source name attached to every error this file throws.
const char* const kFile = "moderationmoduleclient";
// Thrown by answerable when the request's ID has already been cleared by an earlier answer.
const char* const kAlreadyAnswered = "Reply/error already sent for this request";
// Thrown by answerable when the module link yields null, which follows the destructor resetting
// _anchor.
const char* const kModuleGone = "Answer after the module was removed";

// Looks a key up without inserting it, unlike operator[], and returns null when the key is absent.
const Json::Value* member(const Json::Value& object, const std::string& key)
{
    return object.find(key.data(), key.data() + key.size());
}

// A required key that is absent adds its own note.
void requireString(const Json::Value& object, const std::string& key, std::string& out, std::string& errors)
{
    if (!member(object, key))
        errors += key + " required:";
    JsonMessage::jsonFillString(object, key, out, errors);
}
} // namespace

// _anchor holds a pointer to this module. Each IncomingSendThumbnail keeps a ModuleLink made from
// it, and the destructor resets it.
ModerationModuleClient::ModerationModuleClient(Platform* platform, Protocol* protocol)
    : Module(platform, protocol), _anchor(std::make_shared<ModerationModuleClient*>(this))
{
}

ModerationModuleClient::~ModerationModuleClient()
{
    // Reset first, so any thumbnail request the application still holds fails with kModuleGone
    // instead of reaching a module that is being destroyed.
    _anchor.reset();
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~ModerationModuleClient:: EventListener not configured");
        return;
    }
    // Anything the listener throws is logged here, so no exception leaves the destructor.
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ModerationModuleClient deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ModerationModuleClient deletion");
    }
}

// Every request method calls this first, and every handler calls it before it invokes the
// listener. With no listener set, it throws ListenerNotConfiguredError.
void ModerationModuleClient::validateEventListener()
{
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_MODERATION, kFile, "validateEventListener", __LINE__);
}

// --- requests of the moderator

JsonMessage ModerationModuleClient::request(const std::string& method)
{
    // Builds a bare request with its type and method; callers add params when the method has any.
    JsonMessage message;
    message.setMessageType(JSONRPC_REQUEST);
    message.setMethod(method);
    return message;
}

// Sends with this module and the caller's context. A JsonRpcException from the protocol is logged
// and rethrown as JsonError, so callers see a single error type.
void ModerationModuleClient::send(JsonMessage& message, void* context, const char* operation)
{
    try {
        _protocol->sendRequestMessage(message, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleClient: %s] %s", operation,
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, operation, __LINE__);
    }
}

void ModerationModuleClient::startModeration(void* context)
{
    validateEventListener();
    // Only one start may be outstanding. handleStartModerationReply clears the mark on any answer,
    // and the catch below clears it when the send fails.
    if (_startPending)
        throw InvalidOperationError(MODULE_MODERATION, "Start moderation request is pending", kFile, "startModeration",
                                    __LINE__);
    JsonMessage message = request(MODERATION_START_MODERATION_METHOD);
    _startPending = true;
    try {
        send(message, context, "startModeration");
    } catch (...) {
        // Nothing went out, so no reply will clear the mark.
        _startPending = false;
        throw;
    }
}

void ModerationModuleClient::stopModeration(const std::string& moderationID, void* context)
{
    validateEventListener();
    // An empty ID throws ParameterNotConfiguredError, and any ID other than the stored one throws
    // InvalidParameterError. Before a start reply has stored an ID, every call therefore throws.
    if (moderationID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_ID, kFile, "stopModeration", __LINE__);
    if (moderationID != _moderationId)
        throw InvalidParameterError(MODULE_MODERATION, MODERATION_ID, moderationID, kFile, "stopModeration", __LINE__);
    // _moderationId stays set until the stop reply arrives, so a second stop can be sent while the
    // first is outstanding.
    JsonMessage message = request(MODERATION_STOP_MODERATION_METHOD);
    Json::Value params(Json::objectValue);
    params[MODERATION_ID] = moderationID;
    message.setParams(params);
    send(message, context, "stopModeration");
}

void ModerationModuleClient::addSourceToDisplay(AddSourceToDisplayParams params, void* context)
{
    validateEventListener();
    // Both IDs are required; position and fullscreen are sent exactly as given, with no range
    // checks.
    if (params.moderationSourceID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile, "addSourceToDisplay",
                                          __LINE__);
    if (params.displayID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, DISPLAY_ID, kFile, "addSourceToDisplay", __LINE__);
    JsonMessage message = request(MODERATION_ADD_SOURCE_TO_DISPLAY_METHOD);
    Json::Value body(Json::objectValue);
    body[MODERATION_SOURCE_ID] = params.moderationSourceID;
    body[DISPLAY_ID] = params.displayID;
    body[POSITION_X] = params.positionX;
    body[POSITION_Y] = params.positionY;
    body[FULLSCREEN] = params.fullscreen;
    message.setParams(body);
    send(message, context, "addSourceToDisplay");
}

void ModerationModuleClient::removeSourceFromDisplay(RemoveSourceFromDisplayParams params, void* context)
{
    validateEventListener();
    if (params.moderationSourceID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile, "removeSourceFromDisplay",
                                          __LINE__);
    if (params.displayID.empty())
        throw ParameterNotConfiguredError(MODULE_MODERATION, DISPLAY_ID, kFile, "removeSourceFromDisplay", __LINE__);
    JsonMessage message = request(MODERATION_REMOVE_SOURCE_FROM_DISPLAY_METHOD);
    Json::Value body(Json::objectValue);
    body[MODERATION_SOURCE_ID] = params.moderationSourceID;
    body[DISPLAY_ID] = params.displayID;
    message.setParams(body);
    send(message, context, "removeSourceFromDisplay");
}

void ModerationModuleClient::registerSourcesForThumbnails(RegisterSourcesForThumbnailsParams params, void* context)
{
    validateEventListener();
    // Starts as a null value, so an empty list is sent as a null SOURCES value rather than an
    // empty array. The first append turns it into an array.
    Json::Value sources(Json::nullValue);
    for (const auto& source : params.sources) {
        // A single empty ID throws before anything is sent, even when the other entries are
        // complete.
        if (source.moderationSourceID.empty())
            throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile,
                                              "registerSourcesForThumbnails", __LINE__);
        Json::Value entry(Json::objectValue);
        entry[MODERATION_SOURCE_ID] = source.moderationSourceID;
        entry[HOR_RESOLUTION] = source.horResolution;
        entry[VER_RESOLUTION] = source.verResolution;
        entry[TIME_INTERVAL] = source.timeInterval;
        entry[MIME_TYPE] = mimetypesToString(source.mimeType);
        sources.append(entry);
    }
    JsonMessage message = request(MODERATION_REGISTER_SOURCES_FOR_THUMBNAILS_METHOD);
    Json::Value body(Json::objectValue);
    body[SOURCES] = sources;
    message.setParams(body);
    send(message, context, "registerSourcesForThumbnails");
}

void ModerationModuleClient::unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams params, void* context)
{
    validateEventListener();
    Json::Value sources(Json::nullValue);
    // Only each source's ID goes on the wire; an empty ID throws before anything is sent.
    for (const auto& source : params.sources) {
        if (source.moderationSourceID.empty())
            throw ParameterNotConfiguredError(MODULE_MODERATION, MODERATION_SOURCE_ID, kFile,
                                              "unregisterSourcesForThumbnails", __LINE__);
        Json::Value entry(Json::objectValue);
        entry[MODERATION_SOURCE_ID] = source.moderationSourceID;
        sources.append(entry);
    }
    JsonMessage message = request(MODERATION_UNREGISTER_SOURCES_FOR_THUMBNAILS_METHOD);
    Json::Value body(Json::objectValue);
    body[SOURCES] = sources;
    message.setParams(body);
    send(message, context, "unregisterSourcesForThumbnails");
}

// --- replies

void ModerationModuleClient::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    // Routes by the method of the original request and ignores any other method. Only
    // Json::LogicError raised while reading the reply is caught and logged here.
    try {
        if (method == MODERATION_START_MODERATION_METHOD)
            handleStartModerationReply(reply, context);
        else if (method == MODERATION_STOP_MODERATION_METHOD || method == MODERATION_ADD_SOURCE_TO_DISPLAY_METHOD ||
                 method == MODERATION_REMOVE_SOURCE_FROM_DISPLAY_METHOD ||
                 method == MODERATION_REGISTER_SOURCES_FOR_THUMBNAILS_METHOD ||
                 method == MODERATION_UNREGISTER_SOURCES_FOR_THUMBNAILS_METHOD)
            handleOkReply(method, reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ModerationModuleClient: handleResponse]: error in response parsing = %s", e.what());
    }
}

// Virtual hook over the shared namespace-level parser, so a subclass can change how error replies
// fill the record.
void ModerationModuleClient::parseErrorReply(const JsonMessage& reply, ReplyMessage& record)
{
    unifiedprotocol::parseErrorReply(reply, record);
}

void ModerationModuleClient::handleStartModerationReply(const JsonMessage& reply, void* context)
{
    StartModerationReplyParams record;
    // Any answer ends the pending start, a malformed one too.
    _startPending = false;
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else {
        const Json::Value result = reply.getResult();
        // find is only used on an object result. A null, string or array result takes the invalid
        // branch instead.
        const Json::Value* id = result.isObject() ? member(result, MODERATION_ID) : nullptr;
        if (id && id->isString()) {
            record.moderationID = id->asString();
        } else {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[ModerationModuleClient: handleStartModerationReply]: Invalid startModeration response");
            // A malformed success is reported to the listener as an error record whose
            // moderationID is left empty.
            record.error = true;
            record.message = "Invalid startModeration response";
        }
    }
    validateEventListener();
    // Overwritten on every reply, so an error or malformed reply drops any earlier ID, and later
    // stopModeration calls fail until a good start reply arrives.
    _moderationId = record.moderationID;
    getEventListener()->startModerationReplyEvent(record, context);
}

void ModerationModuleClient::handleOkReply(const std::string& method, const JsonMessage& reply, void* context)
{
    ReplyMessage record;
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else {
        const Json::Value result = reply.getResult();
        // Success means the result is exactly the string "OK". Any other result, such as true or
        // "ok", becomes an error with the message "NotOK".
        if (!result.isString() || result.asString() != "OK") {
            record.error = true;
            record.message = "NotOK";
        }
    }
    // Cleared on any stop reply, error replies included, and before the listener check, so the
    // stored ID is gone even if the check throws.
    if (method == MODERATION_STOP_MODERATION_METHOD)
        _moderationId.clear();
    validateEventListener();
    ModerationModuleClientEventListener* listener = getEventListener();
    if (method == MODERATION_STOP_MODERATION_METHOD)
        listener->stopModerationReplyEvent(record, context);
    else if (method == MODERATION_ADD_SOURCE_TO_DISPLAY_METHOD)
        listener->addSourceToDisplayReplyEvent(record, context);
    else if (method == MODERATION_REMOVE_SOURCE_FROM_DISPLAY_METHOD)
        listener->removeSourceFromDisplayReplyEvent(record, context);
    else if (method == MODERATION_REGISTER_SOURCES_FOR_THUMBNAILS_METHOD)
        listener->registerSourcesForThumbnailsReplyEvent(record, context);
    else
        listener->unregisterSourcesForThumbnailsReplyEvent(record, context);
}

// --- what the receiver sends on its own

void ModerationModuleClient::handleMessage(JsonMessage& message)
{
    // Used when a message carries no binary part; the binary-aware handlers then see a null
    // pointer and zero length.
    handleMessage(message, nullptr, 0);
}

void ModerationModuleClient::handleMessage(JsonMessage& message, char* binary, unsigned length)
{
    // Results and errors are not expected on this path and are only logged at debug level.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message, binary, length);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message, binary, length);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG,
               "[ModerationModuleClient: handleMessage]:ModuleError Invalid MessageType Received");
}

void ModerationModuleClient::handleRequest(const JsonMessage& message, char* data, unsigned length)
{
    try {
        // Only the send-thumbnail method is handled; any other request gets no answer at all.
        if (message.getMethod() == MODERATION_SEND_THUMBNAIL_METHOD)
            handleSendThumbnailRequest(message, data, length);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ModerationModuleClient: handleRequest]: %s", e.what());
        // A parse error is answered with an invalid-parameter error for the same request ID. If
        // that send fails, JsonError leaves this catch block.
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

void ModerationModuleClient::handleNotification(const JsonMessage& message, char* data, unsigned length)
{
    try {
        const std::string method = message.getMethod();
        // Notifications have no request context, so the display handler gets null. Only the
        // wallpaper handler is given the binary part.
        if (method == MODERATION_DISPLAY_NOTIFICATION_METHOD)
            handleDisplayNotification(message, nullptr);
        else if (method == MODERATION_SOURCES_NOTIFICATION_METHOD)
            handleSourcesNotification(message);
        else if (method == MODERATION_WALLPAPER_NOTIFICATION_METHOD)
            handleWallpaperNotification(message, data, length);
        else if (method == MODERATION_STATE_NOTIFICATION_METHOD)
            handleModerationStateNotification(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ModerationModuleClient::handleNotification]: error in notification parsing = %s", e.what());
    }
}

void ModerationModuleClient::handleDisplayNotification(const JsonMessage& message, void* context)
{
    DisplayNotificationsParams record;
    const Json::Value params = message.getParams();
    const Json::Value* displays = member(params, DISPLAYS);
    // A missing or null DISPLAYS key gives an empty record, and a non-array is only logged. In
    // both cases the listener is still called.
    if (displays && !displays->isNull()) {
        if (!displays->isArray()) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[ModerationModuleClient::handleDisplayNotification]: diplay parameter should be array type");
        } else {
            // Field errors are only logged, and each display is kept even when some of its fields
            // could not be read.
            for (const Json::Value& item : *displays) {
                DisplayObjectsParams display;
                std::string errors;
                JsonMessage::jsonFillString(item, DISPLAY_ID, display.displayID, errors);
                JsonMessage::jsonFillString(item, NAME, display.name, errors);
                JsonMessage::jsonFillInt(item, POSITION_X, display.positionX, errors);
                JsonMessage::jsonFillInt(item, POSITION_Y, display.positionY, errors);
                JsonMessage::jsonFillInt(item, WIDTH, display.width, errors);
                JsonMessage::jsonFillInt(item, HEIGHT, display.height, errors);
                const Json::Value* sources = member(item, SOURCES);
                if (sources && !sources->isNull())
                    handleDisplaySourcesInfo(display.sources, *sources);
                if (!errors.empty())
                    UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleClient::handleDisplayNotification]: %s",
                           errors.c_str());
                record.displays.push_back(display);
            }
        }
    }
    validateEventListener();
    getEventListener()->displayNotificationEvent(record, context);
}

void ModerationModuleClient::handleDisplaySourcesInfo(std::vector<SourceObjectsParams>& out, const Json::Value& sources)
{
    // A non-array adds nothing to out and leaves the display with no sources.
    if (!sources.isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ModerationModuleClient::handleDisplayNotification]: sources should be array type");
        return;
    }
    for (const Json::Value& item : sources) {
        SourceObjectsParams source;
        std::string errors;
        JsonMessage::jsonFillString(item, MODERATION_SOURCE_ID, source.moderationSourceID, errors);
        // Source geometry is read as doubles, while the display's geometry above is read as ints.
        JsonMessage::jsonFillDouble(item, POSITION_X, source.positionX, errors);
        JsonMessage::jsonFillDouble(item, POSITION_Y, source.positionY, errors);
        JsonMessage::jsonFillDouble(item, WIDTH, source.width, errors);
        JsonMessage::jsonFillDouble(item, HEIGHT, source.height, errors);
        JsonMessage::jsonFillString(item, ANIMATION_TYPE, source.animationType, errors);
        JsonMessage::jsonFillInt(item, ANIMATION_TIME, source.animationTime, errors);
        if (!errors.empty())
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleClient::handleDisplaySourcesInfo]: %s",
                   errors.c_str());
        out.push_back(source);
    }
}

void ModerationModuleClient::handleSourcesNotification(const JsonMessage& message)
{
    std::vector<SourcesNotificationParams> list;
    const Json::Value params = message.getParams();
    const Json::Value* sources = member(params, SOURCES);
    if (sources && !sources->isNull()) {
        if (!sources->isArray()) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[ModerationModuleClient::handleSourcesNotification]: sources parameter should be array type");
        } else {
            // For example, an entry whose action maps to ACTION_INVALID is skipped, and the entry
            // after it is still read and kept.
            for (const Json::Value& item : *sources) {
                // Each entry stands on its own: a bad one does not take the next ones with it.
                SourcesNotificationParams entry;
                std::string errors;
                std::string action;
                requireString(item, MODERATION_SOURCE_ID, entry.moderationSourceID, errors);
                requireString(item, ACTION_KEY, action, errors);
                entry.action = stringToAction(action);
                if (entry.action == ACTION_INVALID || !errors.empty()) {
                    UP_LOG(_platform, PLATFORM_LOG_WARNING,
                           "[ModerationModuleClient::handleSourcesNotification]: invalid parameter receieved = %s",
                           errors.c_str());
                    continue;
                }
                // NAME is optional. errors is not checked after this, so an absent or bad name
                // still keeps the entry.
                JsonMessage::jsonFillString(item, NAME, entry.name, errors);
                list.push_back(entry);
            }
        }
    }
    validateEventListener();
    getEventListener()->sourcesNotificationEvent(list);
}

void ModerationModuleClient::handleModerationStateNotification(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    std::string state;
    std::string errors;
    // Reading errors are not checked. Whatever string results, possibly empty, is mapped by
    // stringToModerationState, and the listener is always called.
    JsonMessage::jsonFillString(params, MODERATION_STATE, state, errors);
    ModerationStateNotificationParams record;
    record.moderationState = stringToModerationState(state);
    validateEventListener();
    getEventListener()->moderationStateNotificationEvent(record);
}

void ModerationModuleClient::handleWallpaperNotification(const JsonMessage& message, char* data, unsigned length)
{
    const Json::Value params = message.getParams();
    WallpaperNotificationParams record;
    std::string errors;
    // Without a display ID the notification is dropped and the listener never hears of it.
    requireString(params, DISPLAY_ID, record.displayID, errors);
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ModerationModuleClient::handleWallpaperNotification]: invalid parameter receieved = %s",
               errors.c_str());
        return;
    }
    std::string mime;
    // Resolution and MIME type are read best-effort; errors from here on are not checked.
    JsonMessage::jsonFillUint(params, HOR_RESOLUTION, record.horResolution, errors);
    JsonMessage::jsonFillUint(params, VER_RESOLUTION, record.verResolution, errors);
    JsonMessage::jsonFillString(params, MIME_TYPE, mime, errors);
    record.mimeType = stringToMimeTypes(mime);
    // A wallpaper notification without image bytes is dropped after logging.
    if (!data || length == 0) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ModerationModuleClient::handleWallpaperNotification]: invalid parameter binary information received");
        return;
    }
    validateEventListener();
    getEventListener()->wallpaperNotificationEvent(record, data, length);
}

void ModerationModuleClient::handleSendThumbnailRequest(const JsonMessage& message, char* data, unsigned length)
{
    // Read first, because the request object built below needs the ID to answer later.
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    ModerationSendThumbnailParams header;
    std::string errors;
    requireString(params, MODERATION_SOURCE_ID, header.moderationSourceID, errors);
    // Unlike the LogicError path in handleRequest, a missing source ID returns without sending any
    // reply, so the sender's request stays unanswered.
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ModerationModuleClient::handleSendThumbnailRequest]: invalid parameter receieved = %s",
               errors.c_str());
        return;
    }
    std::string mime;
    JsonMessage::jsonFillUint(params, HOR_RESOLUTION, header.horResolution, errors);
    JsonMessage::jsonFillUint(params, VER_RESOLUTION, header.verResolution, errors);
    JsonMessage::jsonFillString(params, MIME_TYPE, mime, errors);
    header.mimeType = stringToMimeTypes(mime);
    // A missing binary part also returns with no reply to the sender.
    if (!data || length == 0) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ModerationModuleClient::handleSendThumbnailRequest]: invalid parameter binary information received");
        return;
    }
    validateEventListener();
    // The image is passed as a raw pointer that is valid only during this call. The request object
    // keeps the ID and the module link, so the application can answer after returning.
    getEventListener()->sendThumbnailRequestEvent(
        std::make_shared<IncomingSendThumbnail>(header, ModuleLink<ModerationModuleClient>(_anchor), id), length, data);
}

// --- answers to thumbnail requests

void ModerationModuleClient::sendThumbnailReply(IncomingSendThumbnail* request)
{
    // A null request is ignored without sending anything.
    if (!request)
        return;
    // Answers with the result "OK" under the request's own ID; the image itself is never echoed
    // back.
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(request->id);
    reply.setResult(Json::Value("OK"));
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleClient: sendThumbnailReply] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, "sendThumbnailReply", __LINE__);
    }
}

void ModerationModuleClient::sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    try {
        // A JsonRpcException from the protocol is logged and rethrown as JsonError, as in send.
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ModerationModuleClient: sendErrorMessage] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_MODERATION, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
}

ModerationModuleClient::IncomingSendThumbnail::IncomingSendThumbnail(const ModerationSendThumbnailParams& header,
                                                                     const ModuleLink<ModerationModuleClient>& module,
                                                                     const JsonRpcID& requestId)
    : params(header), id(requestId), _module(module)
{
}

ModerationModuleClient* ModerationModuleClient::IncomingSendThumbnail::answerable(const char* operation)
{
    // A null id is the mark of an answered request, because sendReply and sendError clear it.
    if (id.isNull())
        throw InvalidOperationError(MODULE_MODERATION, kAlreadyAnswered, kFile, operation, __LINE__);
    ModerationModuleClient* module = _module.get();
    // Null follows the module's destructor resetting _anchor.
    if (!module)
        throw InvalidOperationError(MODULE_MODERATION, kModuleGone, kFile, operation, __LINE__);
    return module;
}

void ModerationModuleClient::IncomingSendThumbnail::sendReply()
{
    answerable("sendReply")->sendThumbnailReply(this);
    // Cleared only after the send returns. If the send throws, the ID stays, so the request can be
    // answered again.
    id = JsonRpcID();
}

void ModerationModuleClient::IncomingSendThumbnail::sendError(const ErrorCodes& code)
{
    answerable("sendError")->sendErrorMessage(code, errorCodesToString(code), id);
    // Same rule as sendReply: the ID is cleared only after the error has been sent.
    id = JsonRpcID();
}

} // namespace unifiedprotocol
