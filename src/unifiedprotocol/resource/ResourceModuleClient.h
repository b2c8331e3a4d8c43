#pragma once

#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/resource/ResourceParams.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace unifiedprotocol
{

// The resource module, uploading role: cuts each resource into segments no
// larger than both sides allow, keeps one segment of each resource on the way,
// and paces all segments to a byte budget per 1000 ms period of a platform
// timer. A period that the idle stop cut short keeps its count when uploads
// resume within it, so no period carries more than the budget.
class ResourceModuleClient : public Module, public ResourceWire
{
public:
    class ResourceModuleClientEventListener
    {
    public:
        virtual void resourcesNotificationEvent(const ResourceBufferingCapability& capability) = 0;
        virtual void resourceRemovedNotificationEvent(const ResourceRemovedNotification& notification) = 0;
        // Copies up to length bytes from offset into buffer; filled is preset to 0.
        virtual void getSegment(std::string resourceID, char* buffer, unsigned length, unsigned offset,
                                unsigned& filled) = 0;
        virtual void resourceAddedEvent(const AddResourceReplyParams& reply, void* context) = 0;
        virtual void removeAllResourcesReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void removeResourceReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void resourceRemovedEvent(void*) { }
        virtual void moduleRemovedEvent() = 0;
        virtual ~ResourceModuleClientEventListener() = default;
    };

    static const unsigned BANDWIDTH_TIMER = 1000;
    static const std::uint32_t MAX_BANDWIDTH_PER_SECOND = 2097152;

    ResourceModuleClient(Platform* platform, Protocol* protocol);
    ~ResourceModuleClient() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;
    void timerEvent(int timerId) override;

    virtual void setEventListener(ResourceModuleClientEventListener* listener) { _eventListener = listener; }
    virtual ResourceModuleClientEventListener* getEventListener() const { return _eventListener; }
    // Uploads bytes from array new; the module owns them from the call on, also when it refuses them.
    virtual void addResource(const AddResourceParams& params, char* data, unsigned size, void* context);
    // Uploads a resource whose bytes the listener supplies per segment.
    virtual void addResource(const AddResourceParams& params, unsigned size, void* context);
    virtual void removeAllResources(void* context);
    virtual void removeResource(const std::string& resourceID, void* context);
    virtual void setSenderMaxSegmentSize(unsigned size);
    virtual void setBandwidthLimit(unsigned limit);
    // True once a resource was added completely and not removed since.
    virtual bool doesResourceIDExist(const std::string& resourceID);

    unsigned getSegmentSize() const;
    const ResourceBufferingCapability& getBufferingCapability() const { return _bufferingCapability; }
    bool isBandwidthTimerRunning() const { return _bandwidthTimerId > 0; }
    size_t uploadsOnTheWay() const { return _addResourceQueue.size(); }
    size_t uploadsWaiting() const { return _pendingQueue.size(); }

protected:
    virtual void handleRequest(const JsonMessage& message, char* binary, unsigned length);
    virtual void handleNotification(const JsonMessage& message);
    virtual void sendNextSegment(std::unique_ptr<Resource> record);
    virtual void createAddResourceJson(JsonMessage& message, const Resource* record);
    virtual unsigned getRemainingSegments(const unsigned& bytes);
    virtual void validateEventListener();
    virtual void validateResourceBufferingParameters(unsigned size);
    virtual void validateMimeType(const std::string& mimeType);
    virtual void stopResourceBuffering();
    virtual std::string isHandleResourceAdditionFailed(const JsonMessage& message);
    virtual void handleResourcesNotification(const JsonMessage& message);
    virtual void handleResourceRemovedNotification(const JsonMessage& message);
    virtual void handleResourceAdditionFailedNotification(const JsonMessage& message);
    virtual void handleRemoveAllResourcesReply(const JsonMessage& reply, void* context);
    virtual void handleRemoveResourceReply(const JsonMessage& reply, void* context);
    virtual void handleAddResourceReply(const JsonMessage& reply, void* context);
    virtual void clearAllResources();
    virtual unsigned getRemainingBandwidth();
    virtual bool isBandwidthAvaialble(const Resource* record);
    virtual bool isResourceInPendingQueue(std::string resourceID);

private:
    enum class SegmentOutcome { Sent, Waiting, NoBytes };
    void startUpload(std::unique_ptr<Resource> record);
    SegmentOutcome sendSegment(Resource& record, JsonRpcID& id);
    void runIdleCheck();
    void failUpload(std::unique_ptr<Resource> record, ErrorCodes code, const std::string& message);
    ReplyMessage readOkReply(const JsonMessage& reply, const char* where);

    ResourceModuleClientEventListener* _eventListener = nullptr;
    ResourceBufferingCapability _bufferingCapability;
    std::uint32_t _senderMaxSegmentSize = 0;
    std::map<JsonRpcID, std::string> _removeResourceRequests;
    std::map<JsonRpcID, std::unique_ptr<Resource>> _addResourceQueue;
    std::multiset<std::string> _resourcesInTransfer;
    std::set<std::string> _addedResources;
    int _bandwidthTimerId = 0;
    std::uint32_t _bandwidthUsed = 0;
    std::uint64_t _periodStart = 0;
    bool _periodStarted = false;
    std::vector<std::unique_ptr<Resource>> _pendingQueue;
    std::uint32_t _bandwidthLimit = MAX_BANDWIDTH_PER_SECOND;
};

} // namespace unifiedprotocol
