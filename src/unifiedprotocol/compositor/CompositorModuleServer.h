#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the compositor module, server role, protocol version 1.0: built with the
// factory's constructor, it sends nothing and drops what it receives.
class CompositorModuleServer : public Module {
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

private:
    CompositorModuleServerEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
