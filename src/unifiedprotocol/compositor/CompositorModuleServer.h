#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/compositor/CompositorRecords.h"
#include "unifiedprotocol/compositor/CompositorVocabulary.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/ModuleLink.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace unifiedprotocol
{

class PointerModuleServer;

// The compositor module, receiver role, version 1.0: hands the sender's share,
// unshare, setup, replace and show-resource requests to the application as
// request objects, announces the receiver's capabilities and displays, asks
// the sender for sources, withdraws shared sources (their remote pointers
// first) and keeps which pointer is drawn on which shared source.
class CompositorModuleServer : public Module, public CompositorVocabulary
{
public:
    // One received request; the application answers it once through the
    // module's methodReply. It holds no module pointer of its own: module()
    // is null once the module is gone.
    template <class P>
    class IncomingCompositorRequest
    {
    public:
        IncomingCompositorRequest(const P& p, const ModuleLink<CompositorModuleServer>& link,
                                  const JsonRpcID& requestId)
            : params(p), id(requestId), _module(link)
        {
        }
        CompositorModuleServer* module() const { return _module.get(); }
        P params;
        JsonRpcID id;

    private:
        ModuleLink<CompositorModuleServer> _module;
    };

    // A received request whose answer carries a record R of the application.
    template <class P, class R>
    class IncomingCompositorRequestWithReplyParameter : public IncomingCompositorRequest<P>
    {
    public:
        using IncomingCompositorRequest<P>::IncomingCompositorRequest;
    };

    using ShareRequest = IncomingCompositorRequestWithReplyParameter<ShareSourceParams, ShareSourceReply>;
    using SetupRequest = IncomingCompositorRequestWithReplyParameter<SetupSourceParams, SetupSourceReply>;

    class CompositorModuleServerEventListener
    {
    public:
        virtual void shareSourceRequestEvent(std::shared_ptr<ShareRequest> request) = 0;
        virtual void
        unshareSourceRequestEvent(std::shared_ptr<IncomingCompositorRequest<UnshareSourceParams>> request) = 0;
        virtual void setupSourceRequestEvent(std::shared_ptr<SetupRequest> request) = 0;
        virtual void requestSetupSourceReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void senderNotificationEvent(const std::vector<SourceParams>& sources) = 0;
        virtual void
        replaceSourceRequestEvent(std::shared_ptr<IncomingCompositorRequest<ReplaceSourceParams>> request) = 0;
        virtual void requestSourceReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void
        showResourceRequestEvent(std::shared_ptr<IncomingCompositorRequest<ShowResourceParams>> request) = 0;
        virtual void moduleRemovedEvent() = 0;
        virtual ~CompositorModuleServerEventListener() = default;
    };

    CompositorModuleServer(Platform* platform, Protocol* protocol);
    ~CompositorModuleServer() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    virtual void setEventListener(CompositorModuleServerEventListener* listener);
    virtual CompositorModuleServerEventListener* getEventListener();
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, JsonRpcID id);
    virtual void requestSetupSource(const RequestSetupSourceParams& params, void* context);
    virtual void requestSource(const RequestSourceParams& params, void* context);
    virtual void setReceiverCapability(const ReceiverCapabilityParams& capability);
    virtual void unshareOnScreenSource(const SourcesUnsharedNotificationParams& params);
    virtual void validateAndUnsharePointer(std::string sharedSourceID);
    virtual void methodReply(ShareRequest* request, ShareSourceReply& reply);
    virtual void methodReply(IncomingCompositorRequest<UnshareSourceParams>* request);
    virtual void methodReply(SetupRequest* request, SetupSourceReply& reply);
    virtual void methodReply(IncomingCompositorRequest<ReplaceSourceParams>* request);
    virtual void methodReply(IncomingCompositorRequest<ShowResourceParams>* request);
    virtual void addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID);
    virtual void deletePointerOfSharedSource(const std::string& pointerID);

    PointerModuleServer* getPointerModuleServer();
    bool isSharedSource(const std::string& sharedSourceID) const { return _sharedSources.count(sharedSourceID) != 0; }
    // The pointers drawn on a shared source, or null when it never had any.
    const std::set<std::string>* pointersOfSharedSource(const std::string& sharedSourceID) const;

protected:
    virtual void handleRequest(JsonMessage& message);
    virtual void handleNotification(JsonMessage& message);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& out);
    virtual void handleRequestSourceReply(JsonMessage& reply, void* context);
    virtual void handleRequestSetupSourceReply(JsonMessage& reply, void* context);
    virtual void handleShareSourceRequest(JsonMessage& message);
    virtual void handleUnshareSourceRequest(JsonMessage& message);
    virtual void handleSetupSourceRequest(JsonMessage& message);
    virtual void handleShowResourceRequest(JsonMessage& message);
    virtual void handleReplaceSourceRequest(JsonMessage& message);
    virtual void handleSenderNotification(JsonMessage& message);
    virtual void validateDisplayParameters(std::vector<DisplaysParams> displays);
    virtual void generateDisplayParameters(std::vector<DisplaysParams> displays, Json::Value& out);

    // For the subclass: what both versions share.
    ModuleLink<CompositorModuleServer> link() const { return ModuleLink<CompositorModuleServer>(_anchor); }
    // Answers 1001 and raises when no listener is set.
    void refuseWithoutListener(const JsonRpcID& id, const char* operation);
    // Reads a share request; false (and an error reply sent) when it is malformed.
    bool readShareSource(JsonMessage& message, ShareSourceParams& params);
    // Sends a result for an unanswered request and marks it answered.
    void sendResult(JsonRpcID& id, const Json::Value& result, const char* operation);
    ReplyMessage readOkReply(JsonMessage& reply);
    void sendNotification(const std::string& method, const Json::Value& params, const char* operation);
    void dropAnchor() { _anchor.reset(); }

    std::map<std::string, std::string> _sharedSources;
    std::map<std::string, SourceParams> _senderSources;
    std::map<std::string, std::set<std::string>> _sharedSourcePointers;
    std::map<std::string, std::string> _pointerSharedSources;

private:
    std::shared_ptr<CompositorModuleServer*> _anchor;
    CompositorModuleServerEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
