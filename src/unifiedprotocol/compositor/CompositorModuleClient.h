/*
 * Declares the sender-side compositor module of version 1.0. Incoming traffic arrives through the
 * Module overrides: handleMessage takes requests and notifications, and handleResponse takes
 * replies to this module's own requests. Outgoing requests start from shareSource, unshareSource,
 * setupSource, replaceSource and showResource. A reply is matched to the source it concerns
 * through the pending maps keyed by JsonRpcID, and it reaches the listener with the context given
 * when the request was sent. A successful share fills _sharedSources, and the two pointer maps
 * index pointers by shared source and back again.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/compositor/CompositorRecords.h"
#include "unifiedprotocol/compositor/CompositorVocabulary.h"
#include "unifiedprotocol/core/Module.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace unifiedprotocol
{

// A forward declaration is enough, because the class is used here only through the pointer that
// getResourceModuleClient returns.
class ResourceModuleClient;

// The compositor module in the sender's role, version 1.0: declares the
// sender's sources, shares them on the receiver's layout, sets up their media
// streams and learns the receiver's capabilities and media keys. Every request
// is checked against the module's bookkeeping and the receiver's announced
// capabilities before anything is sent. Not thread-safe: the engine's thread
// drives it.
class CompositorModuleClient : public Module, public CompositorVocabulary
{
public:
    // A request of the receiver, answered at most once through methodReply.
    template <typename T>
    class IncomingCompositorRequest
    {
    public:
        // Keeps its own copy of the parsed params and the request id, so the object stays usable
        // after the incoming message is gone.
        IncomingCompositorRequest(const T& params, CompositorModuleClient* module, const JsonRpcID& id)
            : _params(params), _module(module), _id(id)
        {
        }
        const T& getParams() const { return _params; }
        CompositorModuleClient* getModule() const { return _module; }
        const JsonRpcID& getId() const { return _id; }

    private:
        T _params;
        // Not owned: the request has to be answered while the module still exists.
        CompositorModuleClient* _module;
        // Id of the receiver's request; the reply must carry it so the receiver can match it.
        JsonRpcID _id;
    };

    // The application implements this interface. Reply events receive the context pointer that was
    // passed to the send call, and incoming requests arrive wrapped in a shared
    // IncomingCompositorRequest that the application answers through methodReply.
    class CompositorModuleClientEventListener
    {
    public:
        virtual void shareSourceReplyEvent(const ShareSourceReply& reply, void* context) = 0;
        virtual void unshareSourceReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void setupSourceReplyEvent(const SetupSourceReply& reply, void* context) = 0;
        virtual void replaceSourceReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void showResourceReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void receiverNotificationEvent(const ReceiverCapabilityParams& params) = 0;
        virtual void sourcesUnsharedNotificationEvent(const SourcesUnsharedNotificationParams& params) = 0;
        // The request is shared, so the application may keep it past the event and answer it
        // later.
        virtual void
        requestSetupSourceEvent(std::shared_ptr<IncomingCompositorRequest<RequestSetupSourceParams>> request) = 0;
        virtual void
        requestSourceRequestEvent(std::shared_ptr<IncomingCompositorRequest<RequestSourceParams>> request) = 0;
        // Raised from the module's destructor; after it, the listener should drop its pointer to
        // the module.
        virtual void moduleRemovedEvent() = 0;
        virtual ~CompositorModuleClientEventListener() = default;
    };

    CompositorModuleClient(Platform* platform, Protocol* protocol);
    ~CompositorModuleClient() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    // Version 1.1 overrides this and accepts only its own listener type.
    virtual void setEventListener(CompositorModuleClientEventListener* listener);
    virtual CompositorModuleClientEventListener* getEventListener();
    virtual void sendErrorMessage(const ErrorCodes& code, std::string text, const JsonRpcID& id);
    virtual void shareSource(const ShareSourceParams& params, void* context);
    virtual void unshareSource(const UnshareSourceParams& params, void* context);
    virtual void setupSource(const SetupSourceParams& params, void* context);
    virtual void setSources(std::vector<SourceParams>& sources);
    virtual void showResource(ShowResourceParams& params, void* context);
    virtual void replaceSource(const ReplaceSourceParams& params, void* context);
    virtual void methodReply(IncomingCompositorRequest<RequestSetupSourceParams>* request);
    virtual void methodReply(IncomingCompositorRequest<RequestSourceParams>* request);
    virtual bool doesSharedSourceIDExist(const std::string& sharedSourceID);
    virtual void addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID);
    virtual void deletePointerOfSharedSource(const std::string& pointerID);

    // Read access for the client layer and tests.
    const ReceiverCapabilityParams& getReceiverCapability() const { return _receiverCapability; }
    const std::map<std::string, SourceParams>& getSourceList() const { return _sourceList; }
    const std::map<std::string, std::string>& getSharedSources() const { return _sharedSources; }
    // Sum of both pending maps. Each entry stands for a sent request whose reply has not yet been
    // handled.
    size_t getPendingRequestCount() const { return _pendingSourceIDs.size() + _pendingSharedSourceIDs.size(); }
    // The pointers attached to a shared source, or null when there are none.
    const std::set<std::string>* pointersOfSharedSource(const std::string& sharedSourceID) const
    {
        // The returned pointer points into the map and dangles once that shared source's entry is
        // erased, so callers should not keep it.
        const auto pointers = _sharedSourcePointers.find(sharedSourceID);
        return pointers == _sharedSourcePointers.end() ? nullptr : &pointers->second;
    }

protected:
    virtual void handleRequest(JsonMessage& message);
    virtual void handleNotification(JsonMessage& message);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& record);
    virtual void handleShareSourceReply(JsonMessage& reply, void* context);
    virtual void handleUnshareSourceReply(JsonMessage& reply, void* context);
    virtual void handleSetupSourceReply(JsonMessage& reply, void* context);
    virtual void handleReplaceSourceReply(JsonMessage& reply, void* context);
    virtual void handleShowResourceReply(JsonMessage& reply, void* context);
    virtual void handleRequestSetupSourceReq(JsonMessage& request);
    virtual void handleRequestSourceRequest(JsonMessage& request);
    virtual void handleReceiverNotification(JsonMessage& notification);
    virtual void handleSourcesUnsharedNotification(JsonMessage& notification);
    virtual void sendSenderNotification();
    virtual void handleDisplaysInfo(std::vector<DisplaysParams>& list, Json::Value params);
    virtual void handleDisplaySourcesInfo(std::vector<DisplaySourcesParams>& list, Json::Value sources);
    virtual void handleEncryptionInfo(const Json::Value& params, std::vector<EncryptionTypeParams>& list);
    virtual void validateSourceID(std::string sourceID);
    virtual void validateSharedSourceID(std::string sharedSourceID);
    virtual void createAndSendReplaceSourceJson(const ReplaceSourceParams& params, void* context);
    virtual ResourceModuleClient* getResourceModuleClient();
    virtual void validateEventListener();
    virtual void validateEncryptionType(const EncryptionType& type);
    virtual bool doesSourceExistInSourceList(const std::vector<SourceParams>& sources, const std::string& id);

    // Sends a request for this module; a JsonRpcException becomes JsonError.
    JsonRpcID sendRequest(JsonMessage& request, void* context, const char* operation);
    // The "OK" result of an incoming request.
    void sendOkReply(const JsonRpcID& id, const char* operation);
    // Result rule of unshare, replace and show-resource: the string "OK" or an error record.
    void readOkResult(const JsonMessage& reply, ReplyMessage& record, const char* operation);
    // The error reply for an incoming request that has no listener to go to.
    void refuseWithoutListener(const JsonRpcID& id, const char* operation);

    // Null until setEventListener is called.
    CompositorModuleClientEventListener* _clientEventListener = nullptr;
    ReceiverCapabilityParams _receiverCapability;
    // Declared sources keyed by source id; version 1.1's sendThumbnail refuses any id that is not
    // found here.
    std::map<std::string, SourceParams> _sourceList;
    // Maps a shared source id to the source id it shares; the entry is written when a share reply
    // succeeds.
    std::map<std::string, std::string> _sharedSources;
    // Maps the request id of a sent share to the source id being shared. The share reply looks up
    // its own id here and always erases it.
    std::map<JsonRpcID, std::string> _pendingSourceIDs;
    // Second map of outstanding requests by id, counted together with _pendingSourceIDs in
    // getPendingRequestCount.
    std::map<JsonRpcID, std::string> _pendingSharedSourceIDs;
    // Maps a shared source id to the ids of the pointers drawn on it.
    std::map<std::string, std::set<std::string>> _sharedSourcePointers;
    // Reverse index of _sharedSourcePointers: maps a pointer id to the shared source it belongs
    // to.
    std::map<std::string, std::string> _pointerSharedSources;
};

} // namespace unifiedprotocol
