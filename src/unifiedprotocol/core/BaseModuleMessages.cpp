// User-visible messages through the base module ("base.showMessage").
#include "unifiedprotocol/core/BaseModule.h"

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
// Source tag passed to every error thrown in this file.
const char* const kFile = "basemodule";
}

// Maps a level to its wire string. Any value outside the three known levels yields an empty
// string, which showMessage would then send as the level.
std::string BaseModule::showLogLevelToString(ShowMessageLevel level)
{
    switch (level) {
    case SHOW_MESSAGE_INFO:
        return "info";
    case SHOW_MESSAGE_WARNING:
        return "warning";
    case SHOW_MESSAGE_ERROR:
        return "error";
    default:
        return "";
    }
}

// Inverse of showLogLevelToString. An unrecognized string, such as "debug", is logged and treated
// as SHOW_MESSAGE_INFO instead of failing, so incoming requests with unknown levels still reach
// the application.
ShowMessageLevel BaseModule::stringToShowLogLevel(std::string text)
{
    if (text == "info")
        return SHOW_MESSAGE_INFO;
    if (text == "warning")
        return SHOW_MESSAGE_WARNING;
    if (text == "error")
        return SHOW_MESSAGE_ERROR;
    UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule::stringToShowLogLevel]: string =%s", text.c_str());
    return SHOW_MESSAGE_INFO;
}

// Checks run in a fixed order: a listener must be set, the peer must have announced it can show
// messages, and the text must be non-empty. Only then is the request built, and the title is sent
// even when empty.
void BaseModule::showMessage(const ShowMessageParams& params, void* context)
{
    if (!_eventListener)
        throw ListenerNotConfiguredError(MODULE_BASE, kFile, "showMessage", __LINE__);
    if (!_peerCapability.canShowMessages)
        throw InvalidOperationError(MODULE_BASE, "message", kFile, "showMessage", __LINE__);
    if (params.message.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: ShowMessage]: Invalid message");
        throw ParameterNotConfiguredError(MODULE_BASE, SHOWMESSAGE_MSG, kFile, "showMessage", __LINE__);
    }
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(SHOWMESSAGE_METHOD);
    Json::Value body(Json::objectValue);
    body[SHOWMESSAGE_MSG] = params.message;
    body[SHOWMESSAGE_LEVEL] = showLogLevelToString(params.level);
    body[SHOWMESSAGE_TITLE] = params.title;
    request.setParams(body);
    try {
        // The module itself and the caller's context are handed to the protocol with the request.
        // The reply handler below receives a context and passes it on to the listener. Send
        // failures become JsonError.
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[BaseModule: ShowMessage] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_BASE, e.getMessageText(), kFile, "showMessage", __LINE__);
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: ShowMessage]: new Show Message request sent");
}

// Turns the peer's answer into a ReplyMessage. Error replies are filled in by parseErrorReply, and
// a result counts as success only when it is exactly the string "OK". Any other value, such as a
// lowercase "ok" or an object, is marked as an error.
void BaseModule::handleShowMessageReply(const JsonMessage& reply, void* context)
{
    ReplyMessage record;
    if (reply.getMessageType() == JSONRPC_ERROR) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: handleShowMessageReply]: error reply received");
        parseErrorReply(reply, record);
    } else {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleShowMessageReply]: In function");
        const Json::Value result = reply.getResult();
        if (result.isString() && result.asString() == "OK") {
            record.error = false;
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleShowMessageReply]: result is OK");
        } else {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleShowMessageReply]: result is not OK");
            record.error = true;
        }
    }
    // With no listener the outcome is only logged, and the context is not handed back to anyone.
    if (_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
               "[BaseModule: handleShowMessageReply]: ShowMessage reply notified to application");
        _eventListener->showMessageReplyEvent(record, context);
    } else {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[BaseModule: handleShowMessageReply]: _eventListener not set");
    }
}

// Validates an incoming request and hands it to the application as an IncomingShowMessage, which
// keeps the request id for the later answer.
void BaseModule::handleShowMessageRequest(const JsonMessage& request)
{
    const JsonRpcID id = request.getRequestId();
    const Json::Value params = request.getParams();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: handleShowMessageRequest]: new Show Message request Received");
    const Json::Value& message = params[SHOWMESSAGE_MSG];
    // The message must be present and a string; an empty string passes this check. A failure is
    // answered at once with ERROR_REQUIRED_PARAMETER_NOT_RECEIVED.
    if (!params.isMember(SHOWMESSAGE_MSG) || message.isNull() || !message.isString()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[BaseModule: handleShowMessageRequest]: message field in empty in Show Message request");
        sendErrorMessage(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED,
                         errorCodesToString(ERROR_REQUIRED_PARAMETER_NOT_RECEIVED) +
                             ": message parameter is invalid/missing in showMessage Request",
                         id);
        return;
    }
    ShowMessageParams show;
    show.message = message.asString();
    // Level and title are optional, but when present they must be strings, and a null value counts
    // as the wrong type. Both problems are collected into one string, so a single
    // ERROR_INVALID_PARAMETER reply reports them together.
    std::string errors;
    if (params.isMember(SHOWMESSAGE_LEVEL)) {
        const Json::Value& level = params[SHOWMESSAGE_LEVEL];
        if (!level.isNull() && level.isString())
            show.level = stringToShowLogLevel(level.asString());
        else
            errors += SHOWMESSAGE_LEVEL + ": reqiured type is string,";
    }
    if (params.isMember(SHOWMESSAGE_TITLE)) {
        const Json::Value& title = params[SHOWMESSAGE_TITLE];
        if (!title.isNull() && title.isString())
            show.title = title.asString();
        else
            errors += SHOWMESSAGE_TITLE + " :Required type is string,";
    }
    if (!errors.empty()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[BaseModule: handleShowMessageRequest]: Invalid parameter(s) type %s received", errors.c_str());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + ":" + errors, id);
        return;
    }
    // Without a listener a valid request gets no reply at all.
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[BaseModule: handleShowMessageRequest]: _eventListener not set");
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
           "[BaseModule: handleShowMessageRequest]: new Show Message request event sent to application");
    _eventListener->showMessageRequestEvent(std::make_shared<IncomingShowMessage>(show, this, id));
}

BaseModule::IncomingShowMessage::IncomingShowMessage(const ShowMessageParams& params, BaseModule* baseModule,
                                                     const JsonRpcID& id)
    : _params(params), _baseModule(baseModule), _id(id)
{
}

// A null id marks a request already answered, so a second sendReply throws. The id is cleared only
// after showMessageSuccess returns, so if that throws for want of a listener, the reply can be
// tried again.
void BaseModule::IncomingShowMessage::sendReply()
{
    if (_id.isNull())
        throw InvalidOperationError(MODULE_BASE, "Reply/error already sent for this request", kFile, "sendReply",
                                    __LINE__);
    _baseModule->showMessageSuccess(this);
    _id = JsonRpcID();
}

// Forwards the stored id to the module's shared error path; the id is not cleared here.
void BaseModule::IncomingShowMessage::sendError(const ErrorCodes& code)
{
    _baseModule->sendIncomingError(_id, code);
}

// Requires a listener even though it only sends a reply. A null incoming pointer sends nothing.
void BaseModule::showMessageSuccess(IncomingShowMessage* incoming)
{
    if (!_eventListener)
        throw ListenerNotConfiguredError(MODULE_BASE, kFile, "showMessageSuccess", __LINE__);
    if (!incoming)
        return;
    sendOkReply(SHOWMESSAGE_METHOD, incoming->getId(), "showMessageSuccess");
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[BaseModule: showMessageSuccess]: Show Message Reply sent");
}

} // namespace unifiedprotocol
