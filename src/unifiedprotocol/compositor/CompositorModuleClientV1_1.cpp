// Compositor module, client role, version 1.1.
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"

#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <json/value.h>

namespace unifiedprotocol
{

namespace
{

// Names this file in the errors it throws, next to the function name and line.
const char* const kFile = "compositormoduleclientv1_1";

// Returns true only when object is a JSON object holding name as a string. Otherwise out keeps its
// old value, so a caller can preset a default.
bool stringMember(const Json::Value& object, const std::string& name, std::string& out)
{
    // isObject is tested first, so a null, array or scalar value yields false instead of being
    // searched for a member.
    if (!object.isObject() || !object.isMember(name) || !object[name].isString())
        return false;
    out = object[name].asString();
    return true;
}

} // namespace

CompositorModuleClientV1_1::CompositorModuleClientV1_1(Platform* platform, Protocol* protocol)
    : CompositorModuleClient(platform, protocol)
{
}

// Destructors are implicitly noexcept, so an exception escaping the listener here would end the
// program; each exception is therefore logged and dropped.
CompositorModuleClientV1_1::~CompositorModuleClientV1_1()
{
    if (_clientEventListener1) {
        try {
            // The listener hears of the removal before the pointer to it is cleared.
            _clientEventListener1->moduleRemovedEvent();
        } catch (const std::exception& e) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleClientV1_1 deletion: %s",
                   e.what());
        } catch (...) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleClientV1_1 deletion");
        }
        _clientEventListener1 = nullptr;
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "~CompositorModuleClientV1_1:: EventListener not configured");
    }
}

// A null listener clears the current one without error.
void CompositorModuleClientV1_1::setEventListener(CompositorModuleClientEventListener* listener)
{
    if (!listener) {
        _clientEventListener1 = nullptr;
        return;
    }
    // dynamic_cast yields null for a listener that implements only the version 1.0 interface. The
    // old listener is already overwritten at that point, so after the throw the module has none.
    _clientEventListener1 = dynamic_cast<CompositorModuleClientEventListenerV1_1*>(listener);
    if (!_clientEventListener1)
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, "Invalid listener configuration", kFile, __func__,
                                         __LINE__);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[setEventListener]: listener set");
}

// Returns the version 1.1 listener through its base interface; the base class's own listener field
// is not consulted.
CompositorModuleClient::CompositorModuleClientEventListener* CompositorModuleClientV1_1::getEventListener()
{
    return _clientEventListener1;
}

// --- routing ---

void CompositorModuleClientV1_1::handleMessage(JsonMessage& message)
{
    // A message without an attachment takes the same path with an empty one.
    handleMessage(message, nullptr, 0);
}

// Any attachment is ignored; replies do not come this way but through handleResponse.
void CompositorModuleClientV1_1::handleMessage(JsonMessage& message, char*, unsigned)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[handleMessage]: %s", message.getMethod().c_str());
    switch (message.getMessageType()) {
    case JSONRPC_REQUEST:
        handleRequest(message);
        return;
    case JSONRPC_NOTIFICATION:
        handleNotification(message);
        return;
    default:
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[handleMessage]: Invalid Message type Received");
        return;
    }
}

void CompositorModuleClientV1_1::handleRequest(JsonMessage& message)
{
    const std::string method = message.getMethod();
    if (method != REGISTER_SOURCE_FOR_THUMBNAILS_METHOD && method != UN_REGISTER_SOURCE_FOR_THUMBNAILS_METHOD) {
        CompositorModuleClient::handleRequest(message);
        return;
    }
    // A parsing error thrown by either handler becomes an ERROR_INVALID_PARAMETER reply whose text
    // ends with the exception message.
    try {
        if (method == REGISTER_SOURCE_FOR_THUMBNAILS_METHOD)
            handleRegisterSourceForThumbnailsRequest(message);
        else
            handleUnregisterSourceForThumbnailsRequest(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleClientV1_1::handleRequest]: %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

// A notification has no id to answer, so a parse error is only logged and an unknown method is
// dropped without a trace.
void CompositorModuleClientV1_1::handleNotification(JsonMessage& message)
{
    try {
        // The first two names are the version 1.0 notifications, still reached through the virtual
        // handlers that the base class declares.
        const std::string method = message.getMethod();
        if (method == RECEIVER_NOTIFICATION_METHOD)
            handleReceiverNotification(message);
        else if (method == SOURCES_UNSHARED_NOTIFICATION_METHOD)
            handleSourcesUnsharedNotification(message);
        else if (method == SOURCE_LAYOUT_NOTIFICATION_METHOD)
            handleSourceLayoutNotification(message);
        else if (method == SOURCE_STATE_NOTIFICATION)
            handlesourceStateNotification(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleClientV1_1::handleNotification]: error in notification parsing = %s", e.what());
    }
}

// Share replies go to this class's handler and setup replies to the virtual
// handleSetupSourceReply; every other method falls to the base router. Parse errors are logged and
// not passed on.
void CompositorModuleClientV1_1::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[CompositorModuleClientV1_1::handleResponse]: reply to %s",
           method.c_str());
    try {
        if (method == SHARESOURCE_METHOD)
            handleShareSourceReply(reply, context);
        else if (method == SETUP_SOURCE_METHOD)
            handleSetupSourceReply(reply, context);
        else
            CompositorModuleClient::handleResponse(method, reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleClientV1_1::handleResponse]: Error in response parsing = %s", e.what());
    }
}

// --- share reply and notifications ---

void CompositorModuleClientV1_1::handleShareSourceReply(JsonMessage& reply, void* context)
{
    // The version 1.1 record adds the state of the new shared source to the version 1.0 fields.
    ShareSourceReplyV1_1 record;
    const JsonRpcID id = reply.getRequestId();
    const Json::Value result = reply.getResult();
    std::string sharedSourceID;
    // An error reply fills the error fields and records no share.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleShareSourceReply]: error reply received");
        parseErrorReply(reply, record);
    } else if (stringMember(result, SHARED_SOURCE_ID, sharedSourceID)) {
        // Reached only when the result holds a string shared source id; a result without one falls
        // to the error record below.
        record.sharedSourceID = sharedSourceID;
        std::string state;
        // The state is optional: a missing or non-string state does not turn the reply into an
        // error.
        stringMember(result, SHARED_SOURCE_STATE, state);
        record.sourceState = stringToSourceState(state);
        // The id of the sent request finds the source that was shared. With no pending entry, the
        // shared id is still recorded but mapped to an empty source id.
        auto pending = _pendingSourceIDs.find(id);
        _sharedSources[sharedSourceID] = pending != _pendingSourceIDs.end() ? pending->second : std::string();
    } else {
        // A result without a usable shared source id is reported as an error record instead of an
        // exception.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleShareSourceReply]: Invalid Shared Source ID");
        record.error = true;
        record.message = " :Invalid sharedSourceID received";
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleShareSourceReply]: shareSource reply received id : %s",
           record.sharedSourceID.c_str());
    // Erased on every outcome, so an error reply also ends the wait and getPendingRequestCount
    // drops by one.
    _pendingSourceIDs.erase(id);
    // The bookkeeping above runs before this check, so the share stays recorded even when no
    // listener is set and the call throws.
    if (!_clientEventListener1) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleShareSourceReply]: _clientEventListener not set");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    _clientEventListener1->shareSourceReplyEvent(record, context);
}

// Both fields are required; a notification missing either is logged and dropped, since
// notifications get no error reply.
void CompositorModuleClientV1_1::handleSourceLayoutNotification(JsonMessage& notification)
{
    const Json::Value params = notification.getParams();
    SourceLayoutNotificationParams record;
    if (!stringMember(params, SOURCE_LAYOUT_NOTIF_SHARED_SOURCES_ID, record.sharedSourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handleSourceLayoutNotification]: sharedSourceID should be string type.");
        return;
    }
    std::string layout;
    if (!stringMember(params, SOURCE_LAYOUT_NOTIF_SHARED_LAYOUT, layout)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handleSourceLayoutNotification]: sharedLayout should be string type.");
        return;
    }
    // The text is mapped by stringToLayoutOption; an unknown layout is not refused here.
    record.sharedLayout = stringToLayoutOption(layout);
    // Unlike the state notification, a missing listener here throws, and handleNotification
    // catches only Json::LogicError.
    if (!_clientEventListener1) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handleSourceLayoutNotification]: _clientEventListener1 not set");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleSourceLayoutNotification]: %s", record.sharedSourceID.c_str());
    _clientEventListener1->sourceLayoutNotificationEvent(record);
}

// Only the source id is required; when the state is missing or not a string, the record is still
// delivered with its default state.
void CompositorModuleClientV1_1::handlesourceStateNotification(const JsonMessage& notification)
{
    const Json::Value params = notification.getParams();
    SourceStateNotificationParams record;
    if (!stringMember(params, SOURCE_STATE_NOTIF_SOURCE_ID, record.sourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handlesourceStateNotification]: sourceID should be string type.");
        return;
    }
    std::string state;
    if (stringMember(params, SOURCE_STATE_NOTIF_SOURCE_STATE, state))
        record.sourceState = stringToSourceState(state);
    else
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handlesourceStateNotification]: sourceState should be string type.");
    // A missing listener drops the notification without throwing.
    if (!_clientEventListener1) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handlesourceStateNotification]: _clientEventListner1 not set.");
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_ERROR,
           "[CompositorModule: handlesourceStateNotification]: sourceStateNotification sent to application.");
    _clientEventListener1->sourceStateNotificationEvent(record);
}

// --- thumbnails ---

void CompositorModuleClientV1_1::handleRegisterSourceForThumbnailsRequest(JsonMessage& request)
{
    // Read first so that every error reply below can carry it.
    const JsonRpcID id = request.getRequestId();
    const Json::Value params = request.getParams();
    // Absent params pass this test and then fail the source id check with a required-parameter
    // error. Params of any other non-object type throw, and handleRequest turns that into
    // ERROR_INVALID_PARAMETER.
    if (!params.isNull() && !params.isObject())
        throw Json::LogicError("params is not an object");
    RegisterSourceForThumbnailParams record;
    // The source id is required and must be a string.
    if (!stringMember(params, REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID, record.sourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule::handleRegisterSourceForThumbnailsRequest]: Invalid Source ID");
        sendErrorMessage(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED,
                         errorCodesToString(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED) + ":sourceId parameter is invalid",
                         id);
        return;
    }
    // asUInt raises Json::LogicError for a text or a negative number: answered with 1004.
    record.horResolution = params.get(REGISTER_SOURCE_FOR_THUMBNAILS_HOR_RESOLUTION, 0).asUInt();
    record.verResolution = params.get(REGISTER_SOURCE_FOR_THUMBNAILS_VER_RESOLUTION, 0).asUInt();
    record.timeInterval = params.get(REGISTER_SOURCE_FOR_THUMBNAILS_TIME_INTERVAL, 0).asUInt();
    // The mime type is optional; get supplies the default when it is absent.
    record.mimeType = stringToMimeTypes(params.get(REGISTER_SOURCE_FOR_THUMBNAILS_MIME_TYPE, "").asString());
    // The listener is checked only after every parameter has been parsed, so bad parameters are
    // reported first even when there is no listener.
    if (!_clientEventListener1) {
        refuseWithoutListener(id, "handleRegisterSourceForThumbnailsRequest");
        return;
    }
    UP_LOG(
        _platform, PLATFORM_LOG_VERBOSE,
        "[CompositorModule::handleRegisterSourceForThumbnailsRequest]:requestSource request received  sourceId = %s ",
        record.sourceID.c_str());
    // The receiver gets its answer only when the application passes this shared request to
    // methodReply.
    _clientEventListener1->registerSourceForThumbnailsRequestEvent(
        std::make_shared<IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>>(record, this, id));
}

void CompositorModuleClientV1_1::handleUnregisterSourceForThumbnailsRequest(JsonMessage& request)
{
    const JsonRpcID id = request.getRequestId();
    const Json::Value params = request.getParams();
    // Same params rule as the register request: null falls through to the source id check, and any
    // other non-object throws.
    if (!params.isNull() && !params.isObject())
        throw Json::LogicError("params is not an object");
    UnRegisterSourceForThumbnailParams record;
    if (!stringMember(params, UN_REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID, record.sourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule::handleUnregisterSourceForThumbnailsRequest]: Invalid Source ID");
        sendErrorMessage(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED,
                         errorCodesToString(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED) + ":sourceId parameter is invalid",
                         id);
        return;
    }
    if (!_clientEventListener1) {
        refuseWithoutListener(id, "handleUnregisterSourceForThumbnailsRequest");
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
           "[CompositorModule::handleUnregisterSourceForThumbnailsRequest]: request received  sourceId = %s ",
           record.sourceID.c_str());
    _clientEventListener1->unregisterSourceForThumbnailsRequestEvent(
        std::make_shared<IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>>(record, this, id));
}

// A null request is ignored; otherwise "OK" goes back under the request's id.
void CompositorModuleClientV1_1::methodReply(IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>* request)
{
    if (request)
        sendOkReply(request->getId(), "registerSourceForThumbnailsRequest");
}

void CompositorModuleClientV1_1::methodReply(IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>* request)
{
    if (request)
        sendOkReply(request->getId(), "unregisterSourceForThumbnailsRequest");
}

// The checks run in order: attachment pointer and size, then a non-empty source id, then
// membership in _sourceList. Each failure throws before any JSON is built.
void CompositorModuleClientV1_1::sendThumbnail(const ThumbnailNotificationParams& params, unsigned int binarySize,
                                               char* binary)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(THUMBNAIL_NOTIFICATION_METHOD);
    // A size of 0, or of MAX_FRAME_PAYLOAD or more, is refused at once; a smaller size may still
    // be refused once the JSON has been measured.
    if (!binary || binarySize == 0 || binarySize >= MAX_FRAME_PAYLOAD) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleClientV1_1::sendThumbnail]: invalid binary of %u bytes",
               binarySize);
        throw InvalidParameterError(MODULE_COMPOSITOR, "binarySize or binary", "invalid size/ invalid binary", kFile,
                                    __func__, __LINE__);
    }
    if (params.sourceID.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[CompositorModuleClientV1_1::sendThumbnail]: sourceID must be set");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, THUMBNAIL_NOTIF_SOURCES_ID, kFile, __func__, __LINE__);
    }
    // Only sources present in _sourceList may send thumbnails.
    if (_sourceList.find(params.sourceID) == _sourceList.end()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[CompositorModuleClientV1_1::sendThumbnail] sourceID = %s",
               params.sourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, THUMBNAIL_NOTIF_SOURCES_ID, params.sourceID, kFile, __func__,
                                    __LINE__);
    }
    // The JSON carries the source id, both resolutions and the mime type; the image itself goes as
    // the attachment.
    Json::Value body(Json::objectValue);
    body[THUMBNAIL_NOTIF_SOURCES_ID] = params.sourceID;
    body[THUMBNAIL_NOTIF_HOR_RESOLUTION] = params.horResolution;
    body[THUMBNAIL_NOTIF_VER_RESOLUTION] = params.verResolution;
    body[THUMBNAIL_NOTIF_MIME_TYPE] = mimetypesToString(params.mimeType);
    notification.setParams(body);
    try {
        // A frame carries at most MAX_FRAME_PAYLOAD bytes of JSON and attachment together.
        const size_t json = notification.toString().size();
        // Example: with MAX_FRAME_PAYLOAD at 2097152, a 2097000-byte image passes the first check,
        // but with 200 bytes of JSON the total of 2097200 exceeds the limit and the image is
        // refused.
        if (json + binarySize > MAX_FRAME_PAYLOAD) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                   "[CompositorModuleClientV1_1::sendThumbnail]: %u bytes do not fit one frame", binarySize);
            throw InvalidParameterError(MODULE_COMPOSITOR, "binarySize or binary", "invalid size/ invalid binary",
                                        kFile, __func__, __LINE__);
        }
        // sendResponseMessage is the call that takes an attachment; a notification expects no
        // reply.
        _protocol->sendResponseMessage(notification, binary, binarySize);
    } catch (const JsonRpcException& e) {
        // A transport failure is logged and the method returns normally, so the caller is not told
        // that the thumbnail was not sent.
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[CompositorModuleClientV1_1::sendThumbnail] %s",
               e.getErrorMessage().c_str());
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[CompositorModuleClientV1_1::sendThumbnail]: thumbnail notification sent");
}

} // namespace unifiedprotocol
