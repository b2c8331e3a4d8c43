#include "unifiedprotocol/compositor/CompositorModuleClient.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

CompositorModuleClient::CompositorModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void CompositorModuleClient::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleClient::handleResponse] dropped reply to %s", method.c_str());
}

void CompositorModuleClient::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void CompositorModuleClient::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleClient::handleMessage] message dropped");
}

bool CompositorModuleClient::doesSharedSourceIDExist(const std::string& sharedSourceID)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleClient::doesSharedSourceIDExist]: <<%s>> does not exist",
                       sharedSourceID.c_str());
    return false;
}

void CompositorModuleClient::addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID)
{
    if (sharedSourceID.empty() || pointerID.empty())
        return;
    _pointersBySharedSource[sharedSourceID].insert(pointerID);
    _sharedSourceOfPointer[pointerID] = sharedSourceID;
}

void CompositorModuleClient::deletePointerOfSharedSource(const std::string& pointerID)
{
    if (pointerID.empty())
        return;
    const auto owner = _sharedSourceOfPointer.find(pointerID);
    const std::string sharedSourceID = owner == _sharedSourceOfPointer.end() ? std::string() : owner->second;
    const auto pointers = _pointersBySharedSource.find(sharedSourceID);
    if (pointers != _pointersBySharedSource.end()) {
        pointers->second.erase(pointerID);
        if (pointers->second.empty())
            _pointersBySharedSource.erase(pointers);
    }
    if (owner != _sharedSourceOfPointer.end())
        _sharedSourceOfPointer.erase(owner);
}

const std::set<std::string>* CompositorModuleClient::pointersOfSharedSource(const std::string& sharedSourceID) const
{
    const auto pointers = _pointersBySharedSource.find(sharedSourceID);
    return pointers == _pointersBySharedSource.end() ? nullptr : &pointers->second;
}

} // namespace unifiedprotocol
