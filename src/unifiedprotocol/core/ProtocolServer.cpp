// Server side of the connect handshake.
#include "unifiedprotocol/core/Protocol.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "protocol";
}

// Keeps the decoded connect parameters, the request id and the owning engine until the application
// answers through accept or reject; a null id marks the request as already answered.
Protocol::IncomingConnectRequest::IncomingConnectRequest(const ConnectParams& params, const JsonRpcID& id,
                                                         Protocol* protocol)
    : _params(params), _id(id), _protocol(protocol)
{
}

// Sends the acceptance through the engine's acceptConnect; a null id means an answer already went
// out, so a second accept or reject throws InvalidOperationError.
void Protocol::IncomingConnectRequest::accept()
{
    if (_id.isNull())
        throw InvalidOperationError(MODULE_PROTOCOL, "Connect reject/reply already sent", kFile, "accept", __LINE__);
    try {
        _protocol->acceptConnect(_params, _id);
    } catch (const JsonRpcException& e) {
        // Send failures reach the application as JsonError carrying the original message text.
        throw JsonError(MODULE_PROTOCOL, e.getMessageText(), kFile, "accept", __LINE__);
    }
    // The id is cleared only after acceptConnect returns, so a failed accept leaves the request
    // open for a retry or a reject.
    _id = JsonRpcID();
}

// Answers with an error reply built from the code and its string form; like accept, it throws if
// an answer was already sent and clears the id only once the send succeeded.
void Protocol::IncomingConnectRequest::reject(const ErrorCodes& code)
{
    if (_id.isNull())
        throw InvalidOperationError(MODULE_PROTOCOL, "Connect reject/reply already sent", kFile, "reject", __LINE__);
    JsonMessage reply = errorReply(code, errorCodesToString(code), _id);
    reply.setMethod(CONNECT_METHOD);
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        throw JsonError(MODULE_PROTOCOL, e.getMessageText(), kFile, "reject", __LINE__);
    }
    _id = JsonRpcID();
}

// A client engine refuses the request, and malformed parameters are refused with the parse errors.
// A valid request is wrapped in an IncomingConnectRequest and handed to the listener, which
// answers later through accept or reject.
void Protocol::handleConnectRequest(JsonMessage& message)
{
    if (_isClient) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG,
               "[Protocol::handleProtocolModuleRequest]: Protocol is not configured as server hence can not serve "
               "connect request.");
        // The refusal reuses the request's id so the peer can match it; a failed send is only
        // logged, and the request is dropped.
        JsonMessage reply =
            errorReply(ERROR_INVALID_STATE_OPERATION, "Can not serve request. Protocol is not configured as server.",
                       message.getRequestId());
        reply.setMethod(CONNECT_METHOD);
        try {
            sendResponseMessage(reply, nullptr, 0);
        } catch (const JsonRpcException& e) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[Protocol::handleProtocolModuleRequest]: Can not send response to connect request.  %s",
                   e.getErrorMessage().c_str());
        }
        return;
    }

    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleProtocolModuleRequest] is connect Request");
    ConnectParams decoded;
    std::string errors;
    // connectCreateConfig fills decoded and puts any problems into errors; a non-empty errors
    // string is the only failure signal checked here.
    connectCreateConfig(message.getParams(), decoded, errors);
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[Protocol: handleProtocolModuleRequest]: invalid parameter received in connect message %s",
               errors.c_str());
        // Named as the connect reply, so that the Connecting state lets it out.
        const std::string text = errorCodesToString(ERROR_INVALID_PARAMETER) + ":" + errors;
        JsonMessage reply = errorReply(ERROR_INVALID_PARAMETER, text, message.getRequestId());
        reply.setMethod(CONNECT_METHOD);
        try {
            sendResponseMessage(reply, nullptr, 0);
        } catch (const Exception& e) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[Protocol::handleProtocolModuleRequest]: Can not send response to connect request.  %s",
                   e.getErrorMessage().c_str());
        }
        return;
    }

    auto request = std::make_shared<IncomingConnectRequest>(decoded, message.getRequestId(), this);
    // Without a listener no one can answer, so the request gets no reply; a fresh connect still
    // records the peer's config.
    if (!_protocolEventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::handleProtocolModuleRequest] _protocolEventListener not set");
        if (decoded.sessionID.empty())
            _peerConfig = decoded.config;
        return;
    }
    // A non-empty session id asks to continue an existing session; _peerConfig is left as it is,
    // so the resuming peer's config does not overwrite it.
    if (!decoded.sessionID.empty()) {
        _protocolEventListener->resumeSessionRequestEvent(request, _packetChannel);
        return;
    }
    // Stored before the listener is told, because acceptConnect negotiates against
    // _peerConfig.supportedProtocols.
    _peerConfig = decoded.config;
    if (decoded.useForMedia)
        _protocolEventListener->detachMediaChannelRequestEvent(request, _packetChannel);
    else
        _protocolEventListener->connectRequestEvent(request);
}

// The supported-protocol field lists only the one given version, and the time field is empty when
// there is no platform.
Json::Value Protocol::identityResult(const Version& version)
{
    Json::Value result(Json::objectValue);
    Json::Value versions(Json::arrayValue);
    versions.append(versionToString(version));
    result[CONNECT_SUPPORTED_PROTOCOL] = versions;
    result[CONNECT_VENDOR] = _productConfig.vendor;
    result[CONNECT_PRODUCT_RANGE] = _productConfig.productRange;
    result[CONNECT_PRODUCT_NAME] = _productConfig.productName;
    result[CONNECT_PRODUCT_VERSION] = _productConfig.productVersion;
    result[CONNECT_OS] = _productConfig.os;
    result[CONNECT_GUID] = _productConfig.guid;
    result[CONNECT_USER_NAME] = _productConfig.userName;
    result[CONNECT_TIME] = _platform ? _platform->getHRTime() : std::string();
    return result;
}

// For a resume, this only tears down this engine's modules and channel. For a fresh or media
// connect, it negotiates a version and sends the reply, then either detaches (media) or sets up
// the base module.
void Protocol::acceptConnect(const ConnectParams& params, const JsonRpcID& id)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::acceptConnect] : Sending accept connect Reply");
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setMethod(CONNECT_METHOD);
    reply.setRequestId(id);

    if (!params.sessionID.empty()) {
        // The session lives on another engine, which answers through resumeSession.
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::acceptConnect] Resume session case accept");
        deleteModules();
        _pendingRequests.clear();
        _negotiatedVersion = Version();
        detachChannel();
        return;
    }

    // Each fresh connect takes a new session id from the platform; without a platform the id is
    // empty.
    _sessionId = _platform ? _platform->getSessionId() : std::string();
    Version negotiated;
    // With no common version, this throws before any reply is sent, so the request's id stays set
    // and accept() can still be followed by a reject.
    if (!negotiateProtocolVersion(_productConfig.supportedProtocols, _peerConfig.supportedProtocols, negotiated)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[Protocol::acceptConnect] No matching protocol version found");
        throw InvalidParameterError(MODULE_PROTOCOL, CONNECT_SUPPORTED_PROTOCOL, "No matching protocol version found",
                                    kFile, "acceptConnect", __LINE__);
    }
    Json::Value result = identityResult(negotiated);
    result[CONNECT_SESSIONID] = _sessionId;
    result[CONNECT_USE_FOR_MEDIA] = params.useForMedia;
    reply.setResult(result);
    // Sent through the current state so that state's rules on outgoing messages apply;
    // _negotiatedVersion is set only after this returns.
    _state->handleOutgoingMessage(reply);
    _negotiatedVersion = negotiated;

    // A media channel keeps no modules: once the reply is out, the engine forgets its version and
    // detaches the channel.
    if (params.useForMedia) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::acceptConnect] :  media channel is set");
        deleteModules();
        _pendingRequests.clear();
        _negotiatedVersion = Version();
        detachChannel();
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::acceptConnect] : accept connect Reply sent");
    createBaseModuleAndNotify();
}

// Walks both sets from their highest version downward, stepping whichever side is higher, so the
// first match is the highest common version. Example: ours {1,2,3}, theirs {2,2.5}: 3>2.5 steps
// ours to 2; 2<2.5 steps theirs to 2; the match gives 2. An empty set or no overlap returns false
// and leaves result untouched.
bool Protocol::negotiateProtocolVersion(std::set<Version> ours, std::set<Version> theirs, Version& result)
{
    auto a = ours.rbegin();
    auto b = theirs.rbegin();
    while (a != ours.rend() && b != theirs.rend()) {
        if (*a == *b) {
            result = *a;
            return true;
        }
        if (*a < *b)
            ++b;
        else
            ++a;
    }
    return false;
}

} // namespace unifiedprotocol
