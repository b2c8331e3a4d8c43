// Compositor module, client role, version 1.0: sources, sharing, receiver
// messages, source replacement, resources and pointer bookkeeping.
#include "unifiedprotocol/compositor/CompositorModuleClient.h"

#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/PointerAttachedtoSourceError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"

#include <json/value.h>

namespace unifiedprotocol
{

namespace
{

// File tag passed to every error this module throws.
const char* const kFile = "compositormoduleclient";
// Result text of every success reply sent, and the only result readOkResult accepts.
const char* const kOk = "OK";

// Reads a member as a string when it is one (null is not).
bool stringMember(const Json::Value& object, const std::string& name, std::string& out)
{
    // Returns false for a non-object, an absent member or a non-string value, leaving `out`
    // unchanged.
    if (!object.isObject() || !object.isMember(name) || !object[name].isString())
        return false;
    out = object[name].asString();
    return true;
}

// Adds every string of an array, or a single string, through `convert`.
// Returns false when the member is absent or null.
template <typename T, typename Convert>
bool readTextSet(Platform* platform, const Json::Value& params, const std::string& name, std::set<T>& out,
                 Convert convert, const char* elementLog, Platform::PLATFORM_LOGLEVEL elementLevel)
{
    // Absent or null counts as missing. An array adds each string element and logs each non-string
    // element at `elementLevel`, so ["a", 3] adds convert("a") and logs once. Any other value type
    // adds nothing yet still returns true.
    if (!params.isMember(name) || params[name].isNull())
        return false;
    const Json::Value& value = params[name];
    if (value.isArray()) {
        for (const auto& element : value) {
            if (element.isString())
                out.insert(convert(element.asString()));
            else if (platform)
                platform->log(elementLevel, "%s", elementLog);
        }
    } else if (value.isString()) {
        out.insert(convert(value.asString()));
    }
    return true;
}

} // namespace

CompositorModuleClient::CompositorModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol)
{
}

CompositorModuleClient::~CompositorModuleClient()
{
    // A destructor must not throw, so every exception from the listener's removal event is caught
    // and logged.
    if (_clientEventListener) {
        try {
            _clientEventListener->moduleRemovedEvent();
        } catch (const std::exception& e) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleClient deletion: %s", e.what());
        } catch (...) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in CompositorModuleClient deletion");
        }
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "~CompositorModuleClient:: EventListener not configured");
    }
}

// --- listener ---

void CompositorModuleClient::setEventListener(CompositorModuleClientEventListener* listener)
{
    // A null listener clears it; later calls needing one then throw or refuse.
    _clientEventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[setEventListener]: listener %s", listener ? "set" : "cleared");
}

CompositorModuleClient::CompositorModuleClientEventListener* CompositorModuleClient::getEventListener()
{
    return _clientEventListener;
}

void CompositorModuleClient::validateEventListener()
{
    // Shared precondition of every outgoing request method.
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
}

// --- routing ---

void CompositorModuleClient::handleMessage(JsonMessage& message)
{
    // Messages without a binary payload take the same routing.
    handleMessage(message, nullptr, 0);
}

void CompositorModuleClient::handleMessage(JsonMessage& message, char*, unsigned)
{
    // Only requests and notifications arrive here; replies reach handleResponse through the
    // protocol. The binary arguments are ignored.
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

void CompositorModuleClient::handleRequest(JsonMessage& message)
{
    try {
        // Unknown request methods get no answer. A Json::LogicError, including the one the request
        // handlers throw for non-object params, becomes an invalid-parameter error reply to that
        // request.
        const std::string method = message.getMethod();
        if (method == REQUESTSETUP_SOURCE_METHOD)
            handleRequestSetupSourceReq(message);
        else if (method == REQUESTSOURCE_METHOD)
            handleRequestSourceRequest(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleRequest]: %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

void CompositorModuleClient::handleNotification(JsonMessage& message)
{
    try {
        // Notifications carry no id to answer, so unknown methods and JSON errors are only logged.
        const std::string method = message.getMethod();
        if (method == RECEIVER_NOTIFICATION_METHOD)
            handleReceiverNotification(message);
        else if (method == SOURCES_UNSHARED_NOTIFICATION_METHOD)
            handleSourcesUnsharedNotification(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleNotification]: %s", e.what());
    }
}

void CompositorModuleClient::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    // `context` is the pointer the caller gave with the request and is handed back to the listener
    // unchanged.
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleResponse]: reply to %s", method.c_str());
    try {
        if (method == SHARESOURCE_METHOD)
            handleShareSourceReply(reply, context);
        else if (method == UNSHARESOURCE_METHOD)
            handleUnshareSourceReply(reply, context);
        else if (method == SETUP_SOURCE_METHOD)
            handleSetupSourceReply(reply, context);
        else if (method == SHOWRESOURCE_METHOD)
            handleShowResourceReply(reply, context);
        else if (method == REPLACESOURCE_METHOD)
            handleReplaceSourceReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleResponse]: %s", e.what());
    }
}

// --- sending helpers ---

JsonRpcID CompositorModuleClient::sendRequest(JsonMessage& request, void* context, const char* operation)
{
    try {
        // The returned id is the key of the pending maps that the reply handlers look up. A
        // protocol failure is rethrown as JsonError, so nothing is recorded as pending.
        return _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[%s] %s", operation, e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, operation, __LINE__);
    }
}

void CompositorModuleClient::sendOkReply(const JsonRpcID& id, const char* operation)
{
    // Success replies carry the plain result "OK".
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(id);
    reply.setResult(Json::Value(kOk));
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[methodReply] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, "methodReply", __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[methodReply]: %s Reply sent", operation);
}

void CompositorModuleClient::sendErrorMessage(const ErrorCodes& code, std::string text, const JsonRpcID& id)
{
    try {
        // A send failure turns into JsonError for the caller; the debug line is written only after
        // a successful send.
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[sendErrorMessage] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[sendErrorMessage]: error %u sent", static_cast<unsigned>(code));
}

// The engine answers an escaping exception with a second error reply, so the
// refusal is the only answer and nothing is thrown.
void CompositorModuleClient::refuseWithoutListener(const JsonRpcID& id, const char* operation)
{
    // Answers with the listener-not-configured code and its standard text.
    UP_LOG(_platform, PLATFORM_LOG_ERROR, "[%s]: listener not configured", operation);
    sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                     id);
}

void CompositorModuleClient::parseErrorReply(const JsonMessage& reply, ReplyMessage& record)
{
    // An error member that is not an object still marks the reply as failed.
    if (!reply.getError().isObject()) {
        record.error = true;
        return;
    }
    // Object errors are parsed by the shared routine in the unifiedprotocol namespace.
    unifiedprotocol::parseErrorReply(reply, record);
}

void CompositorModuleClient::readOkResult(const JsonMessage& reply, ReplyMessage& record, const char* operation)
{
    // Error replies are parsed, and results are not checked.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
        return;
    }
    const Json::Value result = reply.getResult();
    if (!result.isString())
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[%s]: result is not a string", operation);
    // Success only when the result is exactly the string "OK". Any other result, such as "ok" or a
    // number, is recorded as error with message NotOK; only non-string results are logged.
    if (!result.isString() || result.asString() != kOk) {
        record.error = true;
        record.message = "NotOK";
    }
}

// --- sources and sharing ---

bool CompositorModuleClient::doesSourceExistInSourceList(const std::vector<SourceParams>& sources,
                                                         const std::string& id)
{
    // Linear scan, used by setSources to keep shared sources present.
    for (const auto& source : sources)
        if (source.id == id)
            return true;
    return false;
}

void CompositorModuleClient::setSources(std::vector<SourceParams>& sources)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[setSources]: In function");
    // Every shared source's source id must appear in the new list. The check runs before anything
    // changes, so a refusal keeps the old list.
    for (const auto& shared : _sharedSources) {
        if (!doesSourceExistInSourceList(sources, shared.second)) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "[setSources]: shared source <<%s>> missing from the new list",
                   shared.second.c_str());
            throw InvalidOperationError(MODULE_COMPOSITOR, "shared source ID can't be remove from list", kFile,
                                        __func__, __LINE__);
        }
    }
    // A source without an id empties the list and throws, so the previous list is lost as well.
    // Duplicate ids keep the last entry.
    _sourceList.clear();
    for (const auto& source : sources) {
        if (source.id.empty()) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setSources]: source without id");
            _sourceList.clear();
            throw ParameterNotConfiguredError(MODULE_COMPOSITOR, "id", kFile, __func__, __LINE__);
        }
        _sourceList[source.id] = source;
    }
    // Announces the new list at once; without a listener that call clears it again and throws.
    sendSenderNotification();
}

void CompositorModuleClient::sendSenderNotification()
{
    // Without a listener the just-stored list is discarded, so later share and setup calls find no
    // sources.
    if (!getEventListener()) {
        _sourceList.clear();
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[sendSenderNotification]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(SENDER_NOTIFICATION_METHOD);
    Json::Value list(Json::arrayValue);
    // Sources are announced in id order, the order of _sourceList.
    for (const auto& entry : _sourceList) {
        const SourceParams& source = entry.second;
        Json::Value item(Json::objectValue);
        item[SENDER_NOTIF_ID] = source.id;
        item[SENDER_NOTIF_NAME] = source.name;
        item[SENDER_NOTIF_PRIMARY] = source.primary;
        item[SENDER_NOTIF_INTERACTIVE] = source.interactive;
        item[SENDER_NOTIF_TYPE] = sourceTypeToString(source.type);
        item[SENDER_NOTIF_HOR_RESOLUTION] = source.horResolution;
        item[SENDER_NOTIF_VER_RESOLUTION] = source.verResolution;
        list.append(item);
    }
    // An empty list is sent as a notification with no params at all.
    if (list.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[sendSenderNotification]: source list is empty");
    } else {
        Json::Value params(Json::objectValue);
        params[SENDER_NOTIF_SOURCES] = list;
        notification.setParams(params);
    }
    try {
        // Notifications go out through the same send call as replies.
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[sendSenderNotification] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_COMPOSITOR, e.getMessageText(), kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[sendSenderNotification]: %u sources announced",
           static_cast<unsigned>(_sourceList.size()));
}

void CompositorModuleClient::shareSource(const ShareSourceParams& params, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[shareSource]: In function");
    // Checks, in order: listener, declared source, then a layout option present in the last
    // accepted receiver notification.
    validateEventListener();
    if (_sourceList.find(params.sourceID) == _sourceList.end()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[shareSource]: sourceID <<%s>> not declared", params.sourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, params.sourceID, kFile, __func__, __LINE__);
    }
    if (_receiverCapability.layoutOptions.count(params.layoutOption) == 0) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[shareSource]: layout option not announced by the receiver");
        throw InvalidParameterError(MODULE_COMPOSITOR, SHARESOURCE_LAYOUT_OPTION,
                                    layoutOptionToString(params.layoutOption), kFile, __func__, __LINE__);
    }
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(SHARESOURCE_METHOD);
    Json::Value body(Json::objectValue);
    body[SOURCE_ID] = params.sourceID;
    body[SHARESOURCE_LAYOUT_OPTION] = layoutOptionToString(params.layoutOption);
    request.setParams(body);
    const JsonRpcID id = sendRequest(request, context, "shareSource");
    // The source id waits under the request id until handleShareSourceReply resolves it.
    _pendingSourceIDs[id] = params.sourceID;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[shareSource]: new Share Source request with sourceID = <<%s>> sent",
           params.sourceID.c_str());
}

void CompositorModuleClient::handleShareSourceReply(JsonMessage& reply, void* context)
{
    ShareSourceReply record;
    const JsonRpcID id = reply.getRequestId();
    std::string sharedSourceID;
    // Error replies only fill the record; a success needs a string sharedSourceID in an object
    // result.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else if (stringMember(reply.getResult(), SHARED_SOURCE_ID, sharedSourceID)) {
        record.sharedSourceID = sharedSourceID;
        auto pending = _pendingSourceIDs.find(id);
        // Maps the receiver's new shared id to the requested source. A reply with no pending entry
        // maps it to an empty source id.
        _sharedSources[sharedSourceID] = pending != _pendingSourceIDs.end() ? pending->second : std::string();
    } else {
        // Also a result that is not an object: the caller hears of it and nothing stays pending.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleShareSourceReply]: Invalid Shared Source ID");
        record.error = true;
        record.message = " :Invalid sharedSourceID received";
    }
    // The pending entry is dropped on every outcome, before the listener check that may throw.
    _pendingSourceIDs.erase(id);
    // State is updated before this check, so a missing listener throws only after the share was
    // already recorded.
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleShareSourceReply]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleShareSourceReply]: sharedSourceID = <<%s>>",
           record.sharedSourceID.c_str());
    listener->shareSourceReplyEvent(record, context);
}

void CompositorModuleClient::unshareSource(const UnshareSourceParams& params, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[unshareSource]: In function");
    validateEventListener();
    // Only shared sources known from a successful share or replace may be unshared, and only while
    // no pointer is attached to them.
    if (_sharedSources.find(params.sharedSourceID) == _sharedSources.end()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[unshareSource]: unknown sharedSourceID <<%s>>",
               params.sharedSourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, params.sharedSourceID, kFile, __func__,
                                    __LINE__);
    }
    auto pointers = _sharedSourcePointers.find(params.sharedSourceID);
    if (pointers != _sharedSourcePointers.end() && !pointers->second.empty())
        throw PointerAttachedtoSourceError(MODULE_COMPOSITOR, params.sharedSourceID, *pointers->second.begin(), kFile,
                                           __func__, __LINE__);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(UNSHARESOURCE_METHOD);
    Json::Value body(Json::objectValue);
    body[SHARED_SOURCE_ID] = params.sharedSourceID;
    request.setParams(body);
    const JsonRpcID id = sendRequest(request, context, "unshareSource");
    // Kept under the request id so the reply knows which shared source to forget.
    _pendingSharedSourceIDs[id] = params.sharedSourceID;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[unshareSource]: request for sharedSourceID = <<%s>> sent",
           params.sharedSourceID.c_str());
}

void CompositorModuleClient::handleUnshareSourceReply(JsonMessage& reply, void* context)
{
    ReplyMessage record;
    const JsonRpcID id = reply.getRequestId();
    // The shared source is forgotten only on an OK reply; the pending entry goes either way.
    readOkResult(reply, record, "handleUnshareSourceReply");
    auto pending = _pendingSharedSourceIDs.find(id);
    if (pending != _pendingSharedSourceIDs.end()) {
        if (!record.error)
            _sharedSources.erase(pending->second);
        _pendingSharedSourceIDs.erase(pending);
    }
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleUnshareSourceReply]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleUnshareSourceReply]: %s", record.error ? "failed" : "OK");
    listener->unshareSourceReplyEvent(record, context);
}

void CompositorModuleClient::validateEncryptionType(const EncryptionType& type)
{
    // ENCRYPTION_INVALID is refused first, so entries announced with a missing type can never be
    // selected.
    if (type == ENCRYPTION_INVALID) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: encryption type not set");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SETUPSOURCE_ENCRYPTIONTYPE, kFile, __func__, __LINE__);
    }
    // Accepted only when the receiver's last notification listed the same type.
    for (const auto& entry : _receiverCapability.encryptionTypes) {
        if (entry.type == type) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[setupSource]: encryption type: Valid encryptionType.");
            return;
        }
    }
    UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: encryption type not supported by the receiver");
    throw InvalidOperationError(MODULE_COMPOSITOR, SETUPSOURCE_ENCRYPTIONTYPE,
                                "encryptionType not supported by receiver", kFile, __func__, __LINE__);
}

void CompositorModuleClient::setupSource(const SetupSourceParams& params, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[setupSource]: In function");
    validateEventListener();
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(SETUP_SOURCE_METHOD);
    Json::Value body(Json::objectValue);
    std::string sourceID;
    // A non-empty sharedSourceID takes precedence; the body then carries it instead of sourceID,
    // and the source is the one it was shared from.
    if (!params.sharedSourceID.empty()) {
        auto shared = _sharedSources.find(params.sharedSourceID);
        if (shared == _sharedSources.end()) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: unknown sharedSourceID <<%s>>",
                   params.sharedSourceID.c_str());
            throw InvalidParameterError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, params.sharedSourceID, kFile, __func__,
                                        __LINE__);
        }
        sourceID = shared->second;
        body[SHARED_SOURCE_ID] = params.sharedSourceID;
    } else {
        if (params.sourceID.empty()) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: neither sourceID nor sharedSourceID set");
            throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SOURCE_ID, "SourceID or shareShaed Source must be set",
                                              kFile, __func__, __LINE__);
        }
        sourceID = params.sourceID;
        body[SOURCE_ID] = params.sourceID;
    }
    // Looked up without inserting: a shared source whose source left the list is refused.
    auto source = _sourceList.find(sourceID);
    if (source == _sourceList.end()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: sourceID <<%s>> not declared", sourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, sourceID, kFile, __func__, __LINE__);
    }
    // The source's declared type must be one the receiver announced.
    const SourceType type = source->second.type;
    if (_receiverCapability.sourceTypes.count(type) == 0) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: source type not announced by the receiver");
        throw InvalidParameterError(MODULE_COMPOSITOR, "sourceType", sourceTypeToString(type), kFile, __func__,
                                    __LINE__);
    }
    // Only audio-video sources send an encryption type, and padding only when it is non-zero.
    if (type == SOURCE_TYPE_AUDIO_VIDEO) {
        validateEncryptionType(params.encryptionType);
        body[SETUPSOURCE_ENCRYPTIONTYPE] = encryptionTypeToString(params.encryptionType);
        if (params.horPadding != 0)
            body[SETUPSOURCE_HORPADDING] = params.horPadding;
        if (params.verPadding != 0)
            body[SETUPSOURCE_VERPADDING] = params.verPadding;
    }
    // Size checks come after all id and type checks, so a zero size is reported only for an
    // otherwise valid source.
    if (params.height == 0) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: height is 0");
        throw InvalidParameterError(MODULE_COMPOSITOR, SETUPSOURCE_HEIGHT, "0", kFile, __func__, __LINE__);
    }
    body[SETUPSOURCE_HEIGHT] = params.height;
    if (params.width == 0) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[setupSource]: width is 0");
        throw InvalidParameterError(MODULE_COMPOSITOR, SETUPSOURCE_WIDTH, "0", kFile, __func__, __LINE__);
    }
    body[SETUPSOURCE_WIDTH] = params.width;
    request.setParams(body);
    // No pending entry is kept; the reply is passed on without an id lookup.
    sendRequest(request, context, "setupSource");
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[setupSource]: request for sourceID = <<%s>> sent", sourceID.c_str());
}

void CompositorModuleClient::handleSetupSourceReply(JsonMessage& reply, void* context)
{
    SetupSourceReply record;
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else {
        Json::Value result = reply.getResult();
        // A non-object result is read as an empty object, so both height and width are reported as
        // invalid.
        if (!result.isObject())
            result = Json::Value(Json::objectValue);
        std::string errors;
        // Height and width must be unsigned integers; each failure appends its own text to the
        // message.
        if (result.isMember(SETUPSOURCE_HEIGHT) && result[SETUPSOURCE_HEIGHT].isUInt()) {
            record.height = result[SETUPSOURCE_HEIGHT].asUInt();
        } else {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleSetupSourceReply]: invalid height");
            errors += " :Invalid height ID";
        }
        if (result.isMember(SETUPSOURCE_WIDTH) && result[SETUPSOURCE_WIDTH].isUInt()) {
            record.width = result[SETUPSOURCE_WIDTH].asUInt();
        } else {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleSetupSourceReply]: invalid width");
            errors += " :Invalid width ID";
        }
        // Padding goes through jsonFillUint with the same errors text, so its complaints join the
        // same message.
        JsonMessage::jsonFillUint(result, SETUPSOURCE_HORPADDING, record.horPadding, errors);
        JsonMessage::jsonFillUint(result, SETUPSOURCE_VERPADDING, record.verPadding, errors);
        if (!errors.empty()) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "[handleSetupSourceReply]: %s", errors.c_str());
            record.error = true;
            record.message = errors;
        }
    }
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleSetupSourceReply]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleSetupSourceReply]: %ux%u", record.width, record.height);
    listener->setupSourceReplyEvent(record, context);
}

// --- receiver notifications and requests ---

void CompositorModuleClient::handleReceiverNotification(JsonMessage& notification)
{
    ReceiverCapabilityParams record;
    std::string errors;
    // Builds a fresh capability record; the stored one changes only if every check below passes.
    const Json::Value params = notification.getParams();
    JsonMessage::jsonFillBool(params, RECEIVER_NOTIF_CAN_PLAY_AUDIO, record.canPlayAudio, errors);
    JsonMessage::jsonFillBool(params, RECEIVER_NOTIF_CAN_REPLACE_SOURCE, record.canReplaceSource, errors);
    JsonMessage::jsonFillBool(params, RECEIVER_NOTIF_CAN_ROTATE_SOURCE, record.canRotateSource, errors);
    JsonMessage::jsonFillUint(params, RECEIVER_NOTIF_MAXIMUM_FPS, record.maximumFPS, errors);
    if (params.isMember(RECEIVER_NOTIF_MEDIA_PORT)) {
        const Json::Value& port = params[RECEIVER_NOTIF_MEDIA_PORT];
        // Masked to 16 bits, so 70000 is stored as 70000 & 0xFFFF = 4464.
        if (port.isUInt())
            record.mediaPort = static_cast<std::uint16_t>(port.asUInt() & 0xFFFFu);
        else
            errors += " :Invalid mediaPort";
    }
    // Absent or null sourceTypes or layoutOptions reject the notification, while individual
    // non-string elements are only logged.
    if (!readTextSet(_platform, params, RECEIVER_NOTIF_SOURCETYPES, record.sourceTypes, stringToSourceType,
                     "[handleReceiverNotification]: sources type should be string type",
                     Platform::PLATFORM_LOG_ERROR)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReceiverNotification]: Invalid sourceTypes");
        errors += " :Invalid sourceTypes received";
    }
    if (!readTextSet(_platform, params, RECEIVER_NOTIF_LAYOUT_OPTIONS, record.layoutOptions, stringToLayoutOption,
                     "[handleReceiverNotification]: layoutoptions should be string type",
                     Platform::PLATFORM_LOG_ERROR)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReceiverNotification]: Invalid layoutoptions");
        errors += " :Invalid layout received";
    }
    // Missing transitions and encryptions are only logged and do not reject the notification.
    if (!readTextSet(_platform, params, RECEIVER_NOTIF_TRANSITIONS, record.transitions, stringToTransitionType,
                     "[handleReceiverNotification]: transitionValue should be string type",
                     Platform::PLATFORM_LOG_WARNING))
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReceiverNotification]: Invalid transitions");
    if (params.isMember(RECEIVER_NOTIF_ENCRYPTIONS) && !params[RECEIVER_NOTIF_ENCRYPTIONS].isNull())
        handleEncryptionInfo(params, record.encryptionTypes);
    else
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReceiverNotification]: Invalid encryptions");
    // On any error the previous capability stays and the listener is not told.
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReceiverNotification]: invalid parameters receievded %s",
               errors.c_str());
        return;
    }
    // Displays are read only for notifications that passed validation, and their errors never
    // reject it.
    if (params.isMember(RECEIVER_NOTIF_DISPLAYS) && !params[RECEIVER_NOTIF_DISPLAYS].isNull())
        handleDisplaysInfo(record.displays, params);
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReceiverNotification]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    // Stored only once a listener exists; without one the throw leaves the old capability in
    // place.
    _receiverCapability = record;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleReceiverNotification]: media port %u, %u encryption types",
           static_cast<unsigned>(record.mediaPort), static_cast<unsigned>(record.encryptionTypes.size()));
    listener->receiverNotificationEvent(record);
}

void CompositorModuleClient::handleEncryptionInfo(const Json::Value& params, std::vector<EncryptionTypeParams>& list)
{
    // A non-array value adds no entries. Each element is appended even when members are missing or
    // of the wrong type.
    const Json::Value& types = params[RECEIVER_NOTIF_ENCRYPTIONS];
    if (!types.isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ResourceModule::handleEncryptionInfo]: invalid encryptionTypes parameter.");
        return;
    }
    for (const auto& element : types) {
        std::string errors;
        EncryptionTypeParams entry;
        std::string type;
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_ENCRYPTION_TYPE, type, errors);
        // A missing or empty type becomes ENCRYPTION_INVALID, which validateEncryptionType never
        // accepts.
        entry.type = type.empty() ? ENCRYPTION_INVALID : stringToEncryptionType(type);
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_ENCRYPTION_KEY, entry.encryptionKey, errors);
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_AUTHENTICATION_KEY, entry.authenticationKey, errors);
        // The error text names members only, never their values: these are keys.
        if (!errors.empty())
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "[handleEncryptionInfo]: Error = %s", errors.c_str());
        list.push_back(entry);
    }
}

void CompositorModuleClient::handleDisplaysInfo(std::vector<DisplaysParams>& list, Json::Value params)
{
    // Params arrive by value, and a non-array displays member adds nothing.
    const Json::Value& displays = params[RECEIVER_NOTIF_DISPLAYS];
    if (!displays.isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[ResourceModule::handleDisplaysInfo]: diplay parameter should be array type");
        return;
    }
    // One error text is shared by all displays, so each later display's log repeats earlier
    // displays' complaints.
    std::string errors;
    for (const auto& element : displays) {
        DisplaysParams display;
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_DISPLAY_ID, display.displayID, errors);
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_DISPLAY_NAME, display.name, errors);
        JsonMessage::jsonFillInt(element, RECEIVER_NOTIF_DISPLAY_POSITIONX, display.positionX, errors);
        JsonMessage::jsonFillInt(element, RECEIVER_NOTIF_DISPLAY_POSITIONY, display.positionY, errors);
        JsonMessage::jsonFillUint(element, RECEIVER_NOTIF_DISPLAY_WIDTH, display.width, errors);
        JsonMessage::jsonFillUint(element, RECEIVER_NOTIF_DISPLAY_HEIGHT, display.height, errors);
        if (!errors.empty())
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                   "[ResourceModule::handleDisplaysInfo]: invalid parameter receieved = %s", errors.c_str());
        // Nested sources are read only when present and not null; each display is kept even when
        // some members failed.
        if (element.isMember(RECEIVER_NOTIF_DISPLAY_SOURCES) && !element[RECEIVER_NOTIF_DISPLAY_SOURCES].isNull())
            handleDisplaySourcesInfo(display.sources, element[RECEIVER_NOTIF_DISPLAY_SOURCES]);
        list.push_back(display);
    }
}

void CompositorModuleClient::handleDisplaySourcesInfo(std::vector<DisplaySourcesParams>& list, Json::Value sources)
{
    if (!sources.isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[ResourceModule::handleDisplaySourcesInfo]: sources should be array type");
        return;
    }
    // Errors of all sources are gathered and logged once after the loop.
    std::string errors;
    for (const auto& element : sources) {
        DisplaySourcesParams source;
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_DISPLAY_SHARED_SOURCE_ID, source.sharedSourceID, errors);
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_DISPLAY_SOURCE_ID, source.sourceID, errors);
        JsonMessage::jsonFillString(element, RECEIVER_NOTIF_DISPLAY_SOURCE_PRODUCER, source.producer, errors);
        JsonMessage::jsonFillInt(element, RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONX, source.positionX, errors);
        JsonMessage::jsonFillInt(element, RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONY, source.positionY, errors);
        JsonMessage::jsonFillUint(element, RECEIVER_NOTIF_DISPLAY_SOURCE_WIDTH, source.width, errors);
        JsonMessage::jsonFillUint(element, RECEIVER_NOTIF_DISPLAY_SOURCE_HEIGHT, source.height, errors);
        list.push_back(source);
    }
    if (!errors.empty())
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[ResourceModule::handleDisplaySourcesInfo]: invalid parameters received %s", errors.c_str());
}

void CompositorModuleClient::handleSourcesUnsharedNotification(JsonMessage& notification)
{
    const Json::Value params = notification.getParams();
    // The id list is required; a missing or non-array member drops the notification before
    // anything changes.
    if (!params.isMember(SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID) ||
        !params[SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID].isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handleSourcesUnsharedNotification]: Invalid params received.");
        return;
    }
    SourcesUnsharedNotificationParams record;
    for (const auto& element : params[SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID]) {
        if (element.isString())
            record.sharedSourcesID.insert(element.asString());
        else
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[CompositorModule: handleSourcesUnsharedNotification]: sharedSourceID should be string type");
    }
    // The reason is optional; a missing or non-string reason is logged and left empty.
    if (!stringMember(params, SOURCES_UNSHARED_NOTIF_REASON, record.reason))
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModule: handleSourcesUnsharedNotification]: reason should be string type.");
    // Shared sources are forgotten before the listener check, so state changes even when the call
    // then throws. Pointer bookkeeping for them is left as it is.
    for (const auto& id : record.sharedSourcesID)
        _sharedSources.erase(id);
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleSourcesUnsharedNotification]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleSourcesUnsharedNotification]: %u shared sources ended",
           static_cast<unsigned>(record.sharedSourcesID.size()));
    listener->sourcesUnsharedNotificationEvent(record);
}

void CompositorModuleClient::handleRequestSetupSourceReq(JsonMessage& request)
{
    const JsonRpcID id = request.getRequestId();
    const Json::Value params = request.getParams();
    RequestSetupSourceParams record;
    // Non-object params throw; handleRequest turns that into an invalid-parameter error reply,
    // while null params fall through to the missing-parameter reply.
    if (!params.isNull() && !params.isObject())
        throw Json::LogicError("params is not an object");
    if (!stringMember(params, SHARED_SOURCE_ID, record.sharedSourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleRequestSetupSourceReq]: invalid sharedSourceID");
        sendErrorMessage(
            ERROR_REQUIRED_PARAMETER_NOT_RECEIVED,
            errorCodesToString(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED) + ":sharedSourceId parameter is invalid", id);
        return;
    }
    // Without a listener the request gets its single error answer here.
    auto* listener = getEventListener();
    if (!listener) {
        refuseWithoutListener(id, "handleRequestSetupSourceReq");
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleRequestSetupSourceReq]: sharedSourceID = <<%s>>",
           record.sharedSourceID.c_str());
    // The wrapper carries the request id and this module so the listener can answer later through
    // methodReply.
    listener->requestSetupSourceEvent(
        std::make_shared<IncomingCompositorRequest<RequestSetupSourceParams>>(record, this, id));
}

void CompositorModuleClient::handleRequestSourceRequest(JsonMessage& request)
{
    const JsonRpcID id = request.getRequestId();
    const Json::Value params = request.getParams();
    RequestSourceParams record;
    // Same params handling as handleRequestSetupSourceReq, but the required member is sourceID.
    if (!params.isNull() && !params.isObject())
        throw Json::LogicError("params is not an object");
    if (!stringMember(params, SOURCE_ID, record.sourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleRequestSourceRequest]: invalid sourceID");
        sendErrorMessage(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED,
                         errorCodesToString(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED) + ":sourceId parameter is invalid",
                         id);
        return;
    }
    auto* listener = getEventListener();
    if (!listener) {
        refuseWithoutListener(id, "handleRequestSourceRequest");
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleRequestSourceRequest]: sourceID = <<%s>>", record.sourceID.c_str());
    listener->requestSourceRequestEvent(
        std::make_shared<IncomingCompositorRequest<RequestSourceParams>>(record, this, id));
}

void CompositorModuleClient::methodReply(IncomingCompositorRequest<RequestSetupSourceParams>* request)
{
    // A null request sends nothing; otherwise the reply is "OK" under the request's id.
    if (request)
        sendOkReply(request->getId(), "RequestSetupSource");
}

void CompositorModuleClient::methodReply(IncomingCompositorRequest<RequestSourceParams>* request)
{
    if (request)
        sendOkReply(request->getId(), "requestsource");
}

// --- replacement, resources, pointers ---

void CompositorModuleClient::validateSourceID(std::string sourceID)
{
    // The source must be in the list from the last setSources.
    if (_sourceList.find(sourceID) == _sourceList.end()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[validateSourceID]: Invalid sourceID = <<%s>>", sourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, sourceID, kFile, __func__, __LINE__);
    }
}

void CompositorModuleClient::validateSharedSourceID(std::string sharedSourceID)
{
    // The shared id must be known, and with a pointer attached the error names the first attached
    // pointer.
    if (_sharedSources.find(sharedSourceID) == _sharedSources.end()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[validateSharedSourceID]: Invalid sharedSourceID = <<%s>>",
               sharedSourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, sharedSourceID, kFile, __func__, __LINE__);
    }
    auto pointers = _sharedSourcePointers.find(sharedSourceID);
    if (pointers != _sharedSourcePointers.end() && !pointers->second.empty())
        throw PointerAttachedtoSourceError(MODULE_COMPOSITOR, sharedSourceID, *pointers->second.begin(), kFile,
                                           __func__, __LINE__);
}

void CompositorModuleClient::replaceSource(const ReplaceSourceParams& params, void* context)
{
    // Checks, in order: listener, both ids set, receiver able to replace, source declared, shared
    // source known and free of pointers.
    validateEventListener();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[replaceSource]: In function");
    if (params.sourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SOURCE_ID, kFile, __func__, __LINE__);
    if (params.sharedSourceID.empty())
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SHARED_SOURCE_ID, kFile, __func__, __LINE__);
    if (!_receiverCapability.canReplaceSource)
        throw InvalidOperationError(MODULE_COMPOSITOR, "Reciever can not replace source", kFile, __func__, __LINE__);
    validateSourceID(params.sourceID);
    validateSharedSourceID(params.sharedSourceID);
    createAndSendReplaceSourceJson(params, context);
}

void CompositorModuleClient::createAndSendReplaceSourceJson(const ReplaceSourceParams& params, void* context)
{
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(REPLACESOURCE_METHOD);
    Json::Value body(Json::objectValue);
    body[SHARED_SOURCE_ID] = params.sharedSourceID;
    body[SOURCE_ID] = params.sourceID;
    request.setParams(body);
    // Both ids wait under the same request id; the reply needs both to update the mapping.
    const JsonRpcID id = sendRequest(request, context, "createAndSendJsonMessage");
    _pendingSharedSourceIDs[id] = params.sharedSourceID;
    _pendingSourceIDs[id] = params.sourceID;
    UP_LOG(
        _platform, PLATFORM_LOG_DEBUG,
        "[createAndSendJsonMessage]: new replace Source request with sharedSourceID = <<%s>> & sourceID = <<%s>> sent",
        params.sharedSourceID.c_str(), params.sourceID.c_str());
}

void CompositorModuleClient::handleReplaceSourceReply(JsonMessage& reply, void* context)
{
    ReplyMessage record;
    const JsonRpcID id = reply.getRequestId();
    readOkResult(reply, record, "handleReplaceSourceReply");
    // On an OK reply with both pending entries, the shared id is remapped to the new source id;
    // both pending entries are dropped on every outcome.
    auto shared = _pendingSharedSourceIDs.find(id);
    auto source = _pendingSourceIDs.find(id);
    if (!record.error && shared != _pendingSharedSourceIDs.end() && source != _pendingSourceIDs.end())
        _sharedSources[shared->second] = source->second;
    if (shared != _pendingSharedSourceIDs.end())
        _pendingSharedSourceIDs.erase(shared);
    if (source != _pendingSourceIDs.end())
        _pendingSourceIDs.erase(source);
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleReplaceSourceReply]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleReplaceSourceReply]: %s", record.error ? "failed" : "OK");
    listener->replaceSourceReplyEvent(record, context);
}

ResourceModuleClient* CompositorModuleClient::getResourceModuleClient()
{
    // Null when there is no protocol, or when the resource client module is absent or of another
    // type.
    auto* module = _protocol
        ? dynamic_cast<ResourceModuleClient*>(_protocol->getOptionalModule(MODULE_RESOURCE, ROLE_CLIENT))
        : nullptr;
    if (!module)
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[CompositorModuleClient::getResourceModuleClient]: dynamic cast unsuccessfull");
    return module;
}

void CompositorModuleClient::showResource(ShowResourceParams& params, void* context)
{
    validateEventListener();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[showResource]: In function");
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(SHOWRESOURCE_METHOD);
    // Checks, in order: listener, both ids set, source declared, resource module present, resource
    // known to it, then a transition the receiver announced.
    if (params.sourceID.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[showResource]: sourceID not set");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, SOURCE_ID, "sourceID must be set", kFile, __func__,
                                          __LINE__);
    }
    if (params.resourceID.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[showResource]: resourceID not set");
        throw ParameterNotConfiguredError(MODULE_COMPOSITOR, RESOURCE_ID, "resourceID must be set", kFile, __func__,
                                          __LINE__);
    }
    if (_sourceList.find(params.sourceID) == _sourceList.end()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[showResource]: sourceID <<%s>> not declared", params.sourceID.c_str());
        throw InvalidParameterError(MODULE_COMPOSITOR, SOURCE_ID, params.sourceID, kFile, __func__, __LINE__);
    }
    Json::Value body(Json::objectValue);
    body[SOURCE_ID] = params.sourceID;
    ResourceModuleClient* resources = getResourceModuleClient();
    if (!resources) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[showResource]: no resource module");
        throw DependentModuleNotConfiguredError(MODULE_COMPOSITOR, MODULE_RESOURCE, kFile, __func__, __LINE__);
    }
    if (!resources->doesResourceIDExist(params.resourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[showResource]: resourceID provided for showResource does not exist");
        throw InvalidParameterError(MODULE_COMPOSITOR, RESOURCE_ID, params.resourceID, kFile, __func__, __LINE__);
    }
    body[RESOURCE_ID] = params.resourceID;
    if (_receiverCapability.transitions.count(params.transition) == 0) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[showResource]: transition not announced by the receiver");
        throw InvalidParameterError(MODULE_COMPOSITOR, SHOWRESOURCE_TRANSITION,
                                    transitionTypeToString(params.transition), kFile, __func__, __LINE__);
    }
    body[SHOWRESOURCE_TRANSITION] = transitionTypeToString(params.transition);
    request.setParams(body);
    // Like setupSource, no pending entry is kept for the reply.
    sendRequest(request, context, "showResource");
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[showResource]: showResource request with sourceID = <<%s>>, resourceID = <<%s>> and transition = <<%s>>.",
           params.sourceID.c_str(), params.resourceID.c_str(), transitionTypeToString(params.transition).c_str());
}

void CompositorModuleClient::handleShowResourceReply(JsonMessage& reply, void* context)
{
    ReplyMessage record;
    // Only the OK result is checked; there is no bookkeeping to update.
    readOkResult(reply, record, "handleShowResourceReply");
    auto* listener = getEventListener();
    if (!listener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[handleShowResourceReply]: listener not configured");
        throw ListenerNotConfiguredError(MODULE_COMPOSITOR, kFile, __func__, __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[handleShowResourceReply]: %s", record.error ? "failed" : "OK");
    listener->showResourceReplyEvent(record, context);
}

bool CompositorModuleClient::doesSharedSourceIDExist(const std::string& sharedSourceID)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[doesSharedSourceIDExist]: In function");
    // True only for shared ids recorded by a successful share or replace and not since unshared.
    if (_sharedSources.find(sharedSourceID) != _sharedSources.end())
        return true;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[doesSharedSourceIDExist]: shredSourceID not exist");
    return false;
}

void CompositorModuleClient::addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID)
{
    // Empty ids are ignored. The pointer is recorded both in its shared source's set and in the
    // reverse map used for deletion.
    if (sharedSourceID.empty() || pointerID.empty())
        return;
    _sharedSourcePointers[sharedSourceID].insert(pointerID);
    _pointerSharedSources[pointerID] = sharedSourceID;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[addPointerToSharedSource]: pointerID = %s added to sharedSourceID = %s",
           pointerID.c_str(), sharedSourceID.c_str());
}

void CompositorModuleClient::deletePointerOfSharedSource(const std::string& pointerID)
{
    if (pointerID.empty())
        return;
    auto owner = _pointerSharedSources.find(pointerID);
    // An unknown pointer gives an empty owner; no set is ever stored under an empty id, so nothing
    // else changes.
    const std::string sharedSourceID = owner != _pointerSharedSources.end() ? owner->second : std::string();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[deletePointerOfSharedSource]: pointerID = %s deletion from sharedSourceID = %s", pointerID.c_str(),
           sharedSourceID.c_str());
    auto set = _sharedSourcePointers.find(sharedSourceID);
    if (set != _sharedSourcePointers.end() && set->second.erase(pointerID) > 0)
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[deletePointerOfSharedSource]: pointerID = %s found for deletion",
               pointerID.c_str());
    // Removing the last pointer drops the whole set, so unshare and replace stop refusing that
    // shared source.
    if (set != _sharedSourcePointers.end() && set->second.empty()) {
        _sharedSourcePointers.erase(set);
        UP_LOG(_platform, PLATFORM_LOG_DEBUG,
               "[deletePointerOfSharedSource]: sharedSourceID = %s have no more pointerID", sharedSourceID.c_str());
    }
    if (owner != _pointerSharedSources.end())
        _pointerSharedSources.erase(owner);
}

} // namespace unifiedprotocol
