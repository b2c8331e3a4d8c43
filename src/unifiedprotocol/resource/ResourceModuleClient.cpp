/*
 * Uploads resources to the remote receiver as add-resource requests of one segment each, under a
 * byte budget per bandwidth period, and relays the receiver's capability and removal notifications
 * to the listener. addResource checks the request against the last received capability, wraps it
 * in a Resource record and passes it to startUpload, which starts the period timer. Each reply, in
 * handleAddResourceReply, sends the next segment until the last one raises resourceAddedEvent.
 * Records over budget wait in _pendingQueue for timerEvent, records awaiting a reply sit in
 * _addResourceQueue by request id, and runIdleCheck stops the timer once both are empty.
 */
#include "unifiedprotocol/resource/ResourceModuleClient.h"

#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/ResourceBufferError.h"
#include "common/unifiedprotocol/ResourceBufferingParametersError.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace unifiedprotocol
{

namespace
{
// Source name passed to each error thrown in this file.
const char* const kFile = "resourcemoduleclient";

const Json::Value* member(const Json::Value& object, const std::string& key)
{
    return object.find(key.data(), key.data() + key.size());
}
} // namespace

// Out-of-class definitions of the in-class initialized constants, needed wherever they are
// odr-used.
const unsigned ResourceModuleClient::BANDWIDTH_TIMER;
const std::uint32_t ResourceModuleClient::MAX_BANDWIDTH_PER_SECOND;

ResourceModuleClient::ResourceModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol)
{
}

ResourceModuleClient::~ResourceModuleClient()
{
    // The timer is unregistered first, ahead of the listener call.
    if (_bandwidthTimerId > 0 && _platform)
        _platform->unregisterTimer(_bandwidthTimerId);
    _bandwidthTimerId = 0;
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~ResourceModuleClient:: EventListener not configured");
        return;
    }
    // Listener exceptions are logged and swallowed so that none leave the destructor.
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ResourceModuleClient deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in ResourceModuleCient deletion");
    }
}

// --- limits and checks

unsigned ResourceModuleClient::getSegmentSize() const
{
    // Zero while either side's limit is unset; for example, sender 4096 and receiver 1024 give
    // 1024-byte segments.
    return std::min(_senderMaxSegmentSize, _bufferingCapability.maxSizeSegment);
}

unsigned ResourceModuleClient::getRemainingBandwidth()
{
    // A limit lowered below what this period already used leaves nothing, not a wrapped budget.
    return _bandwidthLimit > _bandwidthUsed ? _bandwidthLimit - _bandwidthUsed : 0;
}

// A send is allowed when the budget covers a full segment or the whole rest of the record; for
// example, with segment 1024 and budget 300, remaining 200 is sent and remaining 500 waits.
bool ResourceModuleClient::isBandwidthAvaialble(const Resource* record)
{
    const unsigned segment = getSegmentSize();
    if (segment == 0)
        return false; // no empty segments: wait until a size is set again
    const unsigned budget = getRemainingBandwidth();
    if (budget >= segment || budget >= record->remainingSize)
        return true;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[ResourceModuleClient::isBandwidthAvaialble]: %d",
           static_cast<int>(budget));
    return false;
}

unsigned ResourceModuleClient::getRemainingSegments(const unsigned& bytes)
{
    const unsigned segment = getSegmentSize();
    if (segment == 0)
        return 0;
    // Ceiling division: 2500 bytes in 1024-byte segments is 2 + 1 = 3, and zero bytes is 0.
    return bytes / segment + (bytes % segment ? 1 : 0);
}

void ResourceModuleClient::validateEventListener()
{
    if (!getEventListener()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleClient: validateEventListener]: _eventListener not set");
        throw ListenerNotConfiguredError(MODULE_RESOURCE, kFile, "validateEventListener", __LINE__);
    }
}

void ResourceModuleClient::validateResourceBufferingParameters(unsigned size)
{
    const ResourceBufferingCapability& caps = _bufferingCapability;
    // Passes only when all three limits are non-zero and size fits the receiver's total; each
    // failed condition adds its own text to the error.
    if (_senderMaxSegmentSize && caps.maxSizeSegment && caps.maxSizeTotal && caps.maxSizeTotal >= size)
        return;
    std::string details;
    if (!_senderMaxSegmentSize)
        details += "Maximum Segment size at sender side is not configured";
    if (!caps.maxSizeSegment)
        details += "Maximum Segment size from remote side is not configured";
    if (!caps.maxSizeTotal)
        details += "Maximum Allowed resource size from remote side is not configured";
    if (caps.maxSizeTotal < size)
        details += "resource size exceeds the maximum size the receiver can handle";
    throw ResourceBufferingParametersError(MODULE_RESOURCE, _senderMaxSegmentSize, caps.maxSizeSegment,
                                           caps.maxSizeTotal, details, kFile, "validateResourceBufferingParameters",
                                           __LINE__);
}

void ResourceModuleClient::validateMimeType(const std::string& mimeType)
{
    const auto& types = _bufferingCapability.supportedMimeTypes;
    // MIME_ANY from the receiver accepts every type; otherwise the parsed type must be listed.
    if (types.count(MIME_ANY) || types.count(stringToMimeTypes(mimeType)))
        return;
    throw InvalidParameterError(MODULE_RESOURCE, ADD_RESOURCE_MIMETYPE, mimeType, kFile, "validateMimeType", __LINE__);
}

void ResourceModuleClient::setSenderMaxSegmentSize(unsigned size)
{
    // A segment above the bandwidth limit could never fit into a period's budget, so it is
    // refused.
    if (size > _bandwidthLimit) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient::setSenderMaxSegmentSize]:maxSegmentSize supported is %u Bytes",
               MAX_SEGMENT_SIZE);
        throw InvalidParameterError(MODULE_RESOURCE, "maxSegmentSize",
                                    "maxSegmentSize is greater than max bandwidth per second", kFile,
                                    "setSenderMaxSegmentSize", __LINE__);
    }
    if (size > MAX_SEGMENT_SIZE) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient::setSenderMaxSegmentSize]:maxSegmentSize supported is %u Bytes",
               MAX_SEGMENT_SIZE);
        throw InvalidParameterError(MODULE_RESOURCE, "maxSegmentSize", std::to_string(size), kFile,
                                    "setSenderMaxSegmentSize", __LINE__);
    }
    _senderMaxSegmentSize = size;
    // Only a zero size acts on queued uploads: stopResourceBuffering requests their removal, and
    // returns at once for any other size.
    if (!_addResourceQueue.empty() || !_pendingQueue.empty())
        stopResourceBuffering();
}

void ResourceModuleClient::setBandwidthLimit(unsigned limit)
{
    // Keeps the limit at or above the segment size, so each period can carry at least one full
    // segment.
    if (limit < getSegmentSize()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient: setBandwidthLimit] bandwidth limit should be greater than segment size");
        throw InvalidParameterError(MODULE_RESOURCE, "bandwidthLimit", "is less than segment size", kFile,
                                    "setBandwidthLimit", __LINE__);
    }
    _bandwidthLimit = limit;
}

// --- uploads

void ResourceModuleClient::addResource(const AddResourceParams& params, char* data, unsigned size, void* context)
{
    // The record owns the bytes from here on, so a refused upload frees them too:
    // the caller cannot tell a refusal of the checks from a later failure.
    std::unique_ptr<Resource> record(new Resource(params, data, size, context));
    // Checks run in this order (listener, id, buffer, receiver limits, MIME type), and the first
    // failure throws.
    validateEventListener();
    if (params.resourceID.empty())
        throw ParameterNotConfiguredError(MODULE_RESOURCE, RESOURCE_ID, kFile, "addResource", __LINE__);
    if (!data || size == 0)
        throw ResourceBufferError(MODULE_RESOURCE, data, size, kFile, "addResource", __LINE__);
    validateResourceBufferingParameters(size);
    validateMimeType(params.mimeType);
    startUpload(std::move(record));
}

void ResourceModuleClient::addResource(const AddResourceParams& params, unsigned size, void* context)
{
    // Without a buffer, the bytes are fetched per segment through the listener's getSegment; the
    // record is built only after all checks pass.
    validateEventListener();
    if (params.resourceID.empty())
        throw ParameterNotConfiguredError(MODULE_RESOURCE, RESOURCE_ID, kFile, "addResource", __LINE__);
    if (size == 0)
        throw ResourceBufferError(MODULE_RESOURCE, nullptr, 0, kFile, "addResource", __LINE__);
    validateResourceBufferingParameters(size);
    validateMimeType(params.mimeType);
    startUpload(std::unique_ptr<Resource>(new Resource(params, size, context)));
}

void ResourceModuleClient::startUpload(std::unique_ptr<Resource> record)
{
    // A running timer means a period is under way, and a new upload just joins it.
    if (_bandwidthTimerId == 0) {
        // A new period only when the last one is over; resuming inside it keeps its count.
        const std::uint64_t now = _platform->getCurrentTime();
        if (!_periodStarted || now - _periodStart >= BANDWIDTH_TIMER) {
            _bandwidthUsed = 0;
            _periodStart = now;
            _periodStarted = true;
        }
        // The timer id stays set until runIdleCheck finds both queues empty; timerEvent only
        // reacts to this id.
        _bandwidthTimerId = _platform->registerTimer(_protocol, BANDWIDTH_TIMER, this, false);
    }
    sendNextSegment(std::move(record));
}

// Sends the record's next segment when the budget allows. A send the engine
// refuses throws with the record unchanged.
ResourceModuleClient::SegmentOutcome ResourceModuleClient::sendSegment(Resource& record, JsonRpcID& id)
{
    if (!isBandwidthAvaialble(&record))
        return SegmentOutcome::Waiting;
    const unsigned segmentSize = getSegmentSize();
    const unsigned remaining = record.remainingSize;
    // Full segments except for the last; for example, total 2500, segment 1024 and remaining 476
    // give offset 2024 and length 476.
    unsigned length = (remaining != 0 && remaining < segmentSize) ? remaining : segmentSize;
    const unsigned offset = record.totalSize - remaining;
    std::vector<char> buffer(length);
    // Owned bytes are copied from the offset; otherwise the listener fills the buffer and length
    // shrinks to the filled count, which stays 0 when no listener is set.
    if (record.ownsData) {
        std::memcpy(buffer.data(), record.data + offset, length);
    } else {
        unsigned filled = 0;
        if (getEventListener())
            getEventListener()->getSegment(record.resourceID, buffer.data(), length, offset, filled);
        length = std::min(length, filled);
    }
    if (length == 0)
        return SegmentOutcome::NoBytes;
    const std::uint32_t nrOfSegments = record.nrOfSegments;
    // The total is recomputed for each segment because the segment size can change between sends;
    // for example, segment 0, remaining 2500, length 1024 and size 1024 give 0 + 2 + 1 = 3.
    record.nrOfSegments = record.segment + getRemainingSegments(remaining - length) + 1;
    JsonMessage request;
    // Built before segment is advanced, so the JSON numbers this segment from 1.
    createAddResourceJson(request, &record);
    try {
        id = _protocol->sendRequestMessage(request, this, record.context, buffer.data(), length);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleClient: addresource] %s", e.getErrorMessage().c_str());
        record.nrOfSegments = nrOfSegments;
        throw;
    }
    // Progress, the in-transfer mark and the budget change only after the engine has accepted the
    // request.
    record.remainingSize -= length;
    record.segment += 1;
    _resourcesInTransfer.insert(record.resourceID);
    _bandwidthUsed += length;
    return SegmentOutcome::Sent;
}

void ResourceModuleClient::sendNextSegment(std::unique_ptr<Resource> record)
{
    JsonRpcID id;
    // A refused send unwinds through here: the upload is abandoned with its record.
    switch (sendSegment(*record, id)) {
    case SegmentOutcome::Waiting:
        // Waits for the next period, behind the records already waiting.
        _pendingQueue.push_back(std::move(record));
        return;
    case SegmentOutcome::NoBytes:
        failUpload(std::move(record), ERROR_RESOURCE_ADDITION_FAILED, "No bytes for the next segment");
        return;
    case SegmentOutcome::Sent:
        // Keyed by request id, so handleAddResourceReply can find the record.
        _addResourceQueue[id] = std::move(record);
        return;
    }
}

void ResourceModuleClient::timerEvent(int timerId)
{
    // Ticks of other timers, and ticks after this timer was dropped, are ignored.
    if (timerId != _bandwidthTimerId || _bandwidthTimerId <= 0)
        return;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[ResourceModuleClient::timerEvent]: new bandwidth period");
    // Each tick opens a new budget and retries waiting records in order; earlier records may use
    // it up, so later ones keep waiting.
    _bandwidthUsed = 0;
    _periodStart = _platform->getCurrentTime();
    _periodStarted = true;
    size_t position = 0;
    while (position < _pendingQueue.size()) {
        Resource& record = *_pendingQueue[position];
        JsonRpcID id;
        // A refused send leaves the record waiting for the next tick.
        const SegmentOutcome outcome = sendSegment(record, id);
        // A record that still waits keeps its place; after an erase the next record slides into
        // the same position, so position is not advanced then.
        if (outcome == SegmentOutcome::Waiting) {
            ++position;
            continue;
        }
        std::unique_ptr<Resource> taken = std::move(_pendingQueue[position]);
        _pendingQueue.erase(_pendingQueue.begin() + static_cast<std::ptrdiff_t>(position));
        if (outcome == SegmentOutcome::Sent)
            _addResourceQueue[id] = std::move(taken);
        else
            failUpload(std::move(taken), ERROR_RESOURCE_ADDITION_FAILED, "No bytes for the next segment");
    }
    // Stops the timer if this tick emptied both queues.
    runIdleCheck();
}

void ResourceModuleClient::failUpload(std::unique_ptr<Resource> record, ErrorCodes code, const std::string& message)
{
    UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleClient::failUpload]: %s: %s", record->resourceID.c_str(),
           message.c_str());
    // The error reply carries code and message but no resourceID; the listener tells uploads apart
    // by context.
    AddResourceReplyParams reply;
    reply.error = true;
    reply.code = code;
    reply.message = message;
    void* context = record->context;
    // The record and any bytes it owns are freed before the listener is told.
    record.reset();
    if (getEventListener())
        getEventListener()->resourceAddedEvent(reply, context);
    runIdleCheck();
}

void ResourceModuleClient::runIdleCheck()
{
    // The timer stops only when nothing is in flight and nothing waits.
    if (_bandwidthTimerId > 0 && _addResourceQueue.empty() && _pendingQueue.empty()) {
        _platform->unregisterTimer(_bandwidthTimerId);
        _bandwidthTimerId = 0;
    }
}

void ResourceModuleClient::createAddResourceJson(JsonMessage& message, const Resource* record)
{
    message.setMessageType(JSONRPC_REQUEST);
    message.setMethod(ADD_RESOURCE_METHOD);
    Json::Value params(Json::objectValue);
    params[RESOURCE_ID] = record->resourceID;
    params[ADD_RESOURCE_DESCRIPTION] = record->description;
    params[ADD_RESOURCE_MIMETYPE] = record->mimeType;
    params[ADD_RESOURCE_TOTALSIZE] = record->totalSize;
    params[ADD_RESOURCE_NROFSEGMENTS] = record->nrOfSegments;
    // Segments are numbered from 1 on the wire, while segment counts those already sent.
    params[ADD_RESOURCE_SEGMENT] = record->segment + 1;
    message.setParams(params);
}

// --- what the engine hands in

void ResourceModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void ResourceModuleClient::handleMessage(JsonMessage& message, char* binary, unsigned length)
{
    // Requests are logged and dropped and notifications are parsed; replies arrive through
    // handleResponse.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message, binary, length);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[ResourceModule: handleMessage]: Invalid MessageType Received");
}

void ResourceModuleClient::handleRequest(const JsonMessage&, char*, unsigned)
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
           "[ResourceModule: handleRequest]: Request Message is not valid for Resource Client");
}

void ResourceModuleClient::handleNotification(const JsonMessage& message)
{
    try {
        const std::string method = message.getMethod();
        if (method == RESOURCES_NOTIFICATION_METHOD) {
            handleResourcesNotification(message);
        } else if (method == RESOURCE_REMOVED_NOTIFICATION_METHOD) {
            // A removal whose reason equals RESOURCE_ADDITION_FAILED_REASON cancels uploads; any
            // other reason is a plain removal.
            if (isHandleResourceAdditionFailed(message) == RESOURCE_ADDITION_FAILED_REASON)
                handleResourceAdditionFailedNotification(message);
            else
                handleResourceRemovedNotification(message);
        }
    } catch (const Json::LogicError& e) {
        // JSON type errors from any handler are logged and the notification is dropped, after
        // whatever the handler already did.
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient: handleNotification]: error in notification parsing = %s", e.what());
    }
}

void ResourceModuleClient::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        if (method == ADD_RESOURCE_METHOD)
            handleAddResourceReply(reply, context);
        else if (method == REMOVE_RESOURCE_METHOD)
            handleRemoveResourceReply(reply, context);
        else if (method == REMOVE_ALLRESOURCES_METHOD)
            handleRemoveAllResourcesReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleClient: handleResponse]: error in response parsing = %s",
               e.what());
    }
}

void ResourceModuleClient::handleAddResourceReply(const JsonMessage& reply, void*)
{
    // Replies for unknown ids, such as uploads cancelled by an addition-failed notification, are
    // logged and only trigger the idle check.
    const auto entry = _addResourceQueue.find(reply.getRequestId());
    if (entry == _addResourceQueue.end()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ResourceModuleClient::handleAddResourceReply] Resource is not present in _addResourceQueue");
        runIdleCheck();
        return;
    }
    std::unique_ptr<Resource> record = std::move(entry->second);
    _addResourceQueue.erase(entry);
    const auto inTransfer = _resourcesInTransfer.find(record->resourceID);
    if (inTransfer != _resourcesInTransfer.end())
        _resourcesInTransfer.erase(inTransfer);

    AddResourceReplyParams outcome;
    // An error reply ends the upload; a success with bytes left sends the next segment with no
    // event; the last success adds the id to the added set.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        unifiedprotocol::parseErrorReply(reply, outcome);
    } else if (record->remainingSize > 0) {
        // The record moves on; its in-transfer mark was just cleared, and sendSegment sets it
        // again.
        sendNextSegment(std::move(record));
        return;
    } else {
        outcome.resourceID = record->resourceID;
        _addedResources.insert(record->resourceID);
    }
    void* context = record->context;
    // The listener sees a consistent module: the record is gone before it is told.
    record.reset();
    if (getEventListener())
        getEventListener()->resourceAddedEvent(outcome, context);
    else
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleClient::handleAddResourceReply]: _eventListener not set");
    runIdleCheck();
}

void ResourceModuleClient::handleResourcesNotification(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    ResourceBufferingCapability capability;
    // Both sizes must be unsigned integers and the MIME types must be present; otherwise the whole
    // notification is ignored and the old capability is kept.
    const Json::Value* total = member(params, RESOURCES_NOTIF_MAX_SIZE_TOTAL);
    if (!total || !total->isUInt()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient::handleResourcesNotification]: Invalid maxSizeTotal");
        return;
    }
    const Json::Value* segment = member(params, RESOURCES_NOTIF_MAX_SIZE_SEGMENT);
    if (!segment || !segment->isUInt()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient::handleResourcesNotification]: Invalid maxSizeSegment");
        return;
    }
    const Json::Value* types = member(params, RESOURCES_NOTIF_SUPPORTED_MIME_TYPES);
    if (!types) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[ResourceModuleClient::handleResourcesNotification]: Invalid supportedMimeTypes");
        return;
    }
    // Types may be one string or an array of strings; a single non-string entry drops the
    // notification, and any other JSON type leaves the set empty, so validateMimeType then refuses
    // every upload.
    if (types->isString()) {
        capability.supportedMimeTypes.insert(stringToMimeTypes(types->asString()));
    } else if (types->isArray()) {
        for (const Json::Value& type : *types) {
            if (!type.isString()) {
                UP_LOG(
                    _platform, PLATFORM_LOG_ERROR,
                    "[ResourceModuleClient::handleResourcesNotification]: supportedMimeTypes should be required type");
                return;
            }
            capability.supportedMimeTypes.insert(stringToMimeTypes(type.asString()));
        }
    }
    capability.maxSizeTotal = total->asUInt();
    capability.maxSizeSegment = segment->asUInt();
    // Stored before the listener check, so the new limits hold even when the listener call throws.
    _bufferingCapability = capability;
    validateEventListener();
    getEventListener()->resourcesNotificationEvent(_bufferingCapability);
}

std::string ResourceModuleClient::isHandleResourceAdditionFailed(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    const Json::Value* reason = member(params, RESOURCE_REMOVED_NOTIFICATION_REASON);
    // Empty text for a missing or null reason; asString on an array or object throws
    // Json::LogicError, which handleNotification catches.
    if (!reason || reason->isNull())
        return std::string();
    return reason->asString();
}

void ResourceModuleClient::handleResourceRemovedNotification(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    ResourceRemovedNotification notification;
    const Json::Value* ids = member(params, RESOURCES_ID);
    // A missing or wrong-typed id list still delivers the notification, with no ids.
    if (!ids) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ResourceModuleClient: handleResourceRemovedNotification]: Invalid resource ID");
    } else if (ids->isString()) {
        notification.resourcesID.insert(ids->asString());
    } else if (ids->isArray()) {
        for (const Json::Value& id : *ids) {
            if (id.isString())
                notification.resourcesID.insert(id.asString());
            else
                UP_LOG(_platform, PLATFORM_LOG_WARNING,
                       "[ResourceModuleClient: handleResourceRemovedNotification]: resourceID should be string");
        }
    }
    const Json::Value* reason = member(params, RESOURCE_REMOVED_NOTIFICATION_REASON);
    if (reason && reason->isString())
        notification.reason = reason->asString();
    else if (reason)
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ResourceModuleClient: handleResourceRemovedNotification]: reason should be string");
    // Removed ids leave the added set before the listener is called, so removeResource then
    // refuses them unless they are still uploading.
    for (const std::string& id : notification.resourcesID)
        _addedResources.erase(id);
    validateEventListener();
    getEventListener()->resourceRemovedNotificationEvent(notification);
}

void ResourceModuleClient::handleResourceAdditionFailedNotification(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    const Json::Value* ids = member(params, RESOURCES_ID);
    // Without ids nothing is reported; a non-array list is reported with no ids.
    if (!ids) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ResourceModuleClient: handleResourceAdditionFailedNotification]: Invalid resource ID");
        return;
    }
    ResourceRemovedNotification notification;
    if (!ids->isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[ResourceModuleClient: handleResourceAdditionFailedNotification]: param should be array type");
    } else {
        for (const Json::Value& id : *ids) {
            if (!id.isString()) {
                UP_LOG(_platform, PLATFORM_LOG_WARNING,
                       "[ResourceModuleClient: handleResourceAdditionFailedNotification]: resourceID should be string "
                       "type");
                continue;
            }
            const std::string resourceID = id.asString();
            notification.resourcesID.insert(resourceID);
            // In-flight and waiting uploads of the id are dropped without a resourceAddedEvent;
            // only the removal notification tells the listener.
            for (auto entry = _addResourceQueue.begin(); entry != _addResourceQueue.end();) {
                if (entry->second->resourceID != resourceID) {
                    ++entry;
                    continue;
                }
                const auto inTransfer = _resourcesInTransfer.find(resourceID);
                if (inTransfer != _resourcesInTransfer.end())
                    _resourcesInTransfer.erase(inTransfer);
                entry = _addResourceQueue.erase(entry);
            }
            _pendingQueue.erase(std::remove_if(_pendingQueue.begin(), _pendingQueue.end(),
                                               [&resourceID](const std::unique_ptr<Resource>& waiting) {
                                                   return waiting->resourceID == resourceID;
                                               }),
                                _pendingQueue.end());
        }
        // Stops the timer if the cancellations emptied both queues.
        runIdleCheck();
    }
    const Json::Value* reason = member(params, RESOURCE_REMOVED_NOTIFICATION_REASON);
    if (reason && reason->isString())
        notification.reason = reason->asString();
    validateEventListener();
    getEventListener()->resourceRemovedNotificationEvent(notification);
}

// --- removals

void ResourceModuleClient::removeResource(const std::string& resourceID, void* context)
{
    validateEventListener();
    if (resourceID.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleClient: removeResource]: resourceID must be set");
        throw ParameterNotConfiguredError(MODULE_RESOURCE, RESOURCE_ID, kFile, "removeResource", __LINE__);
    }
    // Accepted for ids that are added, being sent, or waiting for budget; for example, an id found
    // only in _pendingQueue passes.
    if (!_addedResources.count(resourceID) && !_resourcesInTransfer.count(resourceID) &&
        !isResourceInPendingQueue(resourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleClient: removeResource] resourceID = %s not added",
               resourceID.c_str());
        throw InvalidParameterError(MODULE_RESOURCE, RESOURCE_ID, resourceID, kFile, "removeResource", __LINE__);
    }
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(REMOVE_RESOURCE_METHOD);
    Json::Value params(Json::objectValue);
    params[RESOURCE_ID] = resourceID;
    request.setParams(params);
    try {
        const JsonRpcID id = _protocol->sendRequestMessage(request, this, context, nullptr, 0);
        // The id is mapped only once the engine has accepted the request.
        _removeResourceRequests[id] = resourceID;
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleClient: removeResource] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_RESOURCE, e.getMessageText(), kFile, "removeResource", __LINE__);
    }
}

void ResourceModuleClient::removeAllResources(void* context)
{
    validateEventListener();
    // Only fully added ids count, so a remove-all while every upload is still in transfer is
    // refused.
    if (_addedResources.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[ResourceModuleClient: removeResource]: resourceID must be set");
        throw ParameterNotConfiguredError(MODULE_RESOURCE, RESOURCE_ID, kFile, "removeAllResources", __LINE__);
    }
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(REMOVE_ALLRESOURCES_METHOD);
    // Sent without params; the request id the engine returns is not kept.
    try {
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleClient: removeResource] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_RESOURCE, e.getMessageText(), kFile, "removeAllResources", __LINE__);
    }
}

ReplyMessage ResourceModuleClient::readOkReply(const JsonMessage& reply, const char* where)
{
    ReplyMessage outcome;
    if (reply.getMessageType() == JSONRPC_ERROR) {
        unifiedprotocol::parseErrorReply(reply, outcome);
        return outcome;
    }
    const Json::Value result = reply.getResult();
    // Success needs the result to be exactly the string "OK"; anything else becomes an error
    // outcome with message "NotOk".
    if (!result.isString() || result.asString() != "OK") {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[ResourceModuleClient: %s]: Invalid response : NotOK", where);
        outcome.error = true;
        outcome.message = "NotOk";
    }
    return outcome;
}

void ResourceModuleClient::handleRemoveResourceReply(const JsonMessage& reply, void* context)
{
    validateEventListener();
    const ReplyMessage outcome = readOkReply(reply, "handleRemoveResourceReply");
    // Only the request mapping is dropped here; the added set changes through removal
    // notifications and a successful remove-all.
    _removeResourceRequests.erase(reply.getRequestId());
    // Always delivered, also while other uploads wait for their replies.
    getEventListener()->removeResourceReplyEvent(outcome, context);
}

void ResourceModuleClient::handleRemoveAllResourcesReply(const JsonMessage& reply, void* context)
{
    // The added set is cleared only on success, before the listener check.
    const ReplyMessage outcome = readOkReply(reply, "handleRemoveAllResourcesReply");
    if (!outcome.error)
        clearAllResources();
    validateEventListener();
    getEventListener()->removeAllResourcesReplyEvent(outcome, context);
}

void ResourceModuleClient::clearAllResources()
{
    _addedResources.clear();
}

void ResourceModuleClient::stopResourceBuffering()
{
    // Acts only when the sender segment size is zero, when no segment could be sent at all.
    if (_senderMaxSegmentSize != 0)
        return;
    // Ids are gathered from in-flight and waiting uploads first, then a remove request is sent for
    // each; the queues are not changed here, and a throwing request ends the loop.
    std::vector<std::string> ids;
    for (const auto& entry : _addResourceQueue)
        ids.push_back(entry.second->resourceID);
    for (const auto& waiting : _pendingQueue)
        ids.push_back(waiting->resourceID);
    for (const std::string& id : ids)
        removeResource(id, nullptr);
}

bool ResourceModuleClient::doesResourceIDExist(const std::string& resourceID)
{
    // Checks only fully uploaded resources, not ones in transfer or waiting.
    if (_addedResources.count(resourceID))
        return true;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[ResourceModuleClient::doesResourceIDExist]: resourceID <<%s>> does not exist", resourceID.c_str());
    return false;
}

bool ResourceModuleClient::isResourceInPendingQueue(std::string resourceID)
{
    for (const auto& waiting : _pendingQueue)
        if (waiting->resourceID == resourceID)
            return true;
    return false;
}

} // namespace unifiedprotocol
