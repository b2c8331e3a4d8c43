/*
 * Forwards protocol engine events to a delegate and handles none of the server-side session
 * events. Connect requests are ignored, and the resume and detach events only log a warning. The
 * handler registers itself as the protocol's listener on construction and unregisters on
 * destruction only if it is still the one registered. A successful connect reply replaces the
 * stored peer configuration while keeping the previous user name field.
 */
#include "unifiedclient/ProtocolHandler.h"

#include "unifiedclient/ClientLog.h"
#include "unifiedprotocol/core/Platform.h"

#include <cstdio>

namespace unifiedprotocol
{

namespace
{
// Warns through the client log, so it works without a platform.
void notImplemented(const char* what)
{
    UPC_LOG(LogWarn, "%s is not implemented...", what);
}
} // namespace

ProtocolHandler::ProtocolHandler(Platform* platform, Protocol* protocol) : _platform(platform), _protocol(protocol)
{
    if (_protocol)
        _protocol->setEventListener(this);
}

ProtocolHandler::~ProtocolHandler()
{
    // Another listener may have been registered since; clearing only this handler's registration
    // leaves that one intact.
    if (_protocol && _protocol->getEventListener() == this)
        _protocol->setEventListener(nullptr);
}

void ProtocolHandler::channelOpenedEvent()
{
    if (_delegate)
        _delegate->onChannelOpened();
}

void ProtocolHandler::channelClosedEvent()
{
    if (_delegate)
        _delegate->onChannelClosed();
}

// A sender never accepts connections.
void ProtocolHandler::connectRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>)
{
}

void ProtocolHandler::resumeSessionRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*)
{
    notImplemented(
        "virtual void unifiedprotocol::ProtocolHandler::resumeSessionRequestEvent("
        "std::shared_ptr<unifiedprotocol::Protocol::IncomingConnectRequest>, unifiedprotocol::PacketChannel*)");
}

void ProtocolHandler::resumeSessionStartedEvent(PacketChannel*)
{
    notImplemented(
        "virtual void unifiedprotocol::ProtocolHandler::resumeSessionStartedEvent(unifiedprotocol::PacketChannel*)");
}

void ProtocolHandler::resumeSessionClosedEvent()
{
    notImplemented("virtual void unifiedprotocol::ProtocolHandler::resumeSessionClosedEvent()");
}

void ProtocolHandler::connectedEvent(const ConnectReplyParams& reply, void*)
{
    // A failed connect is only logged; the peer configuration stays as it was and the delegate is
    // not told.
    if (reply.error) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [ProtocolHandler::%s] Error: (%d) %s", __LINE__,
                           "connectedEvent", static_cast<int>(reply.code), reply.message.c_str());
        return;
    }
    // Only userName survives from the previous configuration; every other field comes from the
    // reply. The delegate still receives the user name carried by the reply.
    const std::string user = _peer.userName;
    _peer = reply.config;
    _peer.userName = user;
    if (_delegate)
        _delegate->onConnected(reply.sessionID, reply.config.userName);
}

void ProtocolHandler::baseModuleAddedEvent(BaseModule*)
{
    if (_delegate)
        _delegate->onBaseModuleAdded();
}

void ProtocolHandler::disconnectedEvent()
{
    if (_delegate)
        _delegate->onDisconnected();
}

void ProtocolHandler::detachMediaChannelRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*)
{
    notImplemented(
        "virtual void unifiedprotocol::ProtocolHandler::detachMediaChannelRequestEvent("
        "std::shared_ptr<unifiedprotocol::Protocol::IncomingConnectRequest>, unifiedprotocol::PacketChannel*)");
}

void ProtocolHandler::detachedMediaChannelEvent(const ConnectParams&, PacketChannel*)
{
    notImplemented("virtual void unifiedprotocol::ProtocolHandler::detachedMediaChannelEvent("
                   "const unifiedprotocol::ConnectParams&, unifiedprotocol::PacketChannel*)");
}

} // namespace unifiedprotocol
