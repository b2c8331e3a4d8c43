/*
 * Implements the receiver side of compositor version 1.1 on top of the 1.0 server. Incoming
 * messages enter through handleMessage, which sends requests to handleRequest and notifications to
 * handleNotification. Replies to requests this side sent arrive through handleResponse. Everything
 * 1.1 adds is delivered to one 1.1 listener, which setEventListener stores in _listener and
 * listenerV1_1 demands before use. methodReply records each answered share in _sharedSources,
 * which updateSharedSourceLayout checks, while the state and thumbnail calls accept only IDs
 * already in _senderSources.
 */
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"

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
// Tag passed as the file name in every error raised here.
const char* const kFile = "compositormoduleserverv1_1";
}

CompositorModuleServerV1_1::CompositorModuleServerV1_1(Platform* platform, Protocol* protocol)
    : CompositorModuleServer(platform, protocol)
{
}

CompositorModuleServerV1_1::~CompositorModuleServerV1_1()
{
    // dropAnchor runs before the listener check, so it happens even when no listener is set.
    dropAnchor();
    if (!_listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "~CompositorModuleServerV1_1:: EventListener not configured");
        return;
    }
    // Exceptions from the listener are logged and swallowed because a destructor is implicitly
    // noexcept, and letting one escape would call std::terminate.
    try {
        _listener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleServerV1_1 deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleServerV1_1 deletion");
    }
}

void CompositorModuleServerV1_1::setEventListener(CompositorModuleServerEventListener* listener)
{
    // Clearing first means a null argument simply removes the listener, and a listener of the
    // wrong type also leaves none set when the error is thrown.
    _listener = nullptr;
    if (!listener)
        return;
    // dynamic_cast yields null for a listener that implements only the 1.0 interface, which is the
    // case rejected below.
    auto* v11 = dynamic_cast<CompositorModuleServerEventListenerV1_1*>(listener);
    if (!v11)
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, "Invalid listener configuration", kFile, "setEventListener",
                                         __LINE__);
    _listener = v11;
}

CompositorModuleServer::CompositorModuleServerEventListener* CompositorModuleServerV1_1::getEventListener()
{
    // Upcasts the stored 1.1 listener to the base interface; null when none is set.
    return _listener;
}

CompositorModuleServerV1_1::CompositorModuleServerEventListenerV1_1*
CompositorModuleServerV1_1::listenerV1_1(const char* operation)
{
    // Used both as a guard whose result is dropped and as the accessor for listener calls; the
    // operation name goes into the error so the caller that lacked a listener can be told apart.
    if (!_listener)
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, operation, __LINE__);
    return _listener;
}

// --- dispatch

void CompositorModuleServerV1_1::handleMessage(JsonMessage& message)
{
    // Without a binary part, a thumbnail notification arriving here is dropped by the null or
    // zero-length check in handleThumbnailNotification.
    handleMessage(message, nullptr, 0);
}

void CompositorModuleServerV1_1::handleMessage(JsonMessage& message, char* binary, unsigned length)
{
    // Only requests and notifications are handled here; any other type is logged at debug level
    // and ignored.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message, binary, length);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleServer::handleMessage]: Invalid Message type Received");
}

void CompositorModuleServerV1_1::handleRequest(JsonMessage& message)
{
    try {
        // Only shareSource is handled by this class; every other request method goes to the 1.0
        // handler.
        if (message.getMethod() == SHARESOURCE_METHOD)
            handleShareSourceRequest(message);
        else
            CompositorModuleServer::handleRequest(message);
    } catch (const Json::LogicError& e) {
        // A jsoncpp LogicError, raised when a member has the wrong JSON type, becomes an
        // invalid-parameter error reply; the exception text is appended to the code's text with no
        // separator.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleServerV1_1::handleRequest]: %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

void CompositorModuleServerV1_1::handleNotification(JsonMessage& message, char* binary, unsigned length)
{
    try {
        // Any method other than these two is ignored here without reaching the 1.0 notification
        // handler, and exceptions other than LogicError, such as a missing listener, propagate to
        // the caller.
        if (message.getMethod() == SENDER_NOTIFICATION_METHOD)
            handleSenderNotification(message);
        else if (message.getMethod() == THUMBNAIL_NOTIFICATION_METHOD)
            handleThumbnailNotification(message, binary, length);
    } catch (const Json::LogicError& e) {
        // A notification has no reply, so a parsing error can only be logged.
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleServer: handleNotification]: error in notification parsing = %s", e.what());
    }
}

void CompositorModuleServerV1_1::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        // The two thumbnail methods are the requests this class sends itself; replies to any other
        // method are left to the 1.0 handler.
        if (method == REGISTER_SOURCE_FOR_THUMBNAILS_METHOD)
            handleRegisterSourceForThumbnailReply(reply, context);
        else if (method == UN_REGISTER_SOURCE_FOR_THUMBNAILS_METHOD)
            handleUnregisterSourceForThumbnailReply(reply, context);
        else
            CompositorModuleServer::handleResponse(method, reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleServerV1_1::handleResponse]: error in response parsing = %s", e.what());
    }
}

// --- shareSource, version 1.1

void CompositorModuleServerV1_1::handleShareSourceRequest(JsonMessage& message)
{
    ShareSourceParams params;
    // Nothing further is sent from here when readShareSource returns false.
    if (!readShareSource(message, params))
        return;
    const JsonRpcID id = message.getRequestId();
    // Checked before the listener is dereferenced on the next line.
    refuseWithoutListener(id, "handleShareSourceRequest");
    // The shared request carries the parsed params, link() and the request id, which methodReply
    // later reads back to address the result and to learn the original sourceID.
    _listener->shareSourceRequestEvent(std::make_shared<ShareRequestV1_1>(params, link(), id));
}

void CompositorModuleServerV1_1::methodReply(ShareRequestV1_1* request, ShareSourceReplyV1_1& reply)
{
    // A null request is ignored, with nothing sent.
    if (!request)
        return;
    // The check comes before anything is sent, so an empty ID produces no reply at all.
    if (reply.sharedSourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, kFile, "methodReply", __LINE__);
    Json::Value result(Json::objectValue);
    result[SHARED_SOURCE_ID] = reply.sharedSourceID;
    result[SHARED_SOURCE_STATE] = sourceStateToString(reply.sourceState);
    // Example: sharedSourceID "s1" with SOURCE_STATE_SHARING sends the result {"sharedSourceID":
    // "s1", "sourceState": "sharing"} for request->id.
    sendResult(request->id, result, "methodReply");
    // Recorded only after sendResult returns, so an exception from it leaves the map unchanged; a
    // repeated sharedSourceID overwrites the earlier sourceID.
    _sharedSources[reply.sharedSourceID] = request->params.sourceID;
}

// --- the receiver's own 1.1 messages

void CompositorModuleServerV1_1::updateSharedSourceLayout(const SourceLayoutNotificationParams& params)
{
    if (params.sharedSourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, "sharedSourcesD", kFile, "updateSharedSourceLayout",
                                          __LINE__);
    // Only shared IDs recorded by methodReply pass. Example: after methodReply stored "s1",
    // LAYOUT_QUADRANT2 for "s1" sends {"sharedSourceID": "s1", "sharedLayout": "quadrant2"}, while
    // an unrecorded "s2" throws InvalidParameterError before anything is built.
    if (!_sharedSources.count(params.sharedSourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, params.sharedSourceID, kFile,
                                    "updateSharedSourceLayout", __LINE__);
    Json::Value body(Json::objectValue);
    body[SOURCE_LAYOUT_NOTIF_SHARED_SOURCES_ID] = params.sharedSourceID;
    body[SOURCE_LAYOUT_NOTIF_SHARED_LAYOUT] = layoutOptionToString(params.sharedLayout);
    try {
        sendNotification(SOURCE_LAYOUT_NOTIFICATION_METHOD, body, "updateSharedSourceLayout");
    } catch (const JsonError&) {
        // Logged by sendNotification; a layout change has nobody to report to.
    }
}

void CompositorModuleServerV1_1::sourceStateNotification(const SourceStateNotificationParams& params)
{
    if (params.sourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SOURCE_ID, kFile, "sourceStateNotification", __LINE__);
    // The source must already be in _senderSources; with "a" there and SOURCE_STATE_VISIBLE, the
    // body is {"sourceID": "a", "sourceState": "visible"}.
    if (!_senderSources.count(params.sourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, params.sourceID, kFile, "sourceStateNotification",
                                    __LINE__);
    Json::Value body(Json::objectValue);
    body[SOURCE_STATE_NOTIF_SOURCE_ID] = params.sourceID;
    body[SOURCE_STATE_NOTIF_SOURCE_STATE] = sourceStateToString(params.sourceState);
    try {
        sendNotification(SOURCE_STATE_NOTIFICATION, body, "sourceStateNotification");
    } catch (const JsonError&) {
        // Logged by sendNotification.
    }
}

void CompositorModuleServerV1_1::sendThumbnailRequest(const std::string& method, const Json::Value& params,
                                                      void* context, const char* operation)
{
    // The request carries no binary part, and this object is passed as the handler along with the
    // caller's context.
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(method);
    request.setParams(params);
    try {
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        // The protocol's exception is logged at warning level and rethrown as a JsonError carrying
        // its message text, so callers of the thumbnail methods see a single error type.
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleServerV1_1::%s] %s", operation,
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, operation, __LINE__);
    }
}

void CompositorModuleServerV1_1::registerSourceForThumbnails(const RegisterSourceForThumbnailParams& params,
                                                             void* context)
{
    // The listener is required up front, with its pointer unused, because the reply can only be
    // delivered to it. The checks then run in the order listener, empty ID, unknown ID, and the
    // first failure throws.
    listenerV1_1("registerSourceForThumbnails");
    if (params.sourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SOURCE_ID, kFile, "registerSourceForThumbnails", __LINE__);
    if (!_senderSources.count(params.sourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, params.sourceID, kFile, "registerSourceForThumbnails",
                                    __LINE__);
    Json::Value body(Json::objectValue);
    // Every numeric field is sent as given, so with a default record only sourceID needs setting,
    // and the sizes and interval go out as 500 each.
    body[REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID] = params.sourceID;
    body[REGISTER_SOURCE_FOR_THUMBNAILS_HOR_RESOLUTION] = params.horResolution;
    body[REGISTER_SOURCE_FOR_THUMBNAILS_VER_RESOLUTION] = params.verResolution;
    body[REGISTER_SOURCE_FOR_THUMBNAILS_TIME_INTERVAL] = params.timeInterval;
    body[REGISTER_SOURCE_FOR_THUMBNAILS_MIME_TYPE] = mimetypesToString(params.mimeType);
    sendThumbnailRequest(REGISTER_SOURCE_FOR_THUMBNAILS_METHOD, body, context, "registerSourceForThumbnails");
}

void CompositorModuleServerV1_1::unregisterSourceForThumbnails(const UnRegisterSourceForThumbnailParams& params,
                                                               void* context)
{
    // Same three checks in the same order as registration; the body carries only the source ID.
    listenerV1_1("unregisterSourceForThumbnails");
    if (params.sourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SOURCE_ID, kFile, "unregisterSourceForThumbnails",
                                          __LINE__);
    if (!_senderSources.count(params.sourceID))
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, params.sourceID, kFile,
                                    "unregisterSourceForThumbnails", __LINE__);
    Json::Value body(Json::objectValue);
    body[UN_REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID] = params.sourceID;
    sendThumbnailRequest(UN_REGISTER_SOURCE_FOR_THUMBNAILS_METHOD, body, context, "unregisterSourceForThumbnails");
}

void CompositorModuleServerV1_1::handleRegisterSourceForThumbnailReply(JsonMessage& reply, void* context)
{
    // The reply is read before the listener is looked up. A missing listener then throws
    // ListenerNotConfiguredError, which is not a Json::LogicError and so passes through
    // handleResponse's catch.
    const ReplyMessage record = readOkReply(reply);
    listenerV1_1("handleRegisterSourceForThumbnailReply")->registerSourceForThumbnailsReplyEvent(record, context);
}

void CompositorModuleServerV1_1::handleUnregisterSourceForThumbnailReply(JsonMessage& reply, void* context)
{
    const ReplyMessage record = readOkReply(reply);
    listenerV1_1("handleUnregisterSourceForThumbnailReply")->unregisterSourceForThumbnailsReplyEvent(record, context);
}

void CompositorModuleServerV1_1::handleThumbnailNotification(JsonMessage& message, char* binary, unsigned length)
{
    const Json::Value params = message.getParams();
    ThumbnailNotificationParams record;
    std::string errors;
    // The source ID is mandatory: a missing member, or one that jsonFillString rejects, drops the
    // whole notification with a warning.
    if (!params.isMember(THUMBNAIL_NOTIF_SOURCES_ID))
        errors = "SourceID required:";
    else
        JsonMessage::jsonFillString(params, THUMBNAIL_NOTIF_SOURCES_ID, record.sourceID, errors);
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[CompositorModuleServerV1_1::handleThumbnailNotification]: invalid parameter receieved = %s",
               errors.c_str());
        return;
    }
    // errors is empty here, so anything it collects from now on comes from the size and MIME
    // fields only; those problems are logged but do not stop delivery.
    std::string mime;
    JsonMessage::jsonFillUint(params, THUMBNAIL_NOTIF_HOR_RESOLUTION, record.horResolution, errors);
    JsonMessage::jsonFillUint(params, THUMBNAIL_NOTIF_VER_RESOLUTION, record.verResolution, errors);
    JsonMessage::jsonFillString(params, THUMBNAIL_NOTIF_MIME_TYPE, mime, errors);
    // Runs even when the MIME member was missing or rejected, converting whatever text mime then
    // holds.
    record.mimeType = stringToMimeTypes(mime);
    if (!errors.empty())
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[CompositorModuleServerV1_1::handleThumbnailNotification]: invalid parameter receieved = %s",
               errors.c_str());
    // The image itself is the binary part; a null pointer or zero length drops the notification
    // after the parse.
    if (!binary || length == 0) {
        UP_LOG(
            _platform, PLATFORM_LOG_WARNING,
            "[CompositorModuleServerV1_1::handleThumbnailNotification]: invalid parameter binary information received");
        return;
    }
    // The listener gets the record plus the raw bytes and their length; a missing listener throws
    // from here, outside the LogicError catch in handleNotification.
    listenerV1_1("handleThumbnailNotification")->thumbnailNotificationEvent(record, length, binary);
}

} // namespace unifiedprotocol
