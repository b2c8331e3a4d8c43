#pragma once

#include "unifiedprotocol/core/Module.h"

#include <map>
#include <set>
#include <string>

namespace unifiedprotocol {

// Placeholder for the compositor module, client role, protocol version 1.0: built with the
// factory's constructor, it sends nothing and drops what it receives.
class CompositorModuleClient : public Module {
public:
    class CompositorModuleClientEventListener {
    public:
        virtual ~CompositorModuleClientEventListener() = default;
    };

    CompositorModuleClient(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(CompositorModuleClientEventListener* listener) { _eventListener = listener; }
    CompositorModuleClientEventListener* getEventListener() const { return _eventListener; }

    // Shared sources this sender role knows of; none until sharing is built.
    bool doesSharedSourceIDExist(const std::string& sharedSourceID);

    // Which pointers the pointer module attached to a shared source; a source
    // that still carries pointers cannot be withdrawn.
    void addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID);
    void deletePointerOfSharedSource(const std::string& pointerID);
    const std::set<std::string>* pointersOfSharedSource(const std::string& sharedSourceID) const;

private:
    CompositorModuleClientEventListener* _eventListener = nullptr;
    std::map<std::string, std::set<std::string>> _pointersBySharedSource;
    std::map<std::string, std::string> _sharedSourceOfPointer;
};

} // namespace unifiedprotocol
