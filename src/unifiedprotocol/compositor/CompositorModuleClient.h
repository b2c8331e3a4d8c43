#pragma once

#include "unifiedprotocol/core/Module.h"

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

private:
    CompositorModuleClientEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
