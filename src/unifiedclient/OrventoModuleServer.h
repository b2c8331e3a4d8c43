/*
 * Declares the listener for client notifications and the receiver-side module. The listener
 * pointer is raw and unowned, and a client notification that arrives before it is set is logged
 * and dropped.
 */
#pragma once

#include "unifiedclient/OrventoModule.h"
#include "unifiedprotocol/core/ExtensionModule.h"

class OrventoServerEventListener
{
public:
    virtual void clientNotificationEvent(const ClientNotificationParams& params) = 0;

protected:
    // Protected and non-virtual, so a listener cannot be deleted through this interface.
    ~OrventoServerEventListener() = default;
};

// The receiver's side of the product module: sends the base-unit
// notification. The sender never creates it; test receivers do.
class OrventoModuleServer : public unifiedprotocol::ExtensionModule
{
public:
    OrventoModuleServer(unifiedprotocol::Platform* platform, unifiedprotocol::Protocol* protocol,
                        unifiedprotocol::Version version);

    void handleResponse(std::string method, unifiedprotocol::JsonMessage& reply, void* context) override;
    void handleMessage(unifiedprotocol::JsonMessage& message) override;
    void handleMessage(unifiedprotocol::JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(OrventoServerEventListener* listener) { _listener = listener; }
    void sendBaseUnitNotification(const BaseUnitNotificationParams& params);

private:
    OrventoServerEventListener* _listener = nullptr;
};
