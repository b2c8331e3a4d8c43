// Engine object, configuration, connect handshake (client side), disconnect
// and the channel's connect and disconnect events.
#include "unifiedprotocol/core/Protocol.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/Completed.h"
#include "unifiedprotocol/core/Idle.h"
#include "unifiedprotocol/core/ModuleFactory.h"
#include "unifiedprotocol/core/PacketChannel.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/core/State.h"

#include <cassert>
#include <exception>

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "protocol";
}

// Method and parameter names of the connect handshake and the disconnect notification, as they
// appear in JSON.
const std::string Protocol::CONNECT_METHOD = "protocol.connect";
const std::string Protocol::DISCONNECT_NOTIFICATION = "protocol.disconnect";
const std::string Protocol::CONNECT_SESSIONID = "sessionID";
const std::string Protocol::CONNECT_SUPPORTED_PROTOCOL = "supportedProtocols";
const std::string Protocol::CONNECT_VENDOR = "vendor";
const std::string Protocol::CONNECT_PRODUCT_RANGE = "productRange";
const std::string Protocol::CONNECT_PRODUCT_NAME = "productName";
const std::string Protocol::CONNECT_PRODUCT_VERSION = "productVersion";
const std::string Protocol::CONNECT_OS = "os";
const std::string Protocol::CONNECT_GUID = "guid";
const std::string Protocol::CONNECT_TIME = "time";
const std::string Protocol::CONNECT_USER_NAME = "userName";
const std::string Protocol::CONNECT_USE_FOR_MEDIA = "useForMedia";

Protocol::Protocol(Platform* platform, bool isClient) : _platform(platform), _isClient(isClient)
{
    // The engine supports exactly versions 1.0 and 1.1, and configure rejects any other version.
    _supportedVersions.insert(Version(1, 0));
    _supportedVersions.insert(Version(1, 1));
    setState(new Idle(this));
}

Protocol::~Protocol()
{
    // The channel is detached first so that it can deliver no more events into the engine during
    // the teardown.
    releaseChannel();
    // The platform outlives the engine: its timers must not call a dead object.
    stopTimer(_keepAliveTimerId);
    stopTimer(_resumeSessionTimerId);
    stopTimer(_authenticationTimerId);
    stopTimer(_channelLossTimerId);
    // setState(nullptr) deletes the current state without installing another.
    setState(nullptr);
    deleteModules();
    _pendingRequests.clear();
}

// Only stores the pointer and registers as its listener; releaseChannel undoes both.
void Protocol::attachChannel(PacketChannel* channel)
{
    _packetChannel = channel;
    if (_packetChannel)
        _packetChannel->setEventListener(this);
}

void Protocol::releaseChannel()
{
    if (_packetChannel)
        _packetChannel->setEventListener(nullptr);
    _packetChannel = nullptr;
}

// The outgoing state is deleted only when it differs from the new one, so setting the same object
// again does not free it. Callers are often methods of the outgoing state, which must not touch
// their own members after this returns.
void Protocol::setState(State* next)
{
    UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::setState] from \"%s\" => to \"%s\"",
           _state ? _state->getDescription() : "NULL", next ? next->getDescription() : "NULL");
    State* previous = _state;
    _state = next;
    if (previous && previous != next)
        delete previous;
}

void Protocol::configure(const ProductConfig& config)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::configure]");
    _productConfig = config;
    // An empty version set throws ParameterNotConfiguredError. A version other than 1.0 or 1.1
    // throws InvalidParameterError in validateProtocolVersion.
    if (config.supportedProtocols.empty())
        throw ParameterNotConfiguredError(MODULE_PROTOCOL, CONNECT_SUPPORTED_PROTOCOL, kFile, "configure", __LINE__);
    validateProtocolVersion(config.supportedProtocols);
}

// Each listed version must be supported. The first unsupported one in set order is reported as
// text, so {1.0, 2.0} fails on 2.0.
void Protocol::validateProtocolVersion(const std::set<Version>& versions)
{
    for (const Version& version : versions) {
        if (_supportedVersions.count(version) == 0)
            throw InvalidParameterError(MODULE_PROTOCOL, CONNECT_SUPPORTED_PROTOCOL, versionToString(version), kFile,
                                        "validateProtocolVersion", __LINE__);
    }
}

void Protocol::setEventListener(ProtocolEventListener* listener)
{
    _protocolEventListener = listener;
}

void Protocol::start(PacketChannel* channel)
{
    // The assert checks only in debug builds; in release builds start runs without a listener.
    assert(_protocolEventListener != NULL);
    attachChannel(channel);
    // Each start replaces the authentication module and deletes the previous one.
    delete _authenticationModule;
    _authenticationModule = new AuthenticationModule(_platform, this);
    if (_packetChannel)
        _packetChannel->connect();
}

void Protocol::connectedEvent()
{
    // Marks the engine as inside a call while the state and the listener run; leaveCall then
    // decides how a loss reported meanwhile is delivered.
    CallScope scope(*this, true);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connectedEvent]");
    // In Idle this moves the engine to ChannelEstablished. The application hears of the open
    // channel only after the state change, and the authentication timer starts last.
    _state->handleChannelEstablished();
    if (_protocolEventListener)
        _protocolEventListener->channelOpenedEvent();
    else
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::connectedEvent]: _protocolEventListener not set");
    registerAuthenticationTimer();
}

void Protocol::connect(bool useForMedia, void* context)
{
    // Only the client end may send protocol.connect.
    if (!_isClient) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::connect]: Protocol Server trying to issue connect request.");
        throw InvalidOperationError(MODULE_PROTOCOL, CONNECT_METHOD, "Protocol is not configured as client.", kFile,
                                    "connect", __LINE__);
    }
    if (!_protocolEventListener)
        throw ListenerNotConfiguredError(MODULE_PROTOCOL, kFile, "connect", __LINE__);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connect] : Sending Connect request");

    JsonMessage message;
    message.setMessageType(JSONRPC_REQUEST);
    message.setMethod(CONNECT_METHOD);
    // The versions are checked again here because connect may be called without configure.
    if (_productConfig.supportedProtocols.empty())
        throw ParameterNotConfiguredError(MODULE_PROTOCOL, CONNECT_SUPPORTED_PROTOCOL, kFile, "connect", __LINE__);

    Json::Value params(Json::objectValue);
    // Empty values are left out of params instead of being sent as empty strings, so a first
    // connect without a session id sends no sessionID key.
    auto addText = [&params](const std::string& key, const std::string& value) {
        if (!value.empty())
            params[key] = value;
    };
    addText(CONNECT_SESSIONID, _sessionId);
    Json::Value versions(Json::arrayValue);
    // Every configured version is sent, in the set's order.
    for (const Version& version : _productConfig.supportedProtocols)
        versions.append(versionToString(version));
    params[CONNECT_SUPPORTED_PROTOCOL] = versions;
    addText(CONNECT_VENDOR, _productConfig.vendor);
    addText(CONNECT_PRODUCT_RANGE, _productConfig.productRange);
    addText(CONNECT_PRODUCT_NAME, _productConfig.productName);
    addText(CONNECT_PRODUCT_VERSION, _productConfig.productVersion);
    addText(CONNECT_OS, _productConfig.os);
    addText(CONNECT_GUID, _productConfig.guid);
    addText(CONNECT_TIME, _platform ? _platform->getHRTime() : std::string());
    addText(CONNECT_USER_NAME, _productConfig.userName);
    // useForMedia appears only when true.
    if (useForMedia)
        params[CONNECT_USE_FOR_MEDIA] = true;
    message.setParams(params);

    try {
        // A null module marks this as the engine's own protocol.connect request.
        sendRequestMessage(message, nullptr, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::connect] %s", e.getErrorMessage().c_str());
        // A JsonRpcException is rethrown as a JsonError that carries its message text.
        throw JsonError(MODULE_PROTOCOL, e.getMessageText(), kFile, "connect", __LINE__);
    }
}

void Protocol::handleConnectReply(JsonMessage& reply, void* context)
{
    ConnectReplyParams replyParams;
    if (reply.getMessageType() == JSONRPC_RESULT) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleConnectReply] is success connect reply");
        ConnectParams decoded;
        std::string errors;
        connectCreateConfig(reply.getResult(), decoded, errors);
        // Decoding problems are reported to the listener as an error, but the decoded fields are
        // still stored and used below.
        if (!errors.empty()) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::handleConnectReply] invalid parameters received %s",
                   errors.c_str());
            replyParams.error = true;
            replyParams.message = "invalid parameter received";
        }
        // This is the value that the next connect sends back as sessionID.
        _sessionId = decoded.sessionID;
        _peerConfig = decoded.config;
        replyParams.sessionID = decoded.sessionID;
        replyParams.time = decoded.time;
        replyParams.config = decoded.config;

        // The peer answers with the one version it chose.
        _negotiatedVersion =
            decoded.config.supportedProtocols.empty() ? Version() : *decoded.config.supportedProtocols.begin();
        // An empty version list leaves the default Version(), which is only logged here.
        if (_negotiatedVersion == Version())
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::handleConnectReply] version is not set");

        // For a media connection the channel is handed to the application and the engine moves to
        // Completed; no connectedEvent or base module follows. The pointer is saved first because
        // detachChannel clears it.
        if (decoded.useForMedia) {
            if (_protocolEventListener) {
                PacketChannel* channel = _packetChannel;
                detachChannel();
                _protocolEventListener->detachedMediaChannelEvent(decoded, channel);
            } else {
                UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::handleConnectReply] _protocolEventListener not set");
            }
            return;
        }
        if (!_protocolEventListener) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::handleConnectReply] _protocolEventListener not set");
            return;
        }
        _protocolEventListener->connectedEvent(replyParams, context);
        // A resumed session skips creating the base module.
        if (!_resuming) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleConnectReply] is connect reply");
            createBaseModuleAndNotify();
        }
        return;
    }

    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleConnectReply] is error connect reply");
    Json::Value error = reply.getError();
    // On an error reply the listener gets the parsed error, after the peer identity and negotiated
    // version have been cleared.
    parseErrorPacket(error, replyParams);
    cleanUpConnectFailedRequest();
    if (_protocolEventListener)
        _protocolEventListener->connectedEvent(replyParams, context);
    else
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::handleConnectReply] _protocolEventListener not set");
}

void Protocol::createBaseModuleAndNotify()
{
    // The base module is always created in the client role with the negotiated version.
    Module* module = ModuleFactory::createModule(MODULE_BASE, ROLE_CLIENT, _negotiatedVersion, _platform, this);
    delete _baseModule;
    // dynamic_cast checks the factory result. A null or differently typed result is deleted,
    // leaves _baseModule null and is not reported to the listener.
    _baseModule = dynamic_cast<BaseModule*>(module);
    if (!_baseModule)
        delete module;
    if (_baseModule) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::createBaseModuleAndNotify] Base module created");
        if (_protocolEventListener)
            _protocolEventListener->baseModuleAddedEvent(_baseModule);
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::createBaseModuleAndNotify] Base not created");
    }
}

void Protocol::connectCreateConfig(const Json::Value& params, ConnectParams& out, std::string& errors)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connectCreateConfig]");
    // Only a JSON object is decoded; anything else only records an error.
    if (!params.isObject()) {
        // A result or params that is not an object carries nothing usable.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::connectCreateConfig]: supported version not received");
        errors += " :Supported version invalid/not received";
        return;
    }
    auto addVersion = [&](const std::string& text) {
        try {
            out.config.supportedProtocols.insert(stringToVersion(text));
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connectCreateConfig]: supportedVersion = %s",
                   text.c_str());
        } catch (const std::exception&) {
            // Not "<major>.<minor>" in decimal numbers.
            errors += " :Version should be in string format";
        }
    };
    // supportedProtocols may be a single string or an array of strings. Each non-string element or
    // unparsable string adds an error, but the valid versions are still kept, so ["1.1", 2] keeps
    // 1.1 and reports one error.
    const Json::Value& versions = params[CONNECT_SUPPORTED_PROTOCOL];
    if (versions.isString() || versions.isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connectCreateConfig]: supportedVersions");
        if (versions.isString()) {
            addVersion(versions.asString());
        } else {
            for (const Json::Value& element : versions) {
                if (element.isString())
                    addVersion(element.asString());
                else
                    errors += " :Version should be in string format";
            }
        }
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::connectCreateConfig]: supported version not received");
        errors += " :Supported version invalid/not received";
    }

    // Each text field is filled by jsonFillString and then logged with its own format string.
    auto text = [&](const std::string& key, std::string& target, const char* format) {
        JsonMessage::jsonFillString(params, key, target, errors);
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, format, target.c_str());
    };
    text(CONNECT_VENDOR, out.config.vendor, "[Protocol::connectCreateConfig]: vendor = %s");
    text(CONNECT_PRODUCT_NAME, out.config.productName, "[Protocol::connectCreateConfig]: productName = %s");
    text(CONNECT_PRODUCT_RANGE, out.config.productRange, "[Protocol::connectCreateConfig]: productRange = %s");
    text(CONNECT_PRODUCT_VERSION, out.config.productVersion, "[Protocol::connectCreateConfig]: productVersion = %s");
    text(CONNECT_GUID, out.config.guid, "[Protocol::connectCreateConfig]: guid = %s");
    text(CONNECT_TIME, out.time, "[Protocol::connectCreateConfig]: time = %s");
    text(CONNECT_OS, out.config.os, "[Protocol::connectCreateConfig]: config_os = %s");
    // The session id lets its holder resume the session: it never reaches a log.
    JsonMessage::jsonFillString(params, CONNECT_SESSIONID, out.sessionID, errors);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connectCreateConfig]: sessionId %s",
           out.sessionID.empty() ? "absent" : "received");
    // useForMedia keeps whatever jsonFillBool leaves in it; ConnectParams starts it as the default
    // value.
    JsonMessage::jsonFillBool(params, CONNECT_USE_FOR_MEDIA, out.useForMedia, errors);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::connectCreateConfig]: useForMedia = %d", out.useForMedia ? 1 : 0);
    text(CONNECT_USER_NAME, out.config.userName, "[Protocol::connectCreateConfig]: userName = %s");
}

void Protocol::disconnect()
{
    if (!_protocolEventListener)
        throw ListenerNotConfiguredError(MODULE_PROTOCOL, kFile, "disconnect", __LINE__);
    JsonMessage message;
    message.setMessageType(JSONRPC_NOTIFICATION);
    message.setMethod(DISCONNECT_NOTIFICATION);
    try {
        // Sending goes through the current state, which decides whether it is allowed.
        // Disconnecting accepts the notification and moves to Disconnected, while Idle and
        // Disconnected throw.
        _state->handleOutgoingMessage(message);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::disconnect] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_PROTOCOL, e.getMessageText(), kFile, "disconnect", __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::disconnect] :disconnect notification sent");
}

void Protocol::handleDisconnect()
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleDisconnect] :disconnect notification received");
    // A failure to answer, for instance from a state that refuses the notification, is only logged
    // so that the teardown still runs.
    try {
        disconnect();
    } catch (const Exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::disconnect] %s", e.getErrorMessage().c_str());
    }
    // Without a listener the whole teardown below is skipped.
    if (!_protocolEventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::handleDisconnect] :_protocolEventListener not set");
        return;
    }
    // The teardown runs in this order: modules and pending requests are dropped, the version is
    // reset, keep-alive stops, the listener is told, and the channel is closed last.
    deleteModules();
    _pendingRequests.clear();
    _negotiatedVersion = Version();
    stopTimer(_keepAliveTimerId);
    _protocolEventListener->disconnectedEvent();
    closeAndCleanupChannel();
}

void Protocol::disconnectedEvent(std::string reason)
{
    // During a call (_callDepth > 0) the loss is only recorded, and leaveCall delivers it once the
    // outermost call ends.
    noteChannelLoss(reason);
    if (_callDepth == 0)
        deliverChannelLoss();
}

void Protocol::noteChannelLoss(const std::string& reason)
{
    if (_callDepth > 0)
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::disconnectedEvent] <<%s>> during a call: handled after it",
               reason.c_str());
    // Only the first reason is kept when several losses are reported before delivery.
    if (!_channelLost) {
        _channelLost = true;
        _channelLossReason = reason;
    }
    // A lost channel has nothing more to tell the engine.
    if (_packetChannel)
        _packetChannel->setEventListener(nullptr);
}

void Protocol::leaveCall(bool event) noexcept
{
    // Delivery happens only when the outermost call ends and only if a loss was noted. With event
    // set, from a channel callback, the loss is delivered at once. Otherwise it waits for a
    // single-shot timer registered with interval 0.
    if (--_callDepth > 0 || !_channelLost)
        return;
    // leaveCall is noexcept, so every exception is caught and logged here; one escaping would
    // terminate the program.
    try {
        if (event) {
            deliverChannelLoss();
            return;
        }
        // A module or the application may still be inside the call that
        // failed: the teardown waits for the platform's next timer turn.
        if (_channelLossTimerId > 0)
            return;
        _channelLossTimerId = registerTimer(0, nullptr, true);
        // On failure the id is reset to 0 so that a later leaveCall may try again.
        if (_channelLossTimerId <= 0) {
            _channelLossTimerId = 0;
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[Protocol::leaveCall] no timer: the channel loss waits for the next channel or timer event");
        }
    } catch (const Exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::leaveCall] %s", e.getErrorMessage().c_str());
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::leaveCall] %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::leaveCall] unknown exception");
    }
}

void Protocol::deliverChannelLoss()
{
    // A pending loss timer is cancelled because delivery happens now.
    stopTimer(_channelLossTimerId);
    // The teardown counts as a call: a loss it causes is handled next, here.
    while (_channelLost) {
        // The flag is cleared before handling so that a loss noted during handleChannelLoss sets
        // it again and the loop runs once more.
        _channelLost = false;
        std::string reason;
        reason.swap(_channelLossReason);
        // Raising the depth makes a nested disconnectedEvent only note its loss.
        ++_callDepth;
        try {
            handleChannelLoss(reason);
        } catch (...) {
            // The depth is restored before the exception moves on, so the count stays balanced.
            --_callDepth;
            throw;
        }
        --_callDepth;
    }
}

void Protocol::handleChannelLoss(const std::string& reason)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::disconnectedEvent] <<%s>>", reason.c_str());
    if (_keepAliveTimerId > 0) {
        stopTimer(_keepAliveTimerId);
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::disconnectedEvent] keepalive timer unregistered");
    }
    if (_authenticationTimerId > 0) {
        stopTimer(_authenticationTimerId);
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::disconnectedEvent] authentication timer unregistered");
    }
    // The listener is removed before the state reacts, so the channel cannot call back during the
    // state change.
    if (_packetChannel)
        _packetChannel->setEventListener(nullptr);
    try {
        _state->handleChannelDisconnected();
    } catch (const Exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::disconnectedEvent] %s", e.getErrorMessage().c_str());
    }
    // The pointer is dropped without calling disconnect, since the channel has already been lost.
    _packetChannel = nullptr;
}

void Protocol::detachChannel()
{
    UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::detachChannel]");
    // The channel keeps running for the application. The engine stops its timers, stops listening,
    // and moves to Completed.
    stopTimer(_keepAliveTimerId);
    stopTimer(_resumeSessionTimerId);
    releaseChannel();
    setState(new Completed(this));
}

void Protocol::closeAndCleanupChannel()
{
    // The channel may report its loss synchronously; the engine notes it and
    // handles it once this call is done.
    CallScope scope(*this, false);
    PacketChannel* channel = _packetChannel;
    // Nothing is done without a channel or after it reported its loss; in the second case the
    // pending delivery clears _packetChannel.
    if (!channel || _channelLost)
        return;
    // disconnect may report the loss synchronously; inside this scope it is only noted and is
    // delivered when the scope ends.
    channel->disconnect();
    channel->setEventListener(nullptr);
    _packetChannel = nullptr;
}

void Protocol::disconnectChannel()
{
    CallScope scope(*this, false);
    // Only asks the channel to close and keeps the pointer and listener, so the loss event then
    // runs the teardown.
    if (_packetChannel && !_channelLost)
        _packetChannel->disconnect();
}

// Drops the same engine state that handleDisconnect drops, without touching timers or the channel.
void Protocol::cleanupResources()
{
    deleteModules();
    _pendingRequests.clear();
    _negotiatedVersion = Version();
}

// After a failed connect only the peer identity and the version are cleared; _sessionId keeps its
// value.
void Protocol::cleanUpConnectFailedRequest()
{
    _peerConfig = ProductConfig();
    _negotiatedVersion = Version();
}

} // namespace unifiedprotocol
