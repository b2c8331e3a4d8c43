/*
 * Drives both sides of the resource module. As client it uploads byte buffers and lets callers
 * wait for the reply; as server it advertises one fixed receive buffer and assembles segmented
 * resources into it. Uploads are tracked by two counters under one mutex with a condition
 * variable, so a caller can wait on the ticket that beginUpload returned. Sending is allowed only
 * after the resources notification sets the ready flag. Received resources reach the delegate
 * either whole, or once the last segment fills the buffer.
 */
#include "unifiedclient/ResourceProtocolHandler.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedclient/ClientLog.h"
#include "unifiedprotocol/core/Platform.h"

#include <cstdio>
#include <cstring>

namespace unifiedprotocol
{

// Every upload uses this same resource id.
const char* const ResourceProtocolHandler::UPLOAD_RESOURCE_ID = "0";

ResourceProtocolHandler::ResourceProtocolHandler(Platform* platform, ResourceModuleClient* client,
                                                 ResourceModuleServer* server)
    : _platform(platform)
{
    if (client)
        setClientModule(client);
    if (server)
        setServerModule(server);
}

ResourceProtocolHandler::~ResourceProtocolHandler()
{
    // Both modules are detached on destruction, unless moduleRemovedEvent has already cleared
    // them.
    if (_client)
        _client->setEventListener(nullptr);
    if (_server)
        _server->setEventListener(nullptr);
}

void ResourceProtocolHandler::logError(const char* operation, const std::string& text)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [ResourceProtocolHandler::%s] %s", __LINE__, operation,
                       text.c_str());
}

void ResourceProtocolHandler::setClientModule(ResourceModuleClient* client)
{
    _client = client;
    if (!client)
        return;
    client->setEventListener(this);
    try {
        // The listener is set first, so a ModuleError here is logged and the handler stays
        // registered.
        client->setSenderMaxSegmentSize(SEGMENT_SIZE);
    } catch (const ModuleError& error) {
        logError("setClientModule", error.what());
    }
}

void ResourceProtocolHandler::setServerModule(ResourceModuleServer* server)
{
    _server = server;
    if (!server)
        return;
    server->setEventListener(this);
    ResourceBufferingCapability capability;
    capability.maxSizeTotal = RECEIVE_CAPACITY;
    capability.maxSizeSegment = SEGMENT_SIZE;
    capability.supportedMimeTypes = {MIME_ANY};
    try {
        server->setBufferingCapability(capability);
        // The receive buffer is allocated only after the capability is accepted. If
        // setBufferingCapability throws, the buffer stays empty and addResourceEvent refuses every
        // resource.
        _receiveBuffer.assign(RECEIVE_CAPACITY, '\0');
    } catch (const ModuleError& error) {
        logError("setServerModule", error.what());
    }
}

std::uint64_t ResourceProtocolHandler::beginUpload(const char* data, unsigned length, const std::string& mimeType)
{
    // Every refusal returns 0, and 0 is never a real ticket because tickets start at 1.
    if (!_ready || !_client) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR,
                           "(%04d) [ResourceProtocolHandler::%s] Resource moudle is not ready for send", __LINE__,
                           "sendResource");
        return 0;
    }
    if (!data || length == 0)
        return 0;
    char* copy = new char[length];
    std::memcpy(copy, data, length);
    AddResourceParams params;
    params.resourceID = UPLOAD_RESOURCE_ID;
    params.mimeType = mimeType;
    // Tickets count uploads started: the first upload gets 1, the second 2. Reply events count
    // uploads ended, and a ticket is done once the ended count reaches it.
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(_sendLock);
        ticket = ++_uploadsStarted;
    }
    try {
        _client->addResource(params, copy, length, nullptr);
    } catch (const ModuleError& error) {
        logError("sendResource", error.what());
        std::lock_guard<std::mutex> lock(_sendLock);
        // A failed send is counted as ended by setting the ended count to this ticket, and 0 is
        // returned.
        _uploadsEnded = ticket;
        return 0;
    }
    return ticket;
}

// Returns false at once for ticket 0. Otherwise waits up to limit for the ended count to reach the
// ticket. For example, with uploads 1 and 2 started and one reply in, waitUpload(1) returns true,
// while waitUpload(2) waits for another reply and returns false if the limit passes first.
bool ResourceProtocolHandler::waitUpload(std::uint64_t ticket, std::chrono::milliseconds limit)
{
    if (ticket == 0)
        return false;
    std::unique_lock<std::mutex> lock(_sendLock);
    return _sendDone.wait_for(lock, limit, [&] { return _uploadsEnded >= ticket; });
}

bool ResourceProtocolHandler::removeResource(std::string)
{
    UPC_LOG(LogError, "removeResource not yet supported!");
    return false;
}

void ResourceProtocolHandler::resourcesNotificationEvent(const ResourceBufferingCapability&)
{
    // Any resources notification marks the module ready; the capability it carries is not
    // examined.
    _ready = true;
    if (_delegate)
        _delegate->onResourceModuleReadyToSend();
}

void ResourceProtocolHandler::resourceAddedEvent(const AddResourceReplyParams& reply, void*)
{
    {
        std::lock_guard<std::mutex> lock(_sendLock);
        // Counted before the error check, so failed uploads also release their waiters.
        ++_uploadsEnded;
    }
    // Notified after the lock is released; waiters recheck the count under the lock.
    _sendDone.notify_all();
    if (reply.error) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [ResourceProtocolHandler::%s] Error: (%d) %s",
                           __LINE__, "resourceAddedEvent", static_cast<int>(reply.code), reply.message.c_str());
        return;
    }
    if (_delegate)
        _delegate->onResourceModuleReadyToShow(reply.resourceID);
}

void ResourceProtocolHandler::resourceRemovedNotificationEvent(const ResourceRemovedNotification&)
{
    UPC_LOG(LogWarn, "%s:%d Not yet implemented!", "resourceRemovedNotificationEvent", __LINE__);
}

void ResourceProtocolHandler::getSegment(std::string, char*, unsigned, unsigned, unsigned& filled)
{
    // filled is set to 0 so callers see no data.
    filled = 0;
    UPC_LOG(LogWarn, "%s:%d Not yet implemented!", "getSegment", __LINE__);
}

void ResourceProtocolHandler::removeAllResourcesReplyEvent(const ReplyMessage& reply, void*)
{
    if (reply.error)
        logError("removeAllResourcesReplyEvent", reply.message);
}

void ResourceProtocolHandler::removeResourceReplyEvent(const ReplyMessage& reply, void*)
{
    if (reply.error)
        logError("removeResourceReplyEvent", reply.message);
}

void ResourceProtocolHandler::resourceRemovedEvent(void*)
{
    UPC_LOG(LogWarn, "%s:%d Not yet implemented!", "resourceRemovedEvent", __LINE__);
}

void ResourceProtocolHandler::moduleRemovedEvent()
{
    _client = nullptr;
    _server = nullptr;
}

// Incoming resources are taken segment by segment into the one receive
// buffer; a total that does not fit is refused before any byte arrives.
void ResourceProtocolHandler::addResourceEvent(const AddResourceParams&, unsigned totalSize, bool& accept,
                                               bool& segmentDelivery, ErrorCodes& code, std::string& text)
{
    // Always asks for segment delivery. Position and the receiving flag are reset first, so a
    // refused or newly announced resource discards any unfinished one.
    segmentDelivery = true;
    _receivePosition = 0;
    _receiving = false;
    // Refuses zero sizes, sizes at or above the capacity, and any size when the buffer was never
    // allocated.
    if (_receiveBuffer.empty() || totalSize == 0 || totalSize >= RECEIVE_CAPACITY) {
        UPC_LOG(LogError, "TotalSize %u exceeds buffer size %u!", totalSize, RECEIVE_CAPACITY);
        accept = false;
        code = ERROR_INVALID_PARAMETER;
        text = "Resource too large";
        return;
    }
    _receiveTotal = totalSize;
    _receiving = true;
    accept = true;
}

void ResourceProtocolHandler::addSegmentEvent(const AddResourceParams& params, unsigned totalSize, unsigned, unsigned,
                                              char* data, unsigned length, unsigned offset)
{
    // Segments outside an accepted resource, without data, or with a total that differs from the
    // announced one are ignored, and the transfer continues.
    if (!_receiving || !data || totalSize != _receiveTotal)
        return;
    // Computed in 64 bits, so offset plus length cannot wrap and slip past the bounds check.
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
    // Segments must arrive in order and fit. With total 1000, a segment at offset 0 with length
    // 400 moves the position to 400. A segment at offset 800 next breaks the order and stops the
    // transfer, so later segments are ignored until the next addResourceEvent.
    if (offset != _receivePosition || end > _receiveTotal || end > _receiveBuffer.size()) {
        _receiving = false;
        return;
    }
    std::memcpy(_receiveBuffer.data() + offset, data, length);
    _receivePosition = end;
    // The last segment, e.g. offset 400 with length 600 for total 1000, reaches the total and
    // hands the whole buffer to the delegate. The next resource overwrites that buffer.
    if (_receivePosition == _receiveTotal) {
        _receiving = false;
        if (_delegate)
            _delegate->onResourceReceived(params, _receiveBuffer.data(), static_cast<unsigned>(_receiveTotal));
    }
}

// Whole resources bypass the receive buffer and reach the delegate with the pointer exactly as
// given.
void ResourceProtocolHandler::bufferedResourceEvent(const AddResourceParams& params, char* data, unsigned totalSize)
{
    if (_delegate)
        _delegate->onResourceReceived(params, data, totalSize);
}

void ResourceProtocolHandler::removeAllResourcesRequestEvent(
    std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest>)
{
    UPC_LOG(LogWarn, "%s:%d Not yet implemented!", "removeAllResourcesRequestEvent", __LINE__);
}

void ResourceProtocolHandler::removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest>)
{
    UPC_LOG(LogWarn, "%s:%d Not yet implemented!", "removeResourceRequestEvent", __LINE__);
}

void ResourceProtocolHandler::resourceAdditionFailedEvent(const ResourceRemovedNotification&)
{
    UPC_LOG(LogWarn, "%s:%d Not yet implemented!", "resourceAdditionFailedEvent", __LINE__);
}

} // namespace unifiedprotocol
