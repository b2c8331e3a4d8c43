#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the pointer module, server role: built with the
// factory's constructor, it sends nothing and drops what it receives.
class PointerModuleServer : public Module {
public:
    class PointerModuleServerEventListener {
    public:
        virtual ~PointerModuleServerEventListener() = default;
    };

    PointerModuleServer(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(PointerModuleServerEventListener* listener) { _eventListener = listener; }
    PointerModuleServerEventListener* getEventListener() const { return _eventListener; }

private:
    PointerModuleServerEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
