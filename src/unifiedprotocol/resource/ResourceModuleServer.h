#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/ModuleLink.h"
#include "unifiedprotocol/resource/ResourceParams.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace unifiedprotocol
{

// The resource module, receiving role: takes a peer's segmented resources,
// checks every declared size against the limits it announced before it
// allocates, places each segment right after the previous one, and delivers a
// resource only when every byte of its declared size has arrived, either
// segment by segment or as one buffer, as the listener chooses per resource.
class ResourceModuleServer : public Module, public ResourceWire
{
public:
    class RemoveResourceRequest
    {
    public:
        RemoveResourceRequest(const std::string& resourceID, const ModuleLink<ResourceModuleServer>& module,
                              const JsonRpcID& id);
        void sendReply();
        void sendError(const ErrorCodes& code);

        std::string resourceID;
        JsonRpcID id;

    private:
        ModuleLink<ResourceModuleServer> _module;
    };

    class RemoveAllResourcesRequest
    {
    public:
        RemoveAllResourcesRequest(const ModuleLink<ResourceModuleServer>& module, const JsonRpcID& id);
        void sendReply();
        void sendError(const ErrorCodes& code);

        JsonRpcID id;

    private:
        ModuleLink<ResourceModuleServer> _module;
    };

    class ResourceModuleServerEventListener
    {
    public:
        virtual void resourceRemovedNotificationEvent(const ResourceRemovedNotification&) { }
        // A new resource passed the checks. To refuse, clear accept and set code
        // and text; to take it segment by segment, set segmentDelivery.
        virtual void addResourceEvent(const AddResourceParams& params, unsigned totalSize, bool& accept,
                                      bool& segmentDelivery, ErrorCodes& code, std::string& text) = 0;
        virtual void addSegmentEvent(const AddResourceParams& params, unsigned totalSize, unsigned nrOfSegments,
                                     unsigned segment, char* data, unsigned length, unsigned offset) = 0;
        // The whole resource; the buffer is freed when the call returns.
        virtual void bufferedResourceEvent(const AddResourceParams& params, char* data, unsigned totalSize) = 0;
        virtual void removeAllResourcesRequestEvent(std::shared_ptr<RemoveAllResourcesRequest> request) = 0;
        virtual void removeResourceRequestEvent(std::shared_ptr<RemoveResourceRequest> request) = 0;
        virtual void resourceAdditionFailedEvent(const ResourceRemovedNotification& notification) = 0;
        virtual void moduleRemovedEvent() = 0;
        virtual ~ResourceModuleServerEventListener() = default;
    };

    ResourceModuleServer(Platform* platform, Protocol* protocol);
    ~ResourceModuleServer() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    virtual void setEventListener(ResourceModuleServerEventListener* listener) { _eventListener = listener; }
    virtual ResourceModuleServerEventListener* getEventListener() const { return _eventListener; }
    // Checks, announces and then keeps the limits; gives up transfers they no longer admit.
    virtual void setBufferingCapability(const ResourceBufferingCapability& capability);
    // Forgets the named resources and tells the peer.
    virtual void resourceRemovedNotification(const ResourceRemovedNotification& notification);
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);
    virtual void removeResourceReply(RemoveResourceRequest* request);
    virtual void removeAllResourcesReply(RemoveAllResourcesRequest* request);

    const ResourceBufferingCapability& getBufferingCapability() const { return _bufferingCapability; }
    bool isReceiving(const std::string& resourceID) const { return _receivingResources.count(resourceID) != 0; }
    bool isReceived(const std::string& resourceID) const { return _receivedResources.count(resourceID) != 0; }

protected:
    virtual void handleRequest(const JsonMessage& message, char* binary, unsigned length);
    virtual void handleRemoveAllResourcesRequest(const JsonMessage& message);
    virtual void handleRemoveResourceRequest(const JsonMessage& message);
    virtual void handleAddResourceRequest(const JsonMessage& message, char* binary, unsigned length);
    virtual void createResourceFromJson(Resource* record, const JsonMessage& message, std::string& notes);
    virtual void sendAddResourceAck(const JsonRpcID& id);
    virtual void validateEventListener();

private:
    void sendOk(const JsonRpcID& id, const char* caller);
    void sendNotification(const std::string& method, const Json::Value& params, const char* caller);
    // Why a segment of this length cannot be taken for the record; empty when it can.
    std::string segmentFault(const Resource& record, unsigned length) const;
    void continueResource(std::map<std::string, std::unique_ptr<Resource>>::iterator entry, const JsonMessage& message,
                          char* binary, unsigned length);

    std::shared_ptr<ResourceModuleServer*> _anchor;
    ResourceModuleServerEventListener* _eventListener = nullptr;
    ResourceBufferingCapability _bufferingCapability;
    std::map<std::string, std::unique_ptr<Resource>> _receivingResources;
    std::set<std::string> _receivedResources;
};

} // namespace unifiedprotocol
