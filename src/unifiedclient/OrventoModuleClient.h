/*
 * Declares the listener interface for base-unit notifications and the sender-side module class.
 * The module holds a raw, unowned listener pointer set through setEventListener. It must be set
 * before sendClientNotification, which throws without it, and before a base-unit notification
 * arrives, which is otherwise dropped.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedclient/OrventoModule.h"
#include "unifiedprotocol/core/ExtensionModule.h"

class OrventoClientEventListener
{
public:
    virtual void baseUnitNotificationEvent(const BaseUnitNotificationParams& params) = 0;

protected:
    // Protected and non-virtual, so a listener cannot be deleted through this interface.
    ~OrventoClientEventListener() = default;
};

// The sender's side of the product module: receives the base-unit
// notification.
class OrventoModuleClient : public unifiedprotocol::ExtensionModule
{
public:
    OrventoModuleClient(unifiedprotocol::Platform* platform, unifiedprotocol::Protocol* protocol,
                        unifiedprotocol::Version version);
    ~OrventoModuleClient() override;

    void handleResponse(std::string method, unifiedprotocol::JsonMessage& reply, void* context) override;
    void handleMessage(unifiedprotocol::JsonMessage& message) override;
    void handleMessage(unifiedprotocol::JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(OrventoClientEventListener* listener) { _listener = listener; }
    void sendClientNotification(const ClientNotificationParams& params);
    void sendErrorMessage(unifiedprotocol::ErrorCodes code, const std::string& text, unsigned id);
    void parseErrorReply(const unifiedprotocol::JsonMessage& message, unifiedprotocol::ReplyMessage& reply);

private:
    void handleNotification(unifiedprotocol::JsonMessage& message);
    void handleBaseUnitNotification(unifiedprotocol::JsonMessage& message);

    OrventoClientEventListener* _listener = nullptr;
};
