#pragma once

#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/resource/ResourceParams.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace unifiedprotocol
{

class Platform;

// The resource module in both roles: uploads the sender's images and
// receives the files the receiver pushes (whiteboard documents).
// Module events arrive on the session's engine thread; the upload wait runs
// on the caller's thread without the engine lock.
class ResourceProtocolHandler : public ResourceModuleClient::ResourceModuleClientEventListener,
                                public ResourceModuleServer::ResourceModuleServerEventListener
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void onResourceModuleReadyToSend() = 0;
        virtual void onResourceModuleReadyToShow(std::string resourceID) = 0;
        virtual void onResourceReceived(const AddResourceParams& params, char* data, unsigned int size) = 0;
    };

    static constexpr std::uint32_t RECEIVE_CAPACITY = 9999999;
    static constexpr std::uint32_t SEGMENT_SIZE = 1048576;
    static constexpr int UPLOAD_WAIT_MS = 1250;
    static const char* const UPLOAD_RESOURCE_ID;

    ResourceProtocolHandler(Platform* platform, ResourceModuleClient* client, ResourceModuleServer* server);
    ~ResourceProtocolHandler() override;

    // client role
    void resourcesNotificationEvent(const ResourceBufferingCapability& capability) override;
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification& notification) override;
    void getSegment(std::string resourceID, char* buffer, unsigned length, unsigned offset, unsigned& filled) override;
    void resourceAddedEvent(const AddResourceReplyParams& reply, void* context) override;
    void removeAllResourcesReplyEvent(const ReplyMessage& reply, void* context) override;
    void removeResourceReplyEvent(const ReplyMessage& reply, void* context) override;
    void resourceRemovedEvent(void*) override;
    void moduleRemovedEvent() override;
    // server role
    void addResourceEvent(const AddResourceParams& params, unsigned totalSize, bool& accept, bool& segmentDelivery,
                          ErrorCodes& code, std::string& text) override;
    void addSegmentEvent(const AddResourceParams& params, unsigned totalSize, unsigned nrOfSegments, unsigned segment,
                         char* data, unsigned length, unsigned offset) override;
    void bufferedResourceEvent(const AddResourceParams& params, char* data, unsigned totalSize) override;
    void
    removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest> request) override;
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest> request) override;
    void resourceAdditionFailedEvent(const ResourceRemovedNotification& notification) override;

    void setDelegate(Delegate* delegate) { _delegate = delegate; }
    void setClientModule(ResourceModuleClient* client);
    void setServerModule(ResourceModuleServer* server);
    bool isResourceModuleReady() const { return _ready; }
    bool hasClientModule() const { return _client != nullptr; }
    bool hasServerModule() const { return _server != nullptr; }

    // Starts an upload (engine thread, engine lock held); returns its ticket,
    // 0 when nothing was sent.
    std::uint64_t beginUpload(const char* data, unsigned length, const std::string& mimeType);
    // Waits until the upload of the ticket has ended or the time has passed
    // (caller's thread, without the engine lock); true when it ended.
    bool waitUpload(std::uint64_t ticket, std::chrono::milliseconds limit);
    bool removeResource(std::string resourceID);

private:
    void logError(const char* operation, const std::string& text);

    Delegate* _delegate = nullptr;
    Platform* _platform;
    ResourceModuleClient* _client = nullptr;
    ResourceModuleServer* _server = nullptr;
    bool _ready = false;
    std::vector<char> _receiveBuffer;
    std::uint64_t _receivePosition = 0;
    std::uint64_t _receiveTotal = 0;
    bool _receiving = false;
    std::mutex _sendLock;
    std::condition_variable _sendDone;
    std::uint64_t _uploadsStarted = 0;
    std::uint64_t _uploadsEnded = 0;
};

} // namespace unifiedprotocol
