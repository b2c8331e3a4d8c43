/*
 * Declares the protocol event listener for a sending session and its Delegate with five session
 * callbacks. The handler keeps the peer's ProductConfig from the last successful connect reply and
 * exposes it by pointer.
 */
#pragma once

#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProductConfig.h"

#include <memory>
#include <string>

namespace unifiedprotocol
{

class Platform;

// Listens to the protocol engine of one session and hands its events to the
// session facade; keeps the receiver's identity from the connect reply.
class ProtocolHandler : public Protocol::ProtocolEventListener
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void onBaseModuleAdded() = 0;
        virtual void onChannelOpened() = 0;
        virtual void onChannelClosed() = 0;
        // sessionID and userName are taken from the successful connect reply.
        virtual void onConnected(std::string sessionID, std::string userName) = 0;
        virtual void onDisconnected() = 0;
    };

    ProtocolHandler(Platform* platform, Protocol* protocol);
    ~ProtocolHandler() override;

    void channelOpenedEvent() override;
    void channelClosedEvent() override;
    void connectRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest> request) override;
    void resumeSessionRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest> request,
                                   PacketChannel* channel) override;
    void resumeSessionStartedEvent(PacketChannel* channel) override;
    void resumeSessionClosedEvent() override;
    void connectedEvent(const ConnectReplyParams& reply, void* context) override;
    void baseModuleAddedEvent(BaseModule* baseModule) override;
    void disconnectedEvent() override;
    void detachMediaChannelRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest> request,
                                        PacketChannel* channel) override;
    void detachedMediaChannelEvent(const ConnectParams& params, PacketChannel* channel) override;

    void setDelegate(Delegate* delegate) { _delegate = delegate; }
    // The pointer refers to a member, so it stays valid for the handler's lifetime and is updated
    // in place by each successful connect reply.
    const ProductConfig* GetProductConfig() const { return &_peer; }

private:
    Delegate* _delegate = nullptr;
    Platform* _platform;
    Protocol* _protocol;
    ProductConfig _peer;
};

} // namespace unifiedprotocol
