#pragma once

#include "unifiedclient/OrventoModuleClient.h"

namespace unifiedprotocol
{

class Platform;

// Keeps the receiver's base-unit notification and tells the facade that the
// product module is ready. Owns its module client.
class OrventoModuleHandler : public OrventoClientEventListener
{
public:
    class Delegate
    {
    public:
        virtual void onOrventoModuleReady() = 0;

    protected:
        ~Delegate() = default;
    };

    OrventoModuleHandler(Platform* platform, OrventoModuleClient* client);
    virtual ~OrventoModuleHandler();

    void baseUnitNotificationEvent(const BaseUnitNotificationParams& params) override;
    void setDelegate(Delegate* delegate) { _delegate = delegate; }
    const BaseUnitNotificationParams& getBaseUnitNotificationParams() const { return _params; }
    bool isOrventoModuleReady() const { return _ready; }

private:
    Delegate* _delegate = nullptr;
    [[maybe_unused]] Platform* _platform;
    OrventoModuleClient* _client;
    BaseUnitNotificationParams _params;
    bool _ready = false;
};

} // namespace unifiedprotocol
