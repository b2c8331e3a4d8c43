#pragma once

#include "unifiedprotocol/compositor/CompositorModuleClient.h"

#include <memory>

namespace unifiedprotocol
{

// The compositor module in the sender's role, version 1.1: version 1.0 plus the
// state of a new shared source, layout and state notifications, and thumbnails
// the receiver asks for.
class CompositorModuleClientV1_1 : public CompositorModuleClient, public CompositorVocabularyV1_1
{
public:
    // JSON and attachment of one control frame together stay within this.
    static constexpr unsigned MAX_FRAME_PAYLOAD = 2 * 1024 * 1024;

    template <typename T>
    class IncomingCompositorRequestV1_1
    {
    public:
        IncomingCompositorRequestV1_1(const T& params, CompositorModuleClientV1_1* module, const JsonRpcID& id)
            : _params(params), _module(module), _id(id)
        {
        }
        const T& getParams() const { return _params; }
        CompositorModuleClientV1_1* getModule() const { return _module; }
        const JsonRpcID& getId() const { return _id; }

    private:
        T _params;
        CompositorModuleClientV1_1* _module;
        JsonRpcID _id;
    };

    class CompositorModuleClientEventListenerV1_1
        : public virtual CompositorModuleClient::CompositorModuleClientEventListener
    {
    public:
        using CompositorModuleClientEventListener::shareSourceReplyEvent;
        ~CompositorModuleClientEventListenerV1_1() override = default;
        virtual void sourceLayoutNotificationEvent(const SourceLayoutNotificationParams& params) = 0;
        virtual void sourceStateNotificationEvent(const SourceStateNotificationParams& params) = 0;
        virtual void registerSourceForThumbnailsRequestEvent(
            std::shared_ptr<IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>> request) = 0;
        virtual void unregisterSourceForThumbnailsRequestEvent(
            std::shared_ptr<IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>> request) = 0;
        virtual void shareSourceReplyEvent(const ShareSourceReplyV1_1& reply, void* context) = 0;
    };

    CompositorModuleClientV1_1(Platform* platform, Protocol* protocol);
    ~CompositorModuleClientV1_1() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;
    // The listener must implement the version 1.1 interface.
    void setEventListener(CompositorModuleClientEventListener* listener) override;
    CompositorModuleClientEventListener* getEventListener() override;

    // Sends one thumbnail of a declared source; the image travels unchanged as
    // the message's attachment. Refuses an image that does not fit one frame.
    virtual void sendThumbnail(const ThumbnailNotificationParams& params, unsigned int binarySize, char* binary);
    virtual void methodReply(IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>* request);
    virtual void methodReply(IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>* request);
    using CompositorModuleClient::methodReply;

protected:
    void handleRequest(JsonMessage& message) override;
    void handleNotification(JsonMessage& message) override;
    void handleShareSourceReply(JsonMessage& reply, void* context) override;
    virtual void handleRegisterSourceForThumbnailsRequest(JsonMessage& request);
    virtual void handleUnregisterSourceForThumbnailsRequest(JsonMessage& request);
    void handleSourceLayoutNotification(JsonMessage& notification);
    void handlesourceStateNotification(const JsonMessage& notification);

    CompositorModuleClientEventListenerV1_1* _clientEventListener1 = nullptr;
};

} // namespace unifiedprotocol
