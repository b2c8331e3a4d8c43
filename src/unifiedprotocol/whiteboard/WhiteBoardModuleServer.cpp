/*
 * Carries the receiver role of the whiteboard exchange. A file request is validated and wrapped,
 * with its request identifier, in an IncomingStartSendingFile for the listener. The application
 * answers through that object's sendReply or sendError. Offers and withdrawals go out as
 * notifications through announce, which only logs send failures, while a failed reply or error
 * send is rethrown as JsonError.
 */
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "whiteboardmoduleserver";
// A request's id is cleared after each answer, so a null id means the request was already
// answered.
const char* const kAlreadyAnswered = "Reply/error already sent for this request";
const char* const kModuleGone = "Answer after the module was removed";
} // namespace

// The anchor holds this module's address in a shared block; each request's ModuleLink is built
// from it.
WhiteBoardModuleServer::WhiteBoardModuleServer(Platform* platform, Protocol* protocol)
    : Module(platform, protocol), _anchor(std::make_shared<WhiteBoardModuleServer*>(this))
{
}

WhiteBoardModuleServer::~WhiteBoardModuleServer()
{
    // The anchor that outstanding requests' links were built from is released first, before the
    // listener hears of the removal.
    _anchor.reset();
    if (!_serverEventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~WhiteBoardModuleServer:: EventListener not configured");
        return;
    }
    try {
        _serverEventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received WhiteBoardModuleServer in deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in WhiteBoardModuleServer deletion");
    }
}

void WhiteBoardModuleServer::setEventListener(WhiteBoardModuleServerEventListener* listener)
{
    _serverEventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[WhiteBoardModuleServer: setEventListener]: listener %s",
           listener ? "set" : "cleared");
}

// This role sends no requests of its own, so no reply needs handling.
void WhiteBoardModuleServer::handleResponse(std::string, JsonMessage&, void*)
{
}

void WhiteBoardModuleServer::handleNotification(const JsonMessage&, char*, const unsigned&)
{
}

void WhiteBoardModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void WhiteBoardModuleServer::handleMessage(JsonMessage& message, char*, unsigned)
{
    // Only requests are handled; any other message type is logged at debug level and dropped.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[WhiteBoardModuleServer: handleMessage]: Invalid MessageType Received");
}

void WhiteBoardModuleServer::handleRequest(const JsonMessage& message)
{
    try {
        // A request for any other method gets no reply at all.
        if (message.getMethod() == START_SENDING_FILE_METHOD)
            handleStartSendingFileRequest(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[WhiteBoardModuleServer: handleRequest]: %s", e.what());
        // A parsing error still answers the request: the code's own text followed by jsoncpp's
        // message. A failure of this send leaves as JsonError.
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

void WhiteBoardModuleServer::handleStartSendingFileRequest(const JsonMessage& message)
{
    const JsonRpcID id = message.getRequestId();
    const Json::Value params = message.getParams();
    // A missing or non-string fileID, such as {"fileID": 5}, is answered with
    // ERROR_INVALID_PARAMETER at once, and the application is never asked.
    const Json::Value* fileID = params.find(FILE_ID.data(), FILE_ID.data() + FILE_ID.size());
    if (!fileID || !fileID->isString()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[WhiteBoardModuleServer: handleStartSendingFileRequest]: invalid fileID");
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
        return;
    }
    // Without a listener the peer is told of the error before it is thrown to the caller of
    // handleMessage.
    if (!getEventListener()) {
        sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                         id);
        throw ListenerNotConfiguredError(MODULE_WHITEBOARD, kFile, "handleStartSendingFileRequest", __LINE__);
    }
    StartSendingFileParams request;
    request.fileID = fileID->asString();
    // The application may keep the shared request and answer later; the request carries the id and
    // a link built from the anchor.
    getEventListener()->startSendingFileRequestEvent(
        std::make_shared<IncomingStartSendingFile>(request, ModuleLink<WhiteBoardModuleServer>(_anchor), id));
}

void WhiteBoardModuleServer::startSendingFileReply(IncomingStartSendingFile* request, std::string& resourceID)
{
    // A null request sends nothing and reports nothing.
    if (!request)
        return;
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(request->id);
    // An empty resourceID throws before sending, so sendReply never clears the id and the request
    // can still be answered.
    if (resourceID.empty())
        throw ParameterNotConfiguredError(MODULE_WHITEBOARD, RESOURCE_ID, kFile, "startSendingFileReply", __LINE__);
    Json::Value result(Json::objectValue);
    result[RESOURCE_ID] = resourceID;
    reply.setResult(result);
    try {
        // A failed reply is rethrown as JsonError so the one answering learns it did not leave.
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[WhiteBoardModuleServer: startSendingFileReply] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_WHITEBOARD, e.getMessageText(), kFile, "startSendingFileReply", __LINE__);
    }
}

void WhiteBoardModuleServer::sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    try {
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[WhiteBoardModuleServer: sendErrorMessage] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_WHITEBOARD, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
}

void WhiteBoardModuleServer::announce(const std::string& method, const Json::Value& params, const char* operation)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(method);
    notification.setParams(params);
    try {
        // Unlike replies and errors, a failed notification is logged under the operation's name
        // and not rethrown.
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[WhiteBoardModuleServer: %s] %s", operation,
               e.getErrorMessage().c_str());
    }
}

void WhiteBoardModuleServer::sendFileAvailableNotification(const FileAvailableNotificationParams& params)
{
    // Only fileID is required; an empty title and description still go out as empty strings, so
    // all three members are present.
    if (params.fileID.empty())
        throw ParameterNotConfiguredError(MODULE_WHITEBOARD, FILE_AVAILABLE_NOTIF_FILE_ID, kFile,
                                          "sendFileAvailableNotification", __LINE__);
    Json::Value body(Json::objectValue);
    body[FILE_AVAILABLE_NOTIF_FILE_ID] = params.fileID;
    body[FILE_AVAILABLE_NOTIF_FILE_TITLE] = params.fileTitle;
    body[FILE_AVAILABLE_NOTIF_FILE_DESCRIPTION] = params.fileDescription;
    announce(FILE_AVAILABLE_NOTIFICATION_METHOD, body, "sendFileAvailableNotification");
}

void WhiteBoardModuleServer::sendFileRemovedNotification(const FileRemovedNotificationParams& params)
{
    if (params.fileID.empty())
        throw ParameterNotConfiguredError(MODULE_WHITEBOARD, FILE_REMOVED_NOTIF_FILE_ID, kFile,
                                          "sendFileRemovedNotification", __LINE__);
    Json::Value body(Json::objectValue);
    body[FILE_REMOVED_NOTIF_FILE_ID] = params.fileID;
    body[FILE_REMOVED_NOTIF_REASON] = params.reason;
    announce(FILE_REMOVED_NOTIFICATION_METHOD, body, "sendFileRemovedNotification");
}

WhiteBoardModuleServer::IncomingStartSendingFile::IncomingStartSendingFile(
    const StartSendingFileParams& request, const ModuleLink<WhiteBoardModuleServer>& module, const JsonRpcID& requestId)
    : params(request), id(requestId), _module(module)
{
}

WhiteBoardModuleServer* WhiteBoardModuleServer::IncomingStartSendingFile::answerable(const char* operation)
{
    // Answering twice, for example sendReply then sendError, throws InvalidOperationError with
    // kAlreadyAnswered.
    if (id.isNull())
        throw InvalidOperationError(MODULE_WHITEBOARD, kAlreadyAnswered, kFile, operation, __LINE__);
    WhiteBoardModuleServer* module = _module.get();
    // A null from the link means the module is gone, so the answer is refused with kModuleGone.
    if (!module)
        throw InvalidOperationError(MODULE_WHITEBOARD, kModuleGone, kFile, operation, __LINE__);
    return module;
}

void WhiteBoardModuleServer::IncomingStartSendingFile::sendReply(std::string& resourceID)
{
    answerable("sendReply")->startSendingFileReply(this, resourceID);
    // The id is cleared only after the send returned; if it threw, the request can be answered
    // again.
    id = JsonRpcID();
}

void WhiteBoardModuleServer::IncomingStartSendingFile::sendError(const ErrorCodes& code)
{
    // The text is the code's standard text. If the send throws JsonError, the id stays set.
    answerable("sendError")->sendErrorMessage(code, errorCodesToString(code), id);
    id = JsonRpcID();
}

} // namespace unifiedprotocol
