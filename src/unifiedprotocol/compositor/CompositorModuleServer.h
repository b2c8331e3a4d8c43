#pragma once

#include "unifiedprotocol/compositor/CompositorVocabulary.h"
#include "unifiedprotocol/core/Module.h"

#include <map>
#include <set>
#include <string>

namespace unifiedprotocol {

// Placeholder for the compositor module, server role, protocol version 1.0: built with the
// factory's constructor, it sends nothing and drops what it receives.
class CompositorModuleServer : public Module, public CompositorVocabulary {
public:
    class CompositorModuleServerEventListener {
    public:
        virtual ~CompositorModuleServerEventListener() = default;
    };

    CompositorModuleServer(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(CompositorModuleServerEventListener* listener) { _eventListener = listener; }
    CompositorModuleServerEventListener* getEventListener() const { return _eventListener; }

    // Which pointers the pointer module attached to a shared source; a source
    // that still carries pointers cannot be withdrawn.
    void addPointerToSharedSource(const std::string& sharedSourceID, const std::string& pointerID);
    void deletePointerOfSharedSource(const std::string& pointerID);
    const std::set<std::string>* pointersOfSharedSource(const std::string& sharedSourceID) const;

private:
    CompositorModuleServerEventListener* _eventListener = nullptr;
    std::map<std::string, std::set<std::string>> _pointersBySharedSource;
    std::map<std::string, std::string> _sharedSourceOfPointer;
};

} // namespace unifiedprotocol
