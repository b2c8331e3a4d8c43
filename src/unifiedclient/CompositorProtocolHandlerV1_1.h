/*
 * Declares the version 1.1 compositor handler, which is both the base compositor handler and a 1.1
 * module listener. It also declares DelegateV1_1, which adds source state and thumbnail callbacks.
 * The handler overrides the base hooks so that share results are reported as source states, and
 * keeps the last reported state in _lastState.
 */
#pragma once

#include "unifiedclient/CompositorProtocolHandler.h"
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"

namespace unifiedprotocol
{

// The compositor adaptor for version 1.1: source states come from the
// receiver's notifications, and the receiver registers thumbnails.
class CompositorProtocolHandlerV1_1 : public CompositorProtocolHandler,
                                      public CompositorModuleClientV1_1::CompositorModuleClientEventListenerV1_1
{
public:
    // Inherits Delegate virtually, so one object can implement both interfaces and be passed to
    // setDelegate as a plain Delegate.
    class DelegateV1_1 : public virtual CompositorProtocolHandler::Delegate
    {
    public:
        virtual void onSourceStateChanged(SourceType type, SourceState state, ErrorCodes code) = 0;
        virtual void onThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params) = 0;
    };

    CompositorProtocolHandlerV1_1(Platform* platform, CompositorModuleClientV1_1* module);

    void setDelegate(Delegate* delegate) override;
    using CompositorProtocolHandler::shareSourceReplyEvent;
    void setupSourceReplyEvent(const SetupSourceReply& reply, void* context) override;
    void sendThumbnail(ThumbnailNotificationParams& params, unsigned long long size, char* data);
    void sourceLayoutNotificationEvent(const SourceLayoutNotificationParams& params) override;
    void sourceStateNotificationEvent(const SourceStateNotificationParams& params) override;
    void registerSourceForThumbnailsRequestEvent(
        std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>>
            request) override;
    void unregisterSourceForThumbnailsRequestEvent(
        std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>>
            request) override;
    // Takes the 1.1 reply; the using declaration above keeps the base overload callable.
    void shareSourceReplyEvent(const ShareSourceReplyV1_1& reply, void* context) override;

    void triggerDisplayStateChange(std::string id, SourceState state, ErrorCodes code);
    // An unshare ends the source's state as well.
    void triggerOnSharing(bool sharing, ErrorCodes code) override;
    static SourceType sourceTypeFromSourceId(const std::string& id);

protected:
    // Each new share starts from connected, so the first visible notification after it is
    // reported.
    void beginShare() override { _lastState = SOURCE_STATE_CONNECTED; }
    void setupFailed(ErrorCodes code) override;
    void shareAnswered(const ReplyMessage& reply, const std::string& sharedSourceId) override;

private:
    DelegateV1_1* _delegate11 = nullptr;
    CompositorModuleClientV1_1* _module11;
    // The last state reported to, or recorded for, the delegate; triggerDisplayStateChange
    // compares against it.
    SourceState _lastState = SOURCE_STATE_CONNECTED;
};

} // namespace unifiedprotocol
