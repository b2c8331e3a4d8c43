/*
 * Registers as the client's listener and owns the client, deleting it on destruction. The
 * base-unit event stores the record and sets the ready flag before telling the delegate, so the
 * delegate can read both.
 */
#include "unifiedclient/OrventoModuleHandler.h"

namespace unifiedprotocol
{

OrventoModuleHandler::OrventoModuleHandler(Platform* platform, OrventoModuleClient* client)
    : _platform(platform), _client(client)
{
    if (_client)
        _client->setEventListener(this);
}

OrventoModuleHandler::~OrventoModuleHandler()
{
    if (_client) {
        _client->setEventListener(nullptr);
        delete _client;
    }
}

void OrventoModuleHandler::baseUnitNotificationEvent(const BaseUnitNotificationParams& params)
{
    _ready = true;
    _params = params;
    if (_delegate)
        _delegate->onOrventoModuleReady();
}

} // namespace unifiedprotocol
