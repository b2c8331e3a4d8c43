#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the pointer module, client role: built with the
// factory's constructor, it sends nothing and drops what it receives.
class PointerModuleClient : public Module {
public:
    class PointerModuleClientEventListener {
    public:
        virtual ~PointerModuleClientEventListener() = default;
    };

    PointerModuleClient(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(PointerModuleClientEventListener* listener) { _eventListener = listener; }
    PointerModuleClientEventListener* getEventListener() const { return _eventListener; }

private:
    PointerModuleClientEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
