#include "unifiedprotocol/compositor/CompositorModuleServer.h"

#include "unifiedprotocol/core/Platform.h"

namespace unifiedprotocol {

CompositorModuleServer::CompositorModuleServer(Platform* platform, Protocol* protocol) : Module(platform, protocol) {}

void CompositorModuleServer::handleResponse(std::string method, JsonMessage&, void*)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleServer::handleResponse] dropped reply to %s", method.c_str());
}

void CompositorModuleServer::handleMessage(JsonMessage& message)
{
    handleMessage(message, nullptr, 0);
}

void CompositorModuleServer::handleMessage(JsonMessage&, char*, unsigned)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_DEBUG, "[CompositorModuleServer::handleMessage] message dropped");
}

void CompositorModuleServer::addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID)
{
    if (sharedSourceID.empty() || pointerID.empty())
        return;
    _pointersBySharedSource[sharedSourceID].insert(pointerID);
    _sharedSourceOfPointer[pointerID] = sharedSourceID;
}

void CompositorModuleServer::deletePointerOfSharedSource(const std::string& pointerID)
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

const std::set<std::string>* CompositorModuleServer::pointersOfSharedSource(const std::string& sharedSourceID) const
{
    const auto pointers = _pointersBySharedSource.find(sharedSourceID);
    return pointers == _pointersBySharedSource.end() ? nullptr : &pointers->second;
}

} // namespace unifiedprotocol
