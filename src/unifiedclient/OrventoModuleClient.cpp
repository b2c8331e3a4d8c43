/*
 * Implements the sender's orvento module on top of ExtensionModule. Incoming JSON-RPC
 * notifications are sorted by method, and the base-unit notification is turned into a record and
 * handed to the event listener. The client notification is built from a record and sent. Requests
 * and responses carry nothing for this module and are ignored. Send failures arrive as
 * JsonRpcException and are logged, then rethrown as JsonError.
 */
#include "unifiedclient/OrventoModuleClient.h"

#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/Protocol.h"

using namespace unifiedprotocol;

namespace
{
// A member that is present, not null and a string; anything else reads as empty.
std::string member(const Json::Value& params, const std::string& name)
{
    // Missing keys and non-object params give an empty string rather than an exception, so a
    // partial notification still yields a record.
    if (!params.isObject() || !params.isMember(name))
        return std::string();
    const Json::Value& value = params[name];
    // A number such as 3 also reads as empty; no conversion is attempted.
    return value.isString() ? value.asString() : std::string();
}
} // namespace

OrventoModuleClient::OrventoModuleClient(Platform* platform, Protocol* protocol, Version version)
    : ExtensionModule(platform, protocol, version)
{
}

OrventoModuleClient::~OrventoModuleClient() = default;

void OrventoModuleClient::handleResponse(std::string, JsonMessage&, void*)
{
}

void OrventoModuleClient::handleMessage(JsonMessage& message)
{
    // Forwards with no payload; this module never uses binary data.
    handleMessage(message, nullptr, 0);
}

void OrventoModuleClient::handleMessage(JsonMessage& message, char*, unsigned)
{
    switch (message.getMessageType()) {
    case JSONRPC_NOTIFICATION:
        handleNotification(message);
        break;
    case JSONRPC_REQUEST:
        // No request of this module has an answer.
        break;
    // Any other message type is only logged, at debug level.
    default:
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_DEBUG,
                           "[OrventoModuleClient::handleMessage]: Invalid MessageType Received");
        break;
    }
}

void OrventoModuleClient::handleNotification(JsonMessage& message)
{
    // Only the base-unit method is handled; other notification methods are ignored without a log.
    if (message.getMethod() == OrventoModule::BASEUNITNOTIFICATION_METHOD)
        handleBaseUnitNotification(message);
}

void OrventoModuleClient::handleBaseUnitNotification(JsonMessage& message)
{
    const Json::Value params = message.getParams();
    BaseUnitNotificationParams record;
    record.baseUnitVersion = member(params, OrventoModule::BASEUNITVERSION_PARAM);
    record.clientVersion = member(params, OrventoModule::CLIENTVERSION_PARAM);
    record.buttonFirmwareVersion = member(params, OrventoModule::BUTTONFIRMWAREVERSION_PARAM);
    record.roomName = member(params, OrventoModule::ROOMNAME_PARAM);
    // Without a listener, the parsed record is discarded and an error is logged.
    if (_listener)
        _listener->baseUnitNotificationEvent(record);
    else if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR,
                       "[OrventoModuleClient::handleBaseUnitNotification]: _eventListener not set");
}

void OrventoModuleClient::sendClientNotification(const ClientNotificationParams& params)
{
    // The listener is required even for sending, and it is checked before any message is built, so
    // nothing goes out without one.
    if (!_listener)
        throw ListenerNotConfiguredError(MODULE_UNKNOWN, __FILE__, __func__, __LINE__);
    JsonMessage message;
    message.setMessageType(JSONRPC_NOTIFICATION);
    message.setMethod(OrventoModule::CLIENTNOTIFICATION_METHOD);
    Json::Value body(Json::objectValue);
    body[OrventoModule::BUTTONSERIALNUMBER_PARAM] = params.buttonSerialNumber;
    body[OrventoModule::BUTTONMACADDRESS_PARAM] = params.buttonMACAddress;
    body[OrventoModule::BUTTONFIRMWAREVERSION_PARAM] = params.buttonFirmwareVersion;
    body[OrventoModule::BUTTONMODEL_PARAM] = params.buttonModel;
    message.setParams(body);
    try {
        // Sent with no binary payload (null pointer, length 0).
        _protocol->sendResponseMessage(message, nullptr, 0);
    } catch (const JsonRpcException& error) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_WARNING, "[OrventoModuleClient::sendClientNotification] %s",
                           error.what());
        // The caller sees a JsonError carrying the original text, never the JsonRpcException
        // itself.
        throw JsonError(MODULE_UNKNOWN, error.what(), __FILE__, __func__, __LINE__);
    }
}

void OrventoModuleClient::sendErrorMessage(ErrorCodes code, const std::string& text, unsigned id)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[OrventoModuleClient: sendErrorMessage]: sending Error Message");
    try {
        // The unsigned id is cast to int to build the JSON-RPC id.
        _protocol->sendErrorPacket(code, text, JsonRpcID(static_cast<int>(id)));
    } catch (const JsonRpcException& error) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_WARNING, "[OrventoModuleClient: sendErrorMessage] %s", error.what());
        throw JsonError(MODULE_UNKNOWN, error.what(), __FILE__, __func__, __LINE__);
    }
}

void OrventoModuleClient::parseErrorReply(const JsonMessage& message, ReplyMessage& reply)
{
    // error is set first and unconditionally. code is overwritten only when the error member is an
    // object with an int code, and message only when it has a string message; other shapes leave
    // the reply's existing values.
    reply.error = true;
    const Json::Value error = message.getError();
    if (error.isObject() && error["code"].isInt())
        reply.code = static_cast<ErrorCodes>(error["code"].asInt());
    if (error.isObject() && error["message"].isString())
        reply.message = error["message"].asString();
}
