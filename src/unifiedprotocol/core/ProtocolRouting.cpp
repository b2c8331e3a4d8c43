// Message routing and request tracking of the engine.
#include "unifiedprotocol/core/Protocol.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/ExtensionModule.h"
#include "unifiedprotocol/core/Packet.h"
#include "unifiedprotocol/core/PacketChannel.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/core/State.h"

#include <json/value.h>

namespace unifiedprotocol
{

namespace
{

// Renders an id for logs: numbers as digits, strings in quotes, and null or any other type as
// null.
std::string idText(const JsonRpcID& id)
{
    switch (id.getType()) {
    case JsonRpcID::ID_INT:
        return std::to_string(id.asInt());
    case JsonRpcID::ID_UINT:
        return std::to_string(id.asUint());
    case JsonRpcID::ID_INT64:
        return std::to_string(id.asInt64());
    case JsonRpcID::ID_UINT64:
        return std::to_string(id.asUint64());
    case JsonRpcID::ID_STRING:
        return "\"" + id.asString() + "\"";
    default:
        return "null";
    }
}

// Both successful and error replies count. They carry no method of their own and must be matched
// to a pending request.
bool isReply(const JsonMessage& message)
{
    return message.getMessageType() == JSONRPC_RESULT || message.getMessageType() == JSONRPC_ERROR;
}

} // namespace

// A JSON-RPC error reply to the request with this id.
JsonMessage Protocol::errorReply(ErrorCodes code, const std::string& text, const JsonRpcID& id)
{
    JsonMessage reply;
    reply.setMessageType(JSONRPC_ERROR);
    reply.setRequestId(id);
    Json::Value error(Json::objectValue);
    // The code is stored as an unsigned number, the only form parseErrorPacket reads back.
    error["code"] = static_cast<unsigned>(code);
    error["message"] = text;
    reply.setError(error);
    return reply;
}

// Whole messages are not logged: parameters may carry keys, challenges and MACs.
std::string Protocol::describe(const JsonMessage& message) const
{
    return "method=" + message.getMethod() + " id=" + idText(message.getRequestId());
}

void Protocol::packetReceived(Packet* packet)
{
    // Marks an event entry, so a channel loss noted during the handling below is acted on only
    // when this scope ends.
    CallScope scope(*this, true);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::packetReceived]");
    // Times are taken before any checks, so empty packets and even unparsable ones count as signs
    // of life.
    _previousPacketTime = _lastPacketTime;
    _lastPacketTime = _platform ? _platform->getCurrentTime() : 0;
    if (_missedAliveChecks != 0) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "packetReceived: KEEPALIVE_TIMEOUT_TRESHOLD reset to zero!");
        _missedAliveChecks = 0;
    }
    // A packet without JSON ends here, after the liveness data above has been refreshed.
    if (!packet || packet->jsonLength == 0 || !packet->json)
        return;

    JsonMessage message;
    try {
        message = JsonMessage(std::string(packet->json, packet->jsonLength));
        if (isReply(message)) {
            // Replies carry no method, so the method of the matching pending request is copied in
            // for the State and the module. A reply with an unknown id, for example one to a
            // deleted module's request, is dropped silently.
            auto pending = _pendingRequests.find(message.getRequestId());
            if (pending == _pendingRequests.end()) {
                UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::packetReceived] Invalid ID Received");
                return;
            }
            message.setMethod(pending->second.method);
        }
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::packetReceived] Received message = %s",
               describe(message).c_str());
    } catch (const Exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.getErrorMessage().c_str());
        return;
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.what());
        return;
    }

    // Nothing a peer sends may escape into the thread that reads the channel.
    const bool request = message.getMessageType() == JSONRPC_REQUEST;
    // Taken before dispatch because the handlers receive the message by non-const reference and
    // may change it.
    const JsonRpcID id = message.getRequestId();
    try {
        // A binary length is passed only together with a binary pointer, so a length without data
        // becomes 0.
        _state->handleIncomingMessage(message, packet->binary, packet->binary ? packet->binaryLength : 0);
    } catch (const Exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.getErrorMessage().c_str());
        if (request)
            answerRefusedRequest(ERROR_INVALID_PROTOCOL_ROLE, errorCodesToString(ERROR_INVALID_PROTOCOL_ROLE), id);
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.what());
        if (request)
            answerRefusedRequest(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] unknown exception");
        if (request)
            answerRefusedRequest(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
    }
}

void Protocol::answerRefusedRequest(ErrorCodes code, const std::string& text, const JsonRpcID& id)
{
    try {
        // The normal route passes the State. An Exception from it means the State refused the
        // reply, and the code below then writes directly.
        sendErrorPacket(code, text, id);
        return;
    } catch (const Exception& e) {
        // States that accept no replies of their own (ChannelEstablished,
        // Disconnecting) still owe the peer an answer to its request.
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.getErrorMessage().c_str());
    } catch (const std::exception& e) {
        // A non-library exception ends the attempt without a second try.
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.what());
        return;
    }
    // The direct write needs a channel. sendMessage would return -1 anyway, so this only saves
    // building the reply.
    if (!_packetChannel)
        return;
    try {
        JsonMessage reply = errorReply(code, text, id);
        sendMessage(reply, nullptr, 0);
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::packetReceived] %s", e.what());
    }
}

ProtocolModule Protocol::getModuleType(const std::string& method)
{
    // find returns npos when there is no dot, and substr then takes the whole method as the
    // prefix. For example, "pointer.move" gives the prefix "pointer" and MODULE_POINTER, while an
    // unlisted prefix gives MODULE_UNKNOWN.
    const std::string prefix = method.substr(0, method.find('.'));
    if (prefix == "protocol")
        return MODULE_PROTOCOL;
    if (prefix == "base")
        return MODULE_BASE;
    if (prefix == "authentication")
        return MODULE_AUTHENTICATION;
    if (prefix == "compositor")
        return MODULE_COMPOSITOR;
    if (prefix == "resource")
        return MODULE_RESOURCE;
    if (prefix == "pointer")
        return MODULE_POINTER;
    if (prefix == "moderation")
        return MODULE_MODERATION;
    if (prefix == "whiteboard")
        return MODULE_WHITEBOARD;
    return MODULE_UNKNOWN;
}

void Protocol::handleRequest(JsonMessage& message, char* binary, unsigned length)
{
    const ProtocolModule kind = getModuleType(message.getMethod());
    switch (kind) {
    case MODULE_PROTOCOL:
        handleProtocolModuleRequest(message);
        return;
    case MODULE_BASE:
        // Base and authentication have one module each. A request that arrives before that module
        // exists is dropped without an answer.
        if (_baseModule)
            _baseModule->handleMessage(message);
        return;
    case MODULE_AUTHENTICATION:
        if (_authenticationModule)
            _authenticationModule->handleMessage(message);
        return;
    case MODULE_COMPOSITOR:
    case MODULE_RESOURCE:
    case MODULE_POINTER:
    case MODULE_MODERATION:
    case MODULE_WHITEBOARD: {
        // Each optional kind is offered first to the client-role module and then to the
        // server-role module, each only if it is configured.
        auto client = _clientModules.find(kind);
        if (client != _clientModules.end()) {
            if (client->second)
                client->second->handleMessage(message, binary, length);
        } else {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleRequest] client module not configured");
        }
        // The client-role module may have closed the server-role one meanwhile.
        auto server = _serverModules.find(kind);
        if (server != _serverModules.end()) {
            if (server->second)
                server->second->handleMessage(message, binary, length);
        } else {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleRequest] server module not configured");
        }
        return;
    }
    case MODULE_UNKNOWN: {
        // Anything outside the fixed prefixes goes to extension modules registered under exactly
        // that prefix, again for both roles.
        const std::string prefix = message.getMethod().substr(0, message.getMethod().find('.'));
        auto client = _clientExtensionModules.find(prefix);
        if (client != _clientExtensionModules.end() && client->second)
            client->second->handleMessage(message, binary, length);
        auto server = _serverExtensionModules.find(prefix);
        if (server != _serverExtensionModules.end() && server->second)
            server->second->handleMessage(message, binary, length);
        return;
    }
    default:
        return;
    }
}

void Protocol::handleProtocolModuleRequest(JsonMessage& message)
{
    if (message.getMethod() == CONNECT_METHOD) {
        handleConnectRequest(message);
    } else if (message.getMethod() == DISCONNECT_NOTIFICATION) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleProtocolModuleRequest] is disconnect notification");
        handleDisconnect();
    } else {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::handleProtocolModuleRequest] wrong method name received");
    }
}

void Protocol::handleReply(JsonMessage& message, char*, unsigned)
{
    const JsonRpcID id = message.getRequestId();
    switch (id.getType()) {
    case JsonRpcID::ID_STRING:
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleReply] is reply type with id = %s",
               id.asString().c_str());
        break;
    case JsonRpcID::ID_NULL:
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleReply] is reply type with id = null");
        break;
    default:
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleReply] is reply type with id = %s", idText(id).c_str());
        break;
    }
    auto entry = _pendingRequests.find(id);
    if (entry == _pendingRequests.end()) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleReply] request id does not exist");
        return;
    }
    if (entry->second.module) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleReply] is Modules class Reply");
        // Copied out because handleResponse may add or erase pending entries, which would
        // invalidate the iterator.
        const PendingRequest pending = entry->second;
        pending.module->handleResponse(pending.method, message, pending.context);
        // The module may have sent requests or been closed meanwhile: look again.
        _pendingRequests.erase(id);
        return;
    }
    if (entry->second.method == CONNECT_METHOD) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleReply] is connect reply  with id");
        void* context = entry->second.context;
        // Erased before the handler runs, so the iterator is not used after the call.
        _pendingRequests.erase(entry);
        handleConnectReply(message, context);
    }
}

unsigned Protocol::generateId()
{
    // Example: at 2147483647 the counter resets to 0 and the increment returns 1. Ids therefore
    // run from 1 to MAXID_JSON and are never 0.
    if (static_cast<unsigned>(_lastRequestId) >= MAXID_JSON)
        _lastRequestId = 0;
    ++_lastRequestId;
    return static_cast<unsigned>(_lastRequestId);
}

JsonRpcID Protocol::sendRequestMessage(JsonMessage& message, Module* module, void* context, char* binary,
                                       unsigned length)
{
    // Because generateId stays within MAXID_JSON, the cast to int never yields a negative id.
    const JsonRpcID id(static_cast<int>(generateId()));
    message.setRequestId(id);
    // The message goes out before it is recorded. If the State throws, no pending entry is made
    // and the exception reaches the caller.
    _state->handleOutgoingMessage(message, binary, length);
    // After a wrap, the id may still belong to an older unanswered request. That request is failed
    // first, so its module hears about it instead of having its entry overwritten.
    if (_pendingRequests.count(id))
        checkAndClearExistingJsonID(id);
    PendingRequest pending;
    pending.module = module;
    pending.method = message.getMethod();
    pending.context = context;
    _pendingRequests[id] = pending;
    return id;
}

void Protocol::checkAndClearExistingJsonID(const JsonRpcID& id)
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[Protocol::validateAndClearExistingJsonID]: Duplicate request");
    auto entry = _pendingRequests.find(id);
    if (entry == _pendingRequests.end())
        return;
    // The synthetic ERROR_RESPONSE_NOT_RECEIVED reply gets the old method copied in, as
    // packetReceived does for real replies. It then goes through handleReply, so the owning module
    // or the connect handling sees a failed request.
    JsonMessage reply = errorReply(ERROR_RESPONSE_NOT_RECEIVED, errorCodesToString(ERROR_RESPONSE_NOT_RECEIVED), id);
    reply.setMethod(entry->second.method);
    handleReply(reply, nullptr, 0);
    // handleReply already erases the entries it answers. This line also removes an entry it
    // leaves, such as one with no module whose method is not the connect method.
    _pendingRequests.erase(id);
}

void Protocol::sendResponseMessage(JsonMessage& message, char* binary, unsigned length)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::sendResponseMessage] : sending response/notification message.");
    _state->handleOutgoingMessage(message, binary, length);
}

void Protocol::sendErrorPacket(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::sendErrorPacket]");
    JsonMessage reply = errorReply(code, text, id);
    _state->handleOutgoingMessage(reply);
}

int Protocol::sendMessage(JsonMessage& message, char* binary, unsigned length)
{
    const std::string text = message.toString();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::sendMessage] sending text message : %s",
           describe(message).c_str());
    // A non-event scope: a loss reported from inside sendPacket is only noted here and is acted on
    // later.
    CallScope scope(*this, false);
    if (!_packetChannel || _channelLost)
        return -1;
    Packet packet;
    // The packet borrows the buffer of text, which is valid only until this method returns.
    packet.json = const_cast<char*>(text.data());
    packet.jsonLength = static_cast<uint32_t>(text.size());
    if (binary) {
        packet.binary = binary;
        packet.binaryLength = length;
    }
    return _packetChannel->sendPacket(&packet);
}

int Protocol::sendTextMessage(std::string text)
{
    // Empty text is logged as a keep-alive and sent with the packet's JSON fields left unset.
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::sendTextMessage] sending text message : %s",
           text.empty() ? "(keep-alive)" : "(text)");
    CallScope scope(*this, false);
    if (!_packetChannel || _channelLost)
        return -1;
    Packet packet;
    if (!text.empty()) {
        // text is taken by value, so its buffer can be handed out as a non-const char*.
        packet.json = &text[0];
        packet.jsonLength = static_cast<uint32_t>(text.size());
    }
    return _packetChannel->sendPacket(&packet);
}

void Protocol::parseErrorPacket(Json::Value& error, ReplyMessage& reply)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleErrorPacket]");
    // The error flag is set even when the error value is not an object and nothing else can be
    // read.
    reply.error = true;
    if (!error.isObject())
        return;
    const Json::Value& code = error["code"];
    // code and message are copied only when they have the expected type; otherwise reply keeps its
    // earlier values.
    if (!code.isNull() && code.isUInt()) {
        reply.code = static_cast<ErrorCodes>(code.asUInt());
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleErrorPacket]: code =%u", code.asUInt());
    }
    const Json::Value& text = error["message"];
    if (!text.isNull() && text.isString()) {
        reply.message = text.asString();
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::handleErrorPacket]: message =%s", reply.message.c_str());
    }
}

} // namespace unifiedprotocol
