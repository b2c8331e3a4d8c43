/*
 * Carries the sender role of the whiteboard exchange. startSendingFile builds a request and hands
 * it to the protocol with this module as the reply's handler. handleResponse routes that reply to
 * handleStartSendingFileReply, and handleMessage sends notifications on to the handlers for
 * offered and withdrawn files. Each handler reads its fields with stringMember and drops a message
 * whose file identifier is missing or not a string. Only after that does it check for a listener
 * and raise its event.
 */
#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"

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
const char* const kFile = "whiteboardmoduleclient";

// The member's text when it is present and a string.
bool stringMember(const Json::Value& object, const std::string& key, std::string& out)
{
    // jsoncpp's find returns null when the member is absent, and raises Json::LogicError when
    // object is neither an object nor null; the catch blocks at the dispatch points log that
    // error. A member of any other type, such as the number 7, leaves out untouched and returns
    // false.
    const Json::Value* value = object.find(key.data(), key.data() + key.size());
    if (!value || !value->isString())
        return false;
    out = value->asString();
    return true;
}
} // namespace

WhiteBoardModuleClient::WhiteBoardModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol)
{
}

WhiteBoardModuleClient::~WhiteBoardModuleClient()
{
    // The module never owns or deletes the listener; without one there is nobody to tell of the
    // removal.
    if (!_clientEventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~WhiteBoardModuleClient:: EventListener not configured");
        return;
    }
    // moduleRemovedEvent runs inside the destructor, so anything it throws is logged and swallowed
    // rather than let out.
    try {
        _clientEventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in WhiteBoardModule deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in WhiteBoardModuleClient deletion");
    }
}

void WhiteBoardModuleClient::setEventListener(WhiteBoardModuleClientEventListener* listener)
{
    _clientEventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[WhiteBoardModuleClient: setEventListener]: listener %s",
           listener ? "set" : "cleared");
}

void WhiteBoardModuleClient::validateEventListener()
{
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_WHITEBOARD, kFile, "validateEventListener", __LINE__);
}

void WhiteBoardModuleClient::startSendingFile(const StartSendingFileParams& params, void* context)
{
    // The listener is checked first: with no listener and an empty fileID the caller gets
    // ListenerNotConfiguredError, not the parameter error, and nothing is sent.
    validateEventListener();
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(START_SENDING_FILE_METHOD);
    if (params.fileID.empty())
        throw ParameterNotConfiguredError(MODULE_WHITEBOARD, FILE_ID, kFile, "startSendingFile", __LINE__);
    Json::Value body(Json::objectValue);
    body[FILE_ID] = params.fileID;
    request.setParams(body);
    try {
        // This module goes along as the reply's handler, and context travels with the request.
        // handleResponse passes the reply's context on to startSendingFileReplyEvent. A
        // JsonRpcException is rethrown as JsonError with its message text.
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[WhiteBoardModuleClient: startSendingFile] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_WHITEBOARD, e.getMessageText(), kFile, "startSendingFile", __LINE__);
    }
}

void WhiteBoardModuleClient::handleMessage(JsonMessage& message)
{
    // A message without a binary part takes the same dispatch with a null buffer and length 0.
    handleMessage(message, nullptr, 0);
}

void WhiteBoardModuleClient::handleMessage(JsonMessage& message, char* binary, unsigned length)
{
    // Only requests and notifications are dispatched; any other message type is logged at debug
    // level and dropped.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message, binary, length);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message, binary, length);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[WhiteBoardModule::handleMessage]: Invalid Message Type Recieved");
}

void WhiteBoardModuleClient::handleRequest(const JsonMessage&, char*, unsigned)
{
    // The sender role answers no requests: an incoming one is only logged, and no error reply goes
    // back.
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
           "[WhiteBoardModule: handleRequest]: Request Message is not valid for WhiteBoard Client");
}

void WhiteBoardModuleClient::handleNotification(const JsonMessage& message, char*, const unsigned&)
{
    try {
        // Any other notification method is ignored without a log line.
        if (message.getMethod() == FILE_AVAILABLE_NOTIFICATION_METHOD)
            handleFileAvailableNotification(message);
        else if (message.getMethod() == FILE_REMOVED_NOTIFICATION_METHOD)
            handleFileRemovedNotification(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[WhiteBoardModuleClient: handleNotification]: error in notification parsing = %s", e.what());
    }
}

void WhiteBoardModuleClient::handleFileAvailableNotification(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    FileAvailableNotificationParams record;
    // Without a string fileID the offer is dropped with a warning and the listener hears nothing;
    // a fileID of 12 is skipped even when title and description are fine.
    if (!stringMember(params, FILE_AVAILABLE_NOTIF_FILE_ID, record.fileID)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[WhiteBoardModuleClient::handleFileAvailableNotification]: fileID should be string type.");
        return;
    }
    // Title and description are optional: when absent or not strings they stay empty, and the
    // offer is still passed on.
    if (!stringMember(params, FILE_AVAILABLE_NOTIF_FILE_TITLE, record.fileTitle))
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[WhiteBoardModuleClient::handleFileAvailableNotification]: no title");
    if (!stringMember(params, FILE_AVAILABLE_NOTIF_FILE_DESCRIPTION, record.fileDescription))
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[WhiteBoardModuleClient::handleFileAvailableNotification]: no description");
    // The listener is checked only after parsing, so a malformed notification is dropped quietly
    // even when no listener is set.
    validateEventListener();
    getEventListener()->fileAvailableNotificationEvent(record);
}

void WhiteBoardModuleClient::handleFileRemovedNotification(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    FileRemovedNotificationParams record;
    if (!stringMember(params, FILE_REMOVED_NOTIF_FILE_ID, record.fileID)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[WhiteBoardModuleClient::handleFileRemovedNotification]: fileID should be string type.");
        return;
    }
    // reason is optional and stays empty when missing, with no log line.
    stringMember(params, FILE_REMOVED_NOTIF_REASON, record.reason);
    validateEventListener();
    getEventListener()->fileRemovedNotificationEvent(record);
}

void WhiteBoardModuleClient::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        // Replies to any other method are ignored.
        if (method == START_SENDING_FILE_METHOD)
            handleStartSendingFileReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[WhiteBoardModuleClient: handleResponse]: error in response in response parsing = %s", e.what());
    }
}

void WhiteBoardModuleClient::parseErrorReply(const JsonMessage& reply, ReplyMessage& out)
{
    unifiedprotocol::parseErrorReply(reply, out);
}

void WhiteBoardModuleClient::handleStartSendingFileReply(const JsonMessage& reply, void* context)
{
    StartSendingFileReplyParams record;
    // An error reply is passed on with its error fields filled and resourceID left empty. A result
    // needs a string resourceID; otherwise it is dropped with a warning and the listener never
    // gets this context.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else if (!stringMember(reply.getResult(), RESOURCE_ID, record.resourceID)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[WhiteBoardModuleClient: handleStartSendingFileReply]: Invalid startSendingFile response");
        return;
    }
    // Both outcomes reach the listener through the same event, with the context that
    // handleResponse received.
    validateEventListener();
    getEventListener()->startSendingFileReplyEvent(record, context);
}

} // namespace unifiedprotocol
