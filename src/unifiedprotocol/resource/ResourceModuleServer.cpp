/*
 * Receives resources that a peer uploads over JSON-RPC, possibly split into numbered segments, and
 * handles the peer's requests to remove one or all of them. handleRequest routes each request by
 * method name. Add requests either open a new Resource, checked against _bufferingCapability
 * before any allocation, or continue one already held in _receivingResources; completed resources
 * leave only their identifier in _receivedResources. The event listener must be set before
 * requests arrive: it accepts or refuses each upload, takes segments or whole buffers, and answers
 * removals later through request objects. Those objects reach the module through a ModuleLink
 * built from _anchor, which the destructor resets before telling the listener the module is gone.
 */
#include "unifiedprotocol/resource/ResourceModuleServer.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <cstring>

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "resourcemoduleserver";
// Thrown by a request object whose id was already cleared by an earlier reply or error.
const char* const kAlreadyAnswered = "Reply/error already sent for this request";
const char* const kModuleGone = "Answer after the module was removed";
const char* const kAdditionFailed = "Resource Addition Failed";

// Looks the key up without inserting it; returns null when the key is absent.
const Json::Value* member(const Json::Value& object, const std::string& key)
{
    return object.find(key.data(), key.data() + key.size());
}
} // namespace

// _anchor holds a pointer to this module and is shared, through ModuleLink, with every request
// object handed to the listener.
ResourceModuleServer::ResourceModuleServer(Platform* platform, Protocol* protocol)
    : Module(platform, protocol), _anchor(std::make_shared<ResourceModuleServer*>(this))
{
}

ResourceModuleServer::~ResourceModuleServer()
{
    // Reset before the listener hears of the removal, so request objects built from _anchor no
    // longer lead to this module.
    _anchor.reset();
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~ResourceModuleServer:: EventListener not configured");
        return;
    }
    // Exceptions from the listener are logged and kept inside, so none leaves the destructor.
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ResourceModuleServer deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ResourceModuleServer deletion");
    }
}

// This module only receives requests, so any response is just logged and dropped.
void ResourceModuleServer::handleResponse(std::string, JsonMessage&, void*)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[ResourceModule: handleResponse]:  Response received :Response is not valid for this module");
}

void ResourceModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void ResourceModuleServer::handleMessage(JsonMessage& message, char* binary, unsigned length)
{
    // Results, errors and notifications from the peer are logged and otherwise ignored.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message, binary, length);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[ResourceModule: handleMessage]: Invalid MessageType Received");
}

// Throws ListenerNotConfiguredError when no listener is set; handlers call it before their first
// use of the listener.
void ResourceModuleServer::validateEventListener()
{
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_RESOURCE, kFile, "validateEventListener", __LINE__);
}

// Methods other than the three named ones get no reply at all. A Json::LogicError raised while
// reading parameters becomes an invalid-parameter error reply; any other exception goes on to the
// caller.
void ResourceModuleServer::handleRequest(const JsonMessage& message, char* binary, unsigned length)
{
    try {
        const std::string method = message.getMethod();
        if (method == REMOVE_RESOURCE_METHOD)
            handleRemoveResourceRequest(message);
        else if (method == REMOVE_ALLRESOURCES_METHOD)
            handleRemoveAllResourcesRequest(message);
        else if (method == ADD_RESOURCE_METHOD)
            handleAddResourceRequest(message, binary, length);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleServer: handleRequest]: %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

// --- intake

void ResourceModuleServer::createResourceFromJson(Resource* record, const JsonMessage& message, std::string& notes)
{
    // Any fill call may add text to notes; the caller refuses the request whenever notes end up
    // non-empty.
    const Json::Value params = message.getParams();
    JsonMessage::jsonFillString(params, RESOURCE_ID, record->resourceID, notes);
    JsonMessage::jsonFillString(params, ADD_RESOURCE_DESCRIPTION, record->description, notes);
    JsonMessage::jsonFillString(params, ADD_RESOURCE_MIMETYPE, record->mimeType, notes);
    JsonMessage::jsonFillUint(params, ADD_RESOURCE_TOTALSIZE, record->totalSize, notes);
    JsonMessage::jsonFillUint(params, ADD_RESOURCE_NROFSEGMENTS, record->nrOfSegments, notes);
    JsonMessage::jsonFillUint(params, ADD_RESOURCE_SEGMENT, record->segment, notes);
}

// Checks run in this order. With maxSizeSegment 1000 and remainingSize 300, length 400 fails the
// second check. A maxSizeSegment of 0 rejects every non-empty segment. An empty segment passes
// only when nothing is still missing, as for a resource with totalSize 0.
std::string ResourceModuleServer::segmentFault(const Resource& record, unsigned length) const
{
    if (length > _bufferingCapability.maxSizeSegment)
        return "segment larger than maxSizeSegment";
    if (length > record.remainingSize)
        return "segment longer than the bytes still missing";
    if (length == 0 && record.remainingSize != 0)
        return "empty segment";
    return std::string();
}

void ResourceModuleServer::handleAddResourceRequest(const JsonMessage& message, char* binary, unsigned length)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    const Json::Value* key = member(params, RESOURCE_ID);
    // A missing or null resourceID gives an empty string. A value that asString cannot convert
    // throws Json::LogicError, which handleRequest turns into an invalid-parameter reply.
    const std::string resourceID = key && !key->isNull() ? key->asString() : std::string();
    const auto receiving = _receivingResources.find(resourceID);
    // An identifier already being received means the request carries that resource's next segment,
    // not a new resource.
    if (receiving != _receivingResources.end()) {
        continueResource(receiving, message, binary, length);
        return;
    }

    // The unique_ptr frees the record, and any buffer it owns, on every early return or exception.
    std::unique_ptr<Resource> record(new Resource());
    std::string notes;
    createResourceFromJson(record.get(), message, notes);
    if (!notes.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleServer: handleAddResourceRequest]: %s", notes.c_str());
        sendErrorMessage(
            ERROR_INVALID_PARAMETER,
            errorCodesToString(ERROR_INVALID_PARAMETER) + ": Invalid parameter receieved in hanle request" + notes, id);
        return;
    }
    // A new resource must start at segment 0 or 1; a request that opens with segment 2 or later is
    // refused, because no earlier segment is held.
    if (record->segment >= 2) {
        sendErrorMessage(ERROR_RESOURCE_ADDITION_FAILED, kAdditionFailed, id);
        return;
    }
    // Declared sizes are held against the announced limits before anything is allocated.
    record->remainingSize = record->totalSize;
    // remainingSize was just set to totalSize, so segmentFault measures the first segment against
    // the whole declared size. With maxSizeTotal 5000, a totalSize of 6000 fails here.
    std::string fault = record->totalSize > _bufferingCapability.maxSizeTotal ? "totalSize larger than maxSizeTotal"
                                                                              : segmentFault(*record, length);
    if (!fault.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleServer: handleAddResourceRequest]: %s", fault.c_str());
        sendErrorMessage(ERROR_RESOURCE_ADDITION_FAILED, std::string(kAdditionFailed) + ": " + fault, id);
        return;
    }
    // Checked only after the parameter checks, so bad parameters still get a reply; a missing
    // listener then throws out to the caller with no reply sent.
    validateEventListener();
    // Stays true unless the listener clears it. code and text are sent back only on refusal.
    bool accept = true;
    bool segmentDelivery = false;
    ErrorCodes code = ERROR_RESOURCE_ADDITION_FAILED;
    std::string text;
    getEventListener()->addResourceEvent(*record, record->totalSize, accept, segmentDelivery, code, text);
    if (!accept) {
        sendErrorMessage(code, text, id);
        return;
    }
    if (segmentDelivery) {
        // In segment mode nothing is buffered here; the listener gets the first segment at offset
        // 0.
        record->ownsData = false;
        getEventListener()->addSegmentEvent(*record, record->totalSize, record->nrOfSegments, record->segment, binary,
                                            length, 0);
        record->remainingSize -= length;
    } else {
        record->ownsData = true;
        // At least one byte is allocated, so a resource with totalSize 0 still has a buffer.
        // segmentFault already held length to at most totalSize, so the copy fits.
        record->data = new char[record->totalSize ? record->totalSize : 1];
        if (length)
            std::memcpy(record->data, binary, length);
        record->remainingSize -= length;
        // A resource that arrives in one piece is delivered at once. Its buffer is freed when
        // record goes out of scope at the end of this method.
        if (record->remainingSize == 0)
            getEventListener()->bufferedResourceEvent(*record, record->data, record->totalSize);
    }
    // The acknowledgement follows any delivery, so the peer sees OK only after the listener has
    // been called.
    sendAddResourceAck(id);
    if (record->remainingSize > 0) {
        // Bytes are still missing, so the record is kept under its identifier until later segments
        // arrive.
        _receivingResources[record->resourceID] = std::move(record);
        return;
    }
    // Complete: only the identifier is kept, and the record and its buffer are freed on return.
    _receivedResources.insert(record->resourceID);
}

void ResourceModuleServer::continueResource(std::map<std::string, std::unique_ptr<Resource>>::iterator entry,
                                            const JsonMessage& message, char* binary, unsigned length)
{
    const JsonRpcID id = message.getRequestId();
    Resource& record = *entry->second;
    // Bytes received so far give the next write position. With totalSize 3000 and remainingSize
    // 1000, the segment lands at offset 2000.
    const unsigned offset = record.totalSize - record.remainingSize;
    // Saved because the fill call below overwrites record.segment in place.
    const std::uint32_t previous = record.segment;
    const Json::Value params = message.getParams();
    std::string notes;
    JsonMessage::jsonFillUint(params, ADD_RESOURCE_NROFSEGMENTS, record.nrOfSegments, notes);
    JsonMessage::jsonFillUint(params, ADD_RESOURCE_SEGMENT, record.segment, notes);
    if (!notes.empty()) {
        // Bad parameters drop the whole partial transfer. Erasing destroys the record, so record
        // is not touched afterwards.
        _receivingResources.erase(entry);
        sendErrorMessage(
            ERROR_INVALID_PARAMETER,
            errorCodesToString(ERROR_INVALID_PARAMETER) + ": Invalid parameter receieved in hanle request" + notes, id);
        return;
    }
    // Segments must follow one another, so that each lands at its own offset.
    std::string fault = record.segment != previous + 1 ? "segment out of order" : segmentFault(record, length);
    if (!fault.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleServer: handleAddResourceRequest]: %s", fault.c_str());
        _receivingResources.erase(entry);
        sendErrorMessage(ERROR_RESOURCE_ADDITION_FAILED, std::string(kAdditionFailed) + ": " + fault, id);
        return;
    }
    validateEventListener();
    // Copied first: the listener may forget the resource while it is called.
    const std::string resourceID = record.resourceID;
    if (record.ownsData) {
        // segmentFault keeps offset plus length within totalSize, the size of the buffer.
        std::memcpy(record.data + offset, binary, length);
        record.remainingSize -= length;
        if (record.remainingSize == 0) {
            // The listener may remove the entry, or replace it under the same identifier, while it
            // runs. Comparing addresses tells whether this very record is still stored.
            const Resource* before = &record;
            getEventListener()->bufferedResourceEvent(record, record.data, record.totalSize);
            const auto still = _receivingResources.find(resourceID);
            const bool kept = still != _receivingResources.end() && still->second.get() == before;
            if (kept)
                _receivingResources.erase(still);
            sendAddResourceAck(id);
            // A resource the listener removed during the call is not recorded as received.
            if (kept)
                _receivedResources.insert(resourceID);
            return;
        }
    } else {
        getEventListener()->addSegmentEvent(record, record.totalSize, record.nrOfSegments, record.segment, binary,
                                            length, offset);
        // The listener may have removed the resource meanwhile.
        const auto still = _receivingResources.find(resourceID);
        // The record was removed, so the reference may no longer be valid; only the
        // acknowledgement is still sent.
        if (still == _receivingResources.end() || still->second.get() != &record) {
            sendAddResourceAck(id);
            return;
        }
        record.remainingSize -= length;
        if (record.remainingSize == 0) {
            sendAddResourceAck(id);
            // Erased by identifier after the acknowledgement, which destroys the record.
            _receivingResources.erase(resourceID);
            _receivedResources.insert(resourceID);
            return;
        }
    }
    sendAddResourceAck(id);
}

void ResourceModuleServer::sendAddResourceAck(const JsonRpcID& id)
{
    // The acknowledgement is a plain "OK" result carrying the request's id.
    sendOk(id, "sendAddResourceAck");
}

// --- removals

void ResourceModuleServer::handleRemoveResourceRequest(const JsonMessage& message)
{
    // Checked first, so a missing listener throws before any reply is sent.
    validateEventListener();
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    const Json::Value* key = member(params, RESOURCE_ID);
    // A resourceID that is absent or not a string is refused with an error reply.
    if (!key || !key->isString()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER,
                         errorCodesToString(ERROR_INVALID_PARAMETER) + "invalid parameter resourceID", id);
        return;
    }
    const std::string resourceID = key->asString();
    // The request keeps the request id so the listener can answer later, possibly after this call
    // returns.
    auto request = std::make_shared<RemoveResourceRequest>(resourceID, ModuleLink<ResourceModuleServer>(_anchor), id);
    // A resource that is complete, or not known at all, is left to the listener, which answers
    // through the request object.
    if (!_receivingResources.count(resourceID)) {
        getEventListener()->removeResourceRequestEvent(request);
        return;
    }
    // A transfer still in progress is removed here: the peer gets OK, then the listener hears the
    // addition failed, then the peer is notified and the record is dropped.
    request->sendReply();
    ResourceRemovedNotification failed;
    failed.resourcesID.insert(resourceID);
    failed.reason = RESOURCE_ADDITION_FAILED_REASON;
    getEventListener()->resourceAdditionFailedEvent(failed);
    resourceRemovedNotification(failed);
}

void ResourceModuleServer::handleRemoveAllResourcesRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    if (!getEventListener()) {
        // Unlike the other handlers, this one sends the peer an error reply before it throws.
        sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                         id);
        throw ListenerNotConfiguredError(MODULE_RESOURCE, kFile, "handleRemoveAllResourcesRequest", __LINE__);
    }
    // The listener answers later through sendReply or sendError on the request object.
    getEventListener()->removeAllResourcesRequestEvent(
        std::make_shared<RemoveAllResourcesRequest>(ModuleLink<ResourceModuleServer>(_anchor), id));
}

void ResourceModuleServer::resourceRemovedNotification(const ResourceRemovedNotification& notification)
{
    validateEventListener();
    // An empty set throws ParameterNotConfiguredError and nothing is sent.
    if (notification.resourcesID.empty())
        throw ParameterNotConfiguredError(MODULE_RESOURCE, RESOURCE_ID, kFile, "resourceRemovedNotification", __LINE__);
    // Every identifier is checked before anything is forgotten or sent.
    Json::Value ids(Json::arrayValue);
    for (const std::string& resourceID : notification.resourcesID) {
        // One unknown identifier throws before anything is sent, leaving every entry in place.
        if (!_receivingResources.count(resourceID) && !_receivedResources.count(resourceID))
            throw InvalidParameterError(MODULE_RESOURCE, RESOURCE_ID, resourceID, kFile, "resourceRemovedNotification",
                                        __LINE__);
        ids.append(resourceID);
    }
    Json::Value params(Json::objectValue);
    params[RESOURCES_ID] = ids;
    // An empty reason is left out of the message.
    if (!notification.reason.empty())
        params[RESOURCE_REMOVED_NOTIFICATION_REASON] = notification.reason;
    sendNotification(RESOURCE_REMOVED_NOTIFICATION_METHOD, params, "resourceRemovedNotification");
    // Entries are forgotten only after the notification was sent; if sending throws, they all
    // stay.
    for (const std::string& resourceID : notification.resourcesID) {
        _receivingResources.erase(resourceID);
        _receivedResources.erase(resourceID);
    }
}

void ResourceModuleServer::setBufferingCapability(const ResourceBufferingCapability& capability)
{
    validateEventListener();
    // With maxSizeSegment 2000000, above MAX_SEGMENT_SIZE, the call throws and nothing is sent or
    // stored.
    if (capability.maxSizeSegment > MAX_SEGMENT_SIZE)
        throw InvalidParameterError(MODULE_RESOURCE, RESOURCES_NOTIF_MAX_SIZE_SEGMENT,
                                    std::to_string(capability.maxSizeSegment), kFile, "setBufferingCapability",
                                    __LINE__);
    if (capability.maxSizeSegment > capability.maxSizeTotal) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleServer::setBufferingCapability]:maxSizeSegment must be less than maxSizeTotal");
        throw InvalidParameterError(MODULE_RESOURCE, RESOURCES_NOTIF_MAX_SIZE_SEGMENT, RESOURCES_NOTIF_MAX_SIZE_TOTAL,
                                    kFile, "setBufferingCapability", __LINE__);
    }
    Json::Value params(Json::objectValue);
    params[RESOURCES_NOTIF_MAX_SIZE_TOTAL] = capability.maxSizeTotal;
    params[RESOURCES_NOTIF_MAX_SIZE_SEGMENT] = capability.maxSizeSegment;
    Json::Value types(Json::arrayValue);
    for (MimeTypes type : capability.supportedMimeTypes)
        types.append(mimetypesToString(type));
    // An empty set of types is announced as MIME_ANY.
    if (types.empty())
        types.append(mimetypesToString(MIME_ANY));
    params[RESOURCES_NOTIF_SUPPORTED_MIME_TYPES] = types;

    ResourceRemovedNotification excluded;
    excluded.reason = RESOURCE_ADDITION_FAILED_REASON;
    // Transfers in progress that the new limits can no longer finish are collected: those
    // declaring more than maxSizeTotal, or all of them when maxSizeSegment becomes 0, since
    // segmentFault then rejects every non-empty segment.
    for (const auto& entry : _receivingResources)
        if (entry.second->totalSize > capability.maxSizeTotal || capability.maxSizeSegment == 0)
            excluded.resourcesID.insert(entry.first);

    // The limits are stored only after they were announced; if sending throws, the old limits stay
    // in force.
    sendNotification(RESOURCES_NOTIFICATION_METHOD, params, "setBufferingCapability");
    _bufferingCapability = capability;
    if (excluded.resourcesID.empty())
        return;
    // The peer is told and the records dropped before the listener hears of the failure. Each
    // identifier is still in _receivingResources, so the check in resourceRemovedNotification
    // passes.
    resourceRemovedNotification(excluded);
    getEventListener()->resourceAdditionFailedEvent(excluded);
}

// --- sending

void ResourceModuleServer::sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    try {
        // A JsonRpcException from the protocol is logged and thrown again as JsonError.
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleServer: sendErrorMessage] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_RESOURCE, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
}

void ResourceModuleServer::sendOk(const JsonRpcID& id, const char* caller)
{
    // Success replies carry the string "OK" as their result.
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(id);
    reply.setResult(Json::Value("OK"));
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleServer: %s] %s", caller, e.getErrorMessage().c_str());
        throw JsonError(MODULE_RESOURCE, e.getMessageText(), kFile, caller, __LINE__);
    }
}

void ResourceModuleServer::sendNotification(const std::string& method, const Json::Value& params, const char* caller)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(method);
    notification.setParams(params);
    try {
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleServer: %s] %s", caller, e.getErrorMessage().c_str());
        throw JsonError(MODULE_RESOURCE, e.getMessageText(), kFile, caller, __LINE__);
    }
}

void ResourceModuleServer::removeResourceReply(RemoveResourceRequest* request)
{
    // A null request is ignored without a reply.
    if (request)
        sendOk(request->id, "removeResourceReply");
}

void ResourceModuleServer::removeAllResourcesReply(RemoveAllResourcesRequest* request)
{
    if (request)
        sendOk(request->id, "removeAllResourcesReply");
}

// --- request objects

ResourceModuleServer::RemoveResourceRequest::RemoveResourceRequest(const std::string& resource,
                                                                   const ModuleLink<ResourceModuleServer>& module,
                                                                   const JsonRpcID& requestId)
    : resourceID(resource), id(requestId), _module(module)
{
}

// Each request is answered once: the id is cleared only after the reply was sent, so a later call
// throws, while a send that throws leaves the id set for another try.
void ResourceModuleServer::RemoveResourceRequest::sendReply()
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_RESOURCE, kAlreadyAnswered, kFile, "sendReply", __LINE__);
    ResourceModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_RESOURCE, kModuleGone, kFile, "sendReply", __LINE__);
    module->removeResourceReply(this);
    id = JsonRpcID();
}

// The error text is the code's own standard string.
void ResourceModuleServer::RemoveResourceRequest::sendError(const ErrorCodes& code)
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_RESOURCE, kAlreadyAnswered, kFile, "sendError", __LINE__);
    ResourceModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_RESOURCE, kModuleGone, kFile, "sendError", __LINE__);
    module->sendErrorMessage(code, errorCodesToString(code), id);
    id = JsonRpcID();
}

ResourceModuleServer::RemoveAllResourcesRequest::RemoveAllResourcesRequest(
    const ModuleLink<ResourceModuleServer>& module, const JsonRpcID& requestId)
    : id(requestId), _module(module)
{
}

// Same rules as RemoveResourceRequest::sendReply: one answer, and a module that is still alive.
void ResourceModuleServer::RemoveAllResourcesRequest::sendReply()
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_RESOURCE, kAlreadyAnswered, kFile, "sendReply", __LINE__);
    ResourceModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_RESOURCE, kModuleGone, kFile, "sendReply", __LINE__);
    module->removeAllResourcesReply(this);
    id = JsonRpcID();
}

// Same rules as RemoveResourceRequest::sendError.
void ResourceModuleServer::RemoveAllResourcesRequest::sendError(const ErrorCodes& code)
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_RESOURCE, kAlreadyAnswered, kFile, "sendError", __LINE__);
    ResourceModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_RESOURCE, kModuleGone, kFile, "sendError", __LINE__);
    module->sendErrorMessage(code, errorCodesToString(code), id);
    id = JsonRpcID();
}

} // namespace unifiedprotocol
