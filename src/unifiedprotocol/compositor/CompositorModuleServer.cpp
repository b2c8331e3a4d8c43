/*
 * Implements the receiver's side of the compositor module. Requests from the sender are parsed and
 * checked in the handle*Request methods and refused with an error reply when invalid. A valid
 * request is handed to the listener, wrapped with link() and the request id. The application
 * answers through a methodReply overload, which sends the result once through sendResult and
 * updates the shared-source bookkeeping. _senderSources holds the sources of the latest sender
 * notification and gates requestSource, while _sharedSources, filled by successful share answers,
 * gates requestSetupSource and unshareOnScreenSource. Transport failures raised as
 * JsonRpcException are logged and rethrown as JsonError.
 */
#include "unifiedprotocol/compositor/CompositorModuleServer.h"

#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"

namespace unifiedprotocol
{

namespace
{
// Names this file in the errors it throws.
const char* const kFile = "compositormoduleserver";

// Returns null when the key is absent, which lets callers tell a missing optional field from one
// of the wrong type.
const Json::Value* member(const Json::Value& object, const std::string& key)
{
    return object.find(key.data(), key.data() + key.size());
}

// Returns false when the key is missing or not a string; out is then left as it was.
bool readString(const Json::Value& object, const std::string& key, std::string& out)
{
    const Json::Value* value = member(object, key);
    if (!value || !value->isString())
        return false;
    out = value->asString();
    return true;
}

// isUInt accepts only values that fit an unsigned 32-bit integer, so a negative or oversized value
// is refused rather than wrapped.
bool readUint(const Json::Value& object, const std::string& key, std::uint32_t& out)
{
    const Json::Value* value = member(object, key);
    if (!value || !value->isUInt())
        return false;
    out = value->asUInt();
    return true;
}
} // namespace

// _anchor is created here, holding a shared pointer back to this module.
CompositorModuleServer::CompositorModuleServer(Platform* platform, Protocol* protocol)
    : Module(platform, protocol), _anchor(std::make_shared<CompositorModuleServer*>(this))
{
}

CompositorModuleServer::~CompositorModuleServer()
{
    _anchor.reset();
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "~CompositorModuleServer:: EventListener not configured");
        return;
    }
    // The destructor is implicitly noexcept, so any exception from the listener is logged and
    // dropped instead of ending the program.
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleServer deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleServer deletion");
    }
}

// Null clears the listener; any listener of this interface is accepted.
void CompositorModuleServer::setEventListener(CompositorModuleServerEventListener* listener)
{
    _eventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::setEventListener]: listener %s",
           listener ? "set" : "cleared");
}

CompositorModuleServer::CompositorModuleServerEventListener* CompositorModuleServer::getEventListener()
{
    return _eventListener;
}

// --- dispatch

void CompositorModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

// The attachment is ignored; replies come through handleResponse instead.
void CompositorModuleServer::handleMessage(JsonMessage& message, char*, unsigned)
{
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::handleMessage]: Invalid Message type Received");
}

void CompositorModuleServer::handleRequest(JsonMessage& message)
{
    // An unknown request method gets no reply at all.
    try {
        const std::string method = message.getMethod();
        if (method == SHARESOURCE_METHOD)
            handleShareSourceRequest(message);
        else if (method == UNSHARESOURCE_METHOD)
            handleUnshareSourceRequest(message);
        else if (method == SETUP_SOURCE_METHOD)
            handleSetupSourceRequest(message);
        else if (method == SHOWRESOURCE_METHOD)
            handleShowResourceRequest(message);
        else if (method == REPLACESOURCE_METHOD)
            handleReplaceSourceRequest(message);
    } catch (const Json::LogicError& e) {
        // A parsing error thrown by a handler becomes an ERROR_INVALID_PARAMETER reply whose text
        // ends with the exception message.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleServer: handleRequest]: error in request parsing = %s",
               e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

// Only the sender notification is handled; a parse error is only logged, since a notification has
// no id to answer.
void CompositorModuleServer::handleNotification(JsonMessage& message)
{
    try {
        if (message.getMethod() == SENDER_NOTIFICATION_METHOD)
            handleSenderNotification(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleServer: handleNotification]: error in notification parsing = %s", e.what());
    }
}

// Routes the replies to the two requests this module sends; the context given at send time is
// passed back to the listener unchanged.
void CompositorModuleServer::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        if (method == REQUESTSETUP_SOURCE_METHOD)
            handleRequestSetupSourceReply(reply, context);
        else if (method == REQUESTSOURCE_METHOD)
            handleRequestSourceReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleServer::handleResponse]: error in response parsing = %s", e.what());
    }
}

void CompositorModuleServer::sendErrorMessage(const ErrorCodes& code, const std::string& text, JsonRpcID id)
{
    // A send failure becomes a JsonError carrying the transport's message text.
    try {
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::sendErrorMessage] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::sendErrorMessage]: error %u sent", unsigned(code));
}

void CompositorModuleServer::parseErrorReply(const JsonMessage& reply, ReplyMessage& out)
{
    unifiedprotocol::parseErrorReply(reply, out);
}

// Does nothing when a listener is set. Otherwise the sender first gets an
// ERROR_MODULE_LISTENER_NOT_CONFIGURED reply, and the throw then stops the calling handler before
// it reaches getEventListener().
void CompositorModuleServer::refuseWithoutListener(const JsonRpcID& id, const char* operation)
{
    if (getEventListener())
        return;
    UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleServer::%s]: _eventListener is not set", operation);
    sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                     id);
    throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, operation, __LINE__);
}

// --- the sender's requests

bool CompositorModuleServer::readShareSource(JsonMessage& message, ShareSourceParams& params)
{
    // Collects every problem before refusing, so one error reply lists them all. Example: a
    // missing sourceID together with a numeric layout yields both texts after the error's name.
    const Json::Value body = message.getParams();
    std::string errors;
    if (!readString(body, SOURCE_ID, params.sourceID))
        errors += " :Invalid(missing) type sourceID received,";
    // The layout option is optional; only a value that is present but of the wrong type is an
    // error.
    if (const Json::Value* layout = member(body, SHARESOURCE_LAYOUT_OPTION)) {
        if (layout->isString())
            params.layoutOption = stringToLayoutOption(layout->asString());
        else
            errors += " :Layout oprion should be string type";
    }
    // true means params is filled. false means the error reply has already been sent and the
    // caller only returns.
    if (errors.empty())
        return true;
    sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + errors,
                     message.getRequestId());
    return false;
}

void CompositorModuleServer::handleShareSourceRequest(JsonMessage& message)
{
    ShareSourceParams params;
    if (!readShareSource(message, params))
        return;
    const JsonRpcID id = message.getRequestId();
    // Validation comes before the listener check, so a malformed request is refused for its
    // parameters even when no listener is set.
    refuseWithoutListener(id, "handleShareSourceRequest");
    // The listener receives a ShareRequest holding params, link() and the id, and answers it
    // through methodReply with a ShareSourceReply.
    getEventListener()->shareSourceRequestEvent(std::make_shared<ShareRequest>(params, link(), id));
}

void CompositorModuleServer::handleUnshareSourceRequest(JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    UnshareSourceParams params;
    // Unshare needs only a string shared source id; whether that id is actually shared is not
    // checked here.
    if (!readString(message.getParams(), SHARED_SOURCE_ID, params.sharedSourceID)) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
        return;
    }
    refuseWithoutListener(id, "handleUnshareSourceRequest");
    getEventListener()->unshareSourceRequestEvent(
        std::make_shared<IncomingCompositorRequest<UnshareSourceParams>>(params, link(), id));
}

void CompositorModuleServer::handleReplaceSourceRequest(JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value body = message.getParams();
    ReplaceSourceParams params;
    // Both ids must be strings, and one generic ERROR_INVALID_PARAMETER reply covers a failure of
    // either.
    if (!readString(body, SOURCE_ID, params.sourceID) || !readString(body, SHARED_SOURCE_ID, params.sharedSourceID)) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
        return;
    }
    refuseWithoutListener(id, "handleReplaceSourceRequest");
    getEventListener()->replaceSourceRequestEvent(
        std::make_shared<IncomingCompositorRequest<ReplaceSourceParams>>(params, link(), id));
}

void CompositorModuleServer::handleShowResourceRequest(JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value body = message.getParams();
    ShowResourceParams params;
    std::string errors;
    // The two ids are required and the transition is optional; all problems go into one reply.
    if (!readString(body, SOURCE_ID, params.sourceID))
        errors += ":Invalid sourceID.";
    if (!readString(body, RESOURCE_ID, params.resourceID))
        errors += " :Invalid resourceID.";
    if (const Json::Value* transition = member(body, SHOWRESOURCE_TRANSITION)) {
        if (transition->isString())
            params.transition = stringToTransitionType(transition->asString());
        else
            errors += " :Transition shoulde be string type.";
    }
    if (!errors.empty()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + errors, id);
        return;
    }
    refuseWithoutListener(id, "handleShowResourceRequest");
    getEventListener()->showResourceRequestEvent(
        std::make_shared<IncomingCompositorRequest<ShowResourceParams>>(params, link(), id));
}

void CompositorModuleServer::handleSetupSourceRequest(JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value body = message.getParams();
    SetupSourceParams params;
    std::string errors;
    // Either id will do. When a string shared source id is found, sourceID is not read at all,
    // because && stops at the first false operand.
    if (!readString(body, SHARED_SOURCE_ID, params.sharedSourceID) && !readString(body, SOURCE_ID, params.sourceID))
        errors += " :SourceId/shareSourceId not(invalid) received";
    // Height and width are required unsigned values; a missing or invalid one is refused with
    // ERROR_REQUIRED_PARAMETER_NOT_RECEIVED, a different code from the optional fields below.
    if (!readUint(body, SETUPSOURCE_HEIGHT, params.height))
        errors += " :Height not(invalid) received";
    if (!readUint(body, SETUPSOURCE_WIDTH, params.width))
        errors += " :Width not(invalid) received";
    if (!errors.empty()) {
        sendErrorMessage(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED,
                         errorCodesToString(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED) + errors, id);
        return;
    }
    // Paddings and encryption are optional; their errors go into the same string, which is empty
    // at this point.
    JsonMessage::jsonFillUint(body, SETUPSOURCE_HORPADDING, params.horPadding, errors);
    JsonMessage::jsonFillUint(body, SETUPSOURCE_VERPADDING, params.verPadding, errors);
    std::string encryption;
    JsonMessage::jsonFillString(body, SETUPSOURCE_ENCRYPTIONTYPE, encryption, errors);
    params.encryptionType = stringToEncryptionType(encryption);
    // Only an encryption type that is present but unknown is refused; member() separates that case
    // from an absent one.
    if (params.encryptionType == ENCRYPTION_INVALID && member(body, SETUPSOURCE_ENCRYPTIONTYPE))
        errors += " :Invalid encrytionType received.";
    // Errors in the optional fields are refused with ERROR_INVALID_PARAMETER.
    if (!errors.empty()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + errors, id);
        return;
    }
    refuseWithoutListener(id, "handleSetupSourceRequest");
    getEventListener()->setupSourceRequestEvent(std::make_shared<SetupRequest>(params, link(), id));
}

void CompositorModuleServer::handleSenderNotification(JsonMessage& message)
{
    const Json::Value body = message.getParams();
    std::vector<SourceParams> sources;
    const Json::Value* list = member(body, SENDER_NOTIF_SOURCES);
    // A missing or null list is treated as no sources, and the stored map is still cleared below.
    if (!list || list->isNull()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG,
               "[CompositorModuleServer::handleSenderNotification]: setSources list is empty");
    } else if (!list->isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleServer::handleSenderNotification]: Invalind sender notification");
    } else {
        // Each item is parsed on its own, and an item for which any fill call reports an error is
        // skipped without dropping the rest. For example, three items with one bad leave two.
        for (const Json::Value& item : *list) {
            SourceParams source;
            std::string errors;
            std::string type;
            JsonMessage::jsonFillString(item, SENDER_NOTIF_ID, source.id, errors);
            JsonMessage::jsonFillString(item, SENDER_NOTIF_NAME, source.name, errors);
            JsonMessage::jsonFillBool(item, SENDER_NOTIF_PRIMARY, source.primary, errors);
            JsonMessage::jsonFillBool(item, SENDER_NOTIF_INTERACTIVE, source.interactive, errors);
            JsonMessage::jsonFillString(item, SENDER_NOTIF_TYPE, type, errors);
            source.type = stringToSourceType(type);
            JsonMessage::jsonFillUint(item, SENDER_NOTIF_HOR_RESOLUTION, source.horResolution, errors);
            JsonMessage::jsonFillUint(item, SENDER_NOTIF_VER_RESOLUTION, source.verResolution, errors);
            if (!errors.empty()) {
                UP_LOG(_platform, PLATFORM_LOG_ERROR,
                       "[CompositorModuleServer::handleSenderNotification]: Invalind parameters received %s",
                       errors.c_str());
                continue;
            }
            sources.push_back(source);
        }
    }
    // The whole map is replaced, so a source left out of the latest notification can no longer be
    // requested; for a repeated id, the last item wins.
    _senderSources.clear();
    for (const SourceParams& source : sources)
        _senderSources[source.id] = source;
    // The map is updated before this check, so requestSource sees the new sources even when the
    // listener is missing and this throws.
    if (!getEventListener()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleServer::handleSenderNotification]: _eventListener is not set");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, "handleSenderNotification", __LINE__);
    }
    getEventListener()->senderNotificationEvent(sources);
}

// --- answers

void CompositorModuleServer::sendResult(JsonRpcID& id, const Json::Value& result, const char* operation)
{
    // A null id marks a request that has already been answered, so each request gets at most one
    // reply through here.
    if (id.isNull())
        throw InvalidOperationError(MODULE_COMPOSITOR, "Reply/error already sent for this request", kFile, operation,
                                    __LINE__);
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(id);
    reply.setResult(result);
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::%s] %s", operation,
               e.getErrorMessage().c_str());
        // On failure the id is kept, so the application may try the same reply again.
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, operation, __LINE__);
    }
    // Cleared only after a successful send; the null test above checks this on the next call.
    id = JsonRpcID();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::%s]: reply sent", operation);
}

void CompositorModuleServer::methodReply(ShareRequest* request, ShareSourceReply& reply)
{
    // A null request is ignored.
    if (!request)
        return;
    // An empty shared source id is refused before anything is sent.
    if (reply.sharedSourceID.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::methodReply]: sharedSourceID is empty");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, kFile, "methodReply", __LINE__);
    }
    Json::Value result(Json::objectValue);
    result[SHARED_SOURCE_ID] = reply.sharedSourceID;
    sendResult(request->id, result, "methodReply");
    // Recorded only after sendResult returns, so a failed send leaves no share behind. This entry
    // is what lets requestSetupSource and unshareOnScreenSource accept the id.
    _sharedSources[reply.sharedSourceID] = request->params.sourceID;
}

void CompositorModuleServer::methodReply(IncomingCompositorRequest<UnshareSourceParams>* request)
{
    if (!request)
        return;
    sendResult(request->id, Json::Value("OK"), "methodReply");
    // Erased after "OK" is sent; an id that was never shared is erased without complaint.
    _sharedSources.erase(request->params.sharedSourceID);
}

void CompositorModuleServer::methodReply(SetupRequest* request, SetupSourceReply& reply)
{
    if (!request)
        return;
    // A zero height or width is refused, with the field's name in the error.
    if (reply.height == 0)
        throw InvalidParameterError(MODULE_COMPOSITOR, SETUPSOURCE_HEIGHT, "0", kFile, "methodReply", __LINE__);
    if (reply.width == 0)
        throw InvalidParameterError(MODULE_COMPOSITOR, SETUPSOURCE_WIDTH, "0", kFile, "methodReply", __LINE__);
    Json::Value result(Json::objectValue);
    result[SETUPSOURCE_HEIGHT] = reply.height;
    result[SETUPSOURCE_WIDTH] = reply.width;
    // Zero paddings are left out of the result. Example: height 1080, width 1920 and both paddings
    // 0 send only the two sizes.
    if (reply.horPadding)
        result[SETUPSOURCE_HORPADDING] = reply.horPadding;
    if (reply.verPadding)
        result[SETUPSOURCE_VERPADDING] = reply.verPadding;
    sendResult(request->id, result, "methodReply");
}

void CompositorModuleServer::methodReply(IncomingCompositorRequest<ReplaceSourceParams>* request)
{
    // Replace and show-resource answers carry only "OK" and change no bookkeeping.
    if (request)
        sendResult(request->id, Json::Value("OK"), "methodReply");
}

void CompositorModuleServer::methodReply(IncomingCompositorRequest<ShowResourceParams>* request)
{
    if (request)
        sendResult(request->id, Json::Value("OK"), "methodReply");
}

// --- the receiver's own messages

void CompositorModuleServer::sendNotification(const std::string& method, const Json::Value& params,
                                              const char* operation)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(method);
    notification.setParams(params);
    // A notification expects no reply; a send failure is logged and rethrown as JsonError.
    try {
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::%s] %s", operation,
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, operation, __LINE__);
    }
}

void CompositorModuleServer::setReceiverCapability(const ReceiverCapabilityParams& capability)
{
    // Source types and layout options are required; an empty one throws before anything is built
    // or sent.
    if (capability.sourceTypes.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::setReceiverCapability]: no source types");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_SOURCETYPES, kFile, "setReceiverCapability",
                                          __LINE__);
    }
    if (capability.layoutOptions.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::setReceiverCapability]: no layout options");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_LAYOUT_OPTIONS, kFile,
                                          "setReceiverCapability", __LINE__);
    }
    // Displays are validated first, so a bad display throws before the notification is assembled.
    if (!capability.displays.empty())
        validateDisplayParameters(capability.displays);
    Json::Value params(Json::objectValue);
    params[RECEIVER_NOTIF_CAN_PLAY_AUDIO] = capability.canPlayAudio;
    params[RECEIVER_NOTIF_CAN_REPLACE_SOURCE] = capability.canReplaceSource;
    params[RECEIVER_NOTIF_CAN_ROTATE_SOURCE] = capability.canRotateSource;
    params[RECEIVER_NOTIF_MAXIMUM_FPS] = capability.maximumFPS;
    // The media port is written as an int.
    params[RECEIVER_NOTIF_MEDIA_PORT] = static_cast<int>(capability.mediaPort);
    Json::Value types(Json::arrayValue);
    for (SourceType type : capability.sourceTypes)
        types.append(sourceTypeToString(type));
    params[RECEIVER_NOTIF_SOURCETYPES] = types;
    Json::Value layouts(Json::arrayValue);
    for (LayoutOption layout : capability.layoutOptions)
        layouts.append(layoutOptionToString(layout));
    params[RECEIVER_NOTIF_LAYOUT_OPTIONS] = layouts;
    Json::Value transitions(Json::arrayValue);
    for (TransitionType transition : capability.transitions)
        transitions.append(transitionTypeToString(transition));
    // With no transitions given, TRANSITION_AUTO is announced on its own.
    if (transitions.empty())
        transitions.append(transitionTypeToString(TRANSITION_AUTO));
    params[RECEIVER_NOTIF_TRANSITIONS] = transitions;
    Json::Value encryptions(Json::arrayValue);
    for (const EncryptionTypeParams& encryption : capability.encryptionTypes) {
        // An invalid type aborts the whole notification; nothing has been sent yet, because
        // sending happens last.
        if (encryption.type == ENCRYPTION_INVALID) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[CompositorModuleServer::setReceiverCapability]: invalid encryption type");
            throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_ENCRYPTIONS,
                                              "encryption type should be valid type", kFile, "setReceiverCapability",
                                              __LINE__);
        }
        Json::Value entry(Json::objectValue);
        entry[RECEIVER_NOTIF_ENCRYPTION_TYPE] = encryptionTypeToString(encryption.type);
        // A null encryption needs no keys; every other type must carry both an encryption key and
        // an authentication key.
        if (encryption.type != ENCRYPTION_NULL) {
            // The keys are media secrets: they go on the wire and nowhere else.
            if (encryption.encryptionKey.empty())
                throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_ENCRYPTION_KEY,
                                                  "encryption key should not be empty.", kFile, "setReceiverCapability",
                                                  __LINE__);
            entry[RECEIVER_NOTIF_ENCRYPTION_KEY] = encryption.encryptionKey;
            if (encryption.authenticationKey.empty())
                throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_AUTHENTICATION_KEY,
                                                  "authentication key should not be empty.", kFile,
                                                  "setReceiverCapability", __LINE__);
            entry[RECEIVER_NOTIF_AUTHENTICATION_KEY] = encryption.authenticationKey;
        }
        encryptions.append(entry);
    }
    // An empty list is announced as a single null-encryption entry, so the array sent is never
    // empty.
    if (encryptions.empty()) {
        Json::Value none(Json::objectValue);
        none[RECEIVER_NOTIF_ENCRYPTION_TYPE] = encryptionTypeToString(ENCRYPTION_NULL);
        encryptions.append(none);
    }
    params[RECEIVER_NOTIF_ENCRYPTIONS] = encryptions;
    // Displays are optional and are left out entirely when there are none.
    if (!capability.displays.empty()) {
        Json::Value displays(Json::arrayValue);
        generateDisplayParameters(capability.displays, displays);
        params[RECEIVER_NOTIF_DISPLAYS] = displays;
    }
    // Reached only after every check has passed.
    sendNotification(RECEIVER_NOTIFICATION_METHOD, params, "setReceiverCapability");
}

// Every display needs an id, and every source on it needs a shared source id, a source id and a
// producer; the first missing field throws.
void CompositorModuleServer::validateDisplayParameters(std::vector<DisplaysParams> displays)
{
    for (const DisplaysParams& display : displays) {
        if (display.displayID.empty())
            throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_DISPLAY_ID, kFile,
                                              "validateDisplayParameters", __LINE__);
        for (const DisplaySourcesParams& source : display.sources) {
            if (source.sharedSourceID.empty())
                throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_DISPLAY_SHARED_SOURCE_ID, kFile,
                                                  "validateDisplayParameters", __LINE__);
            if (source.sourceID.empty())
                throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_DISPLAY_SOURCE_ID, kFile,
                                                  "validateDisplayParameters", __LINE__);
            if (source.producer.empty())
                throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RECEIVER_NOTIF_DISPLAY_SOURCE_PRODUCER, kFile,
                                                  "validateDisplayParameters", __LINE__);
        }
    }
}

// Writes one object per display and adds a sources array only when the display has sources; the
// values are not checked here but by validateDisplayParameters beforehand.
void CompositorModuleServer::generateDisplayParameters(std::vector<DisplaysParams> displays, Json::Value& out)
{
    for (const DisplaysParams& display : displays) {
        Json::Value object(Json::objectValue);
        object[RECEIVER_NOTIF_DISPLAY_ID] = display.displayID;
        object[RECEIVER_NOTIF_DISPLAY_NAME] = display.name;
        object[RECEIVER_NOTIF_DISPLAY_POSITIONX] = display.positionX;
        object[RECEIVER_NOTIF_DISPLAY_POSITIONY] = display.positionY;
        object[RECEIVER_NOTIF_DISPLAY_WIDTH] = display.width;
        object[RECEIVER_NOTIF_DISPLAY_HEIGHT] = display.height;
        if (!display.sources.empty()) {
            Json::Value sources(Json::arrayValue);
            for (const DisplaySourcesParams& source : display.sources) {
                Json::Value item(Json::objectValue);
                item[RECEIVER_NOTIF_DISPLAY_SHARED_SOURCE_ID] = source.sharedSourceID;
                item[RECEIVER_NOTIF_DISPLAY_SOURCE_ID] = source.sourceID;
                item[RECEIVER_NOTIF_DISPLAY_SOURCE_PRODUCER] = source.producer;
                item[RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONX] = source.positionX;
                item[RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONY] = source.positionY;
                item[RECEIVER_NOTIF_DISPLAY_SOURCE_WIDTH] = source.width;
                item[RECEIVER_NOTIF_DISPLAY_SOURCE_HEIGHT] = source.height;
                sources.append(item);
            }
            object[RECEIVER_NOTIF_DISPLAY_SOURCES] = sources;
        }
        out.append(object);
    }
}

void CompositorModuleServer::unshareOnScreenSource(const SourcesUnsharedNotificationParams& params)
{
    // An empty id list is refused.
    if (params.sharedSourcesID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, "sharedSourcesD", kFile, "unshareOnScreenSource",
                                          __LINE__);
    // Every id is checked before any pointer is removed.
    for (const std::string& id : params.sharedSourcesID)
        if (!_sharedSources.count(id))
            throw InvalidParameterError(MODULE_COMPOSITOR, SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID, id, kFile,
                                        "unshareOnScreenSource", __LINE__);
    Json::Value ids(Json::arrayValue);
    for (const std::string& id : params.sharedSourcesID) {
        // Removes each id's pointers in turn. If the pointer module is missing, the throw comes at
        // the first id that has pointers, after the pointers of earlier ids have already been
        // removed.
        validateAndUnsharePointer(id);
        ids.append(id);
    }
    Json::Value body(Json::objectValue);
    body[SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID] = ids;
    if (!params.reason.empty())
        body[SOURCES_UNSHARED_NOTIF_REASON] = params.reason;
    try {
        sendNotification(SOURCES_UNSHARED_NOTIFICATION_METHOD, body, "unshareOnScreenSource");
    } catch (const JsonError&) {
        // Already logged; the withdrawal stands.
    }
}

void CompositorModuleServer::validateAndUnsharePointer(std::string sharedSourceID)
{
    // An id that was never shared is refused.
    if (!_sharedSources.count(sharedSourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, sharedSourceID, kFile,
                                    "validateAndUnsharePointer", __LINE__);
    const auto pointers = _sharedSourcePointers.find(sharedSourceID);
    // With no pointers there is nothing to remove, so the pointer module is needed only when
    // pointers exist.
    if (pointers == _sharedSourcePointers.end() || pointers->second.empty())
        return;
    PointerModuleServer* pointerModule = getPointerModuleServer();
    if (!pointerModule)
        throw DependentModuleNotConfiguredError(MODULE_COMPOSITOR, MODULE_POINTER, kFile, "validateAndUnsharePointer",
                                                __LINE__);
    // A copy is iterated because the loop erases from the same set, which would invalidate the
    // loop's own iterator.
    const std::set<std::string> ids = pointers->second;
    for (const std::string& pointerID : ids) {
        PointerRemovedNotificationParams removal;
        removal.pointerID = pointerID;
        removal.sharedSourceID = sharedSourceID;
        // The pointer is dropped from the set whether or not the pointer module reports success;
        // the result only decides the log line.
        if (pointerModule->pointerRemovedNotification(removal))
            UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                   "[CompositorModuleServer::validateAndUnsharePointer]: pointer removed");
        _sharedSourcePointers[sharedSourceID].erase(pointerID);
    }
}

PointerModuleServer* CompositorModuleServer::getPointerModuleServer()
{
    // Null when there is no protocol, or when the protocol returns no PointerModuleServer for the
    // pointer module.
    auto* pointer = _protocol
        ? dynamic_cast<PointerModuleServer*>(_protocol->getOptionalModule(MODULE_POINTER, ROLE_SERVER))
        : nullptr;
    if (!pointer)
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleServer::getPointerModuleServer]: no pointer module");
    return pointer;
}

void CompositorModuleServer::addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID)
{
    // Empty ids are ignored, and the shared source id is not checked against _sharedSources.
    if (sharedSourceID.empty() || pointerID.empty())
        return;
    _sharedSourcePointers[sharedSourceID].insert(pointerID);
    // Kept in step with the set above, so deletePointerOfSharedSource can find the owner from the
    // pointer id alone.
    _pointerSharedSources[pointerID] = sharedSourceID;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::addPointerToSharedSource]: pointer linked");
}

void CompositorModuleServer::deletePointerOfSharedSource(const std::string& pointerID)
{
    if (pointerID.empty())
        return;
    // An unknown pointer id is ignored.
    const auto owner = _pointerSharedSources.find(pointerID);
    if (owner == _pointerSharedSources.end())
        return;
    const auto pointers = _sharedSourcePointers.find(owner->second);
    if (pointers != _sharedSourcePointers.end()) {
        pointers->second.erase(pointerID);
        // An emptied set is removed, so pointersOfSharedSource then returns null rather than an
        // empty set.
        if (pointers->second.empty())
            _sharedSourcePointers.erase(pointers);
    }
    _pointerSharedSources.erase(owner);
}

const std::set<std::string>* CompositorModuleServer::pointersOfSharedSource(const std::string& sharedSourceID) const
{
    // The result points into the map and is invalidated when that entry is erased.
    const auto pointers = _sharedSourcePointers.find(sharedSourceID);
    return pointers == _sharedSourcePointers.end() ? nullptr : &pointers->second;
}

void CompositorModuleServer::requestSource(const RequestSourceParams& params, void* context)
{
    // The listener must be set first, because the reply is reported to it.
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, "requestSource", __LINE__);
    if (params.sourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, "SOURCEID", kFile, "requestSource", __LINE__);
    // Only ids from the latest sender notification may be requested.
    if (!_senderSources.count(params.sourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, params.sourceID, kFile, "requestSource", __LINE__);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(REQUESTSOURCE_METHOD);
    Json::Value body(Json::objectValue);
    body[SOURCE_ID] = params.sourceID;
    request.setParams(body);
    try {
        // The module and context go with the request; the reply comes back through handleResponse
        // with the same context.
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::requestSource] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, "requestSource", __LINE__);
    }
}

void CompositorModuleServer::requestSetupSource(const RequestSetupSourceParams& params, void* context)
{
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, "requestSetupSource", __LINE__);
    // The id must have been recorded as shared by a share answer sent from methodReply.
    if (!_sharedSources.count(params.sharedSourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, params.sharedSourceID, kFile,
                                    "requestSetupSource", __LINE__);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(REQUESTSETUP_SOURCE_METHOD);
    Json::Value body(Json::objectValue);
    body[SHARED_SOURCE_ID] = params.sharedSourceID;
    request.setParams(body);
    try {
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServer::requestSetupSource] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, "requestSetupSource", __LINE__);
    }
}

ReplyMessage CompositorModuleServer::readOkReply(JsonMessage& reply)
{
    ReplyMessage record;
    // An error reply is parsed into the record's error fields and returned as it is.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
        return record;
    }
    const Json::Value result = reply.getResult();
    if (!result.isString())
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleServer::readOkReply]: result is not a string");
    // Any result other than the string "OK" counts as an error with the text "NotOK"; a non-string
    // result is also logged.
    if (!result.isString() || result.asString() != "OK") {
        record.error = true;
        record.message = "NotOK";
    }
    return record;
}

void CompositorModuleServer::handleRequestSourceReply(JsonMessage& reply, void* context)
{
    // The reply is read first; without a listener the call then throws, and the record is not
    // reported.
    const ReplyMessage record = readOkReply(reply);
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, "handleRequestSourceReply", __LINE__);
    getEventListener()->requestSourceReplyEvent(record, context);
}

void CompositorModuleServer::handleRequestSetupSourceReply(JsonMessage& reply, void* context)
{
    const ReplyMessage record = readOkReply(reply);
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, "handleRequestSetupSourceReply", __LINE__);
    getEventListener()->requestSetupSourceReplyEvent(record, context);
}

} // namespace unifiedprotocol
