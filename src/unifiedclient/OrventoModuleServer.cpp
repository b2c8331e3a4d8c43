/*
 * Implements the receiver side of the orvento module. It accepts only the client-notification
 * method, reads its four button fields into a record and passes it to the listener. It also sends
 * the base-unit notification, built from a record. Unlike the client, sending needs no listener
 * and does not catch protocol exceptions.
 */
#include "unifiedclient/OrventoModuleServer.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/Protocol.h"

using namespace unifiedprotocol;

OrventoModuleServer::OrventoModuleServer(Platform* platform, Protocol* protocol, Version version)
    : ExtensionModule(platform, protocol, version)
{
}

void OrventoModuleServer::handleResponse(std::string, JsonMessage&, void*)
{
}

void OrventoModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void OrventoModuleServer::handleMessage(JsonMessage& message, char*, unsigned)
{
    // Requests, responses and other notification methods return silently.
    if (message.getMessageType() != JSONRPC_NOTIFICATION ||
        message.getMethod() != OrventoModule::CLIENTNOTIFICATION_METHOD)
        return;
    const Json::Value params = message.getParams();
    // Missing or non-string members, or non-object params, read as empty. Because params is const,
    // indexing a missing key yields a null value instead of inserting one.
    auto member = [&params](const std::string& name) {
        return params.isObject() && params[name].isString() ? params[name].asString() : std::string();
    };
    ClientNotificationParams record;
    record.buttonSerialNumber = member(OrventoModule::BUTTONSERIALNUMBER_PARAM);
    record.buttonMACAddress = member(OrventoModule::BUTTONMACADDRESS_PARAM);
    record.buttonFirmwareVersion = member(OrventoModule::BUTTONFIRMWAREVERSION_PARAM);
    record.buttonModel = member(OrventoModule::BUTTONMODEL_PARAM);
    // Without a listener, the record is dropped and an error is logged.
    if (_listener)
        _listener->clientNotificationEvent(record);
    else if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR,
                       "[OrventoModuleServer::handleButtonNotification]: _eventListener not set");
}

void OrventoModuleServer::sendBaseUnitNotification(const BaseUnitNotificationParams& params)
{
    JsonMessage message;
    message.setMessageType(JSONRPC_NOTIFICATION);
    message.setMethod(OrventoModule::BASEUNITNOTIFICATION_METHOD);
    Json::Value body(Json::objectValue);
    body[OrventoModule::BASEUNITVERSION_PARAM] = params.baseUnitVersion;
    body[OrventoModule::CLIENTVERSION_PARAM] = params.clientVersion;
    body[OrventoModule::BUTTONFIRMWAREVERSION_PARAM] = params.buttonFirmwareVersion;
    body[OrventoModule::ROOMNAME_PARAM] = params.roomName;
    message.setParams(body);
    // Any exception from the protocol propagates to the caller unchanged.
    _protocol->sendResponseMessage(message, nullptr, 0);
}
