/*
 * Declares the 1.1 receiver server and the 1.1 listener interface it reports to. The public
 * methods are what an application calls to answer shares and to send layout, state and thumbnail
 * messages. The protected handlers are the overridable steps of incoming dispatch.
 */
#pragma once

#include "unifiedprotocol/compositor/CompositorModuleServer.h"

namespace unifiedprotocol
{

// The compositor module, receiver role, version 1.1: everything of 1.0, plus
// source layout and state notifications, thumbnail registrations with the
// sender, the sender's thumbnails, and a share result that carries the
// source's state.
class CompositorModuleServerV1_1 : public CompositorModuleServer, public CompositorVocabularyV1_1
{
public:
    using ShareRequestV1_1 = IncomingCompositorRequestWithReplyParameter<ShareSourceParams, ShareSourceReplyV1_1>;

    // Virtual inheritance keeps a single base listener subobject when one object implements
    // several listener interfaces.
    class CompositorModuleServerEventListenerV1_1 : public virtual CompositorModuleServerEventListener
    {
    public:
        using CompositorModuleServerEventListener::shareSourceRequestEvent;
        // The only share callback the server invokes; the request it receives is the one to pass
        // to methodReply.
        virtual void shareSourceRequestEvent(std::shared_ptr<ShareRequestV1_1> request) = 0;
        // data holds length bytes of image, and the server calls this only with a nonnull pointer
        // and a nonzero length.
        virtual void thumbnailNotificationEvent(const ThumbnailNotificationParams& params, unsigned length,
                                                char* data) = 0;
        // context is the value handleResponse received with the reply.
        virtual void registerSourceForThumbnailsReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void unregisterSourceForThumbnailsReplyEvent(const ReplyMessage& reply, void* context) = 0;
    };

    CompositorModuleServerV1_1(Platform* platform, Protocol* protocol);
    ~CompositorModuleServerV1_1() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;
    // Takes only a version 1.1 listener; any other clears the listener and raises.
    void setEventListener(CompositorModuleServerEventListener* listener) override;
    CompositorModuleServerEventListener* getEventListener() override;

    using CompositorModuleServer::methodReply;
    // Throws unless params.sharedSourceID was recorded by methodReply.
    virtual void updateSharedSourceLayout(const SourceLayoutNotificationParams& params);
    virtual void sourceStateNotification(const SourceStateNotificationParams& params);
    // Sends the 1.1 share result and records the shared ID; the base overload stays visible
    // through the using line.
    virtual void methodReply(ShareRequestV1_1* request, ShareSourceReplyV1_1& reply);
    // Needs a listener and a source ID already known; throws JsonError when sending fails.
    void registerSourceForThumbnails(const RegisterSourceForThumbnailParams& params, void* context);
    void unregisterSourceForThumbnails(const UnRegisterSourceForThumbnailParams& params, void* context);

protected:
    void handleRequest(JsonMessage& message) override;
    void handleShareSourceRequest(JsonMessage& message) override;
    using CompositorModuleServer::handleNotification;
    virtual void handleNotification(JsonMessage& message, char* binary, unsigned length);
    virtual void handleThumbnailNotification(JsonMessage& message, char* binary, unsigned length);
    virtual void handleRegisterSourceForThumbnailReply(JsonMessage& reply, void* context);
    virtual void handleUnregisterSourceForThumbnailReply(JsonMessage& reply, void* context);

private:
    // Returns the listener or throws ListenerNotConfiguredError naming the operation.
    CompositorModuleServerEventListenerV1_1* listenerV1_1(const char* operation);
    void sendThumbnailRequest(const std::string& method, const Json::Value& params, void* context,
                              const char* operation);

    // Typed to the 1.1 interface so listener calls need no cast; null until setEventListener
    // accepts one.
    CompositorModuleServerEventListenerV1_1* _listener = nullptr;
};

} // namespace unifiedprotocol
