#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the resource module, server role: built with the
// factory's constructor, it sends nothing and drops what it receives.
class ResourceModuleServer : public Module {
public:
    class ResourceModuleServerEventListener {
    public:
        virtual ~ResourceModuleServerEventListener() = default;
    };

    ResourceModuleServer(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(ResourceModuleServerEventListener* listener) { _eventListener = listener; }
    ResourceModuleServerEventListener* getEventListener() const { return _eventListener; }

private:
    ResourceModuleServerEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
