#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the moderation module, server role (version 1.1): built with the
// factory's constructor, it sends nothing and drops what it receives.
class ModerationModuleServer : public Module {
public:
    class ModerationModuleServerEventListener {
    public:
        virtual ~ModerationModuleServerEventListener() = default;
    };

    ModerationModuleServer(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(ModerationModuleServerEventListener* listener) { _eventListener = listener; }
    ModerationModuleServerEventListener* getEventListener() const { return _eventListener; }

private:
    ModerationModuleServerEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
