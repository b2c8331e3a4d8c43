#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the moderation module, client role (version 1.1): built with the
// factory's constructor, it sends nothing and drops what it receives.
class ModerationModuleClient : public Module {
public:
    class ModerationModuleClientEventListener {
    public:
        virtual ~ModerationModuleClientEventListener() = default;
    };

    ModerationModuleClient(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(ModerationModuleClientEventListener* listener) { _eventListener = listener; }
    ModerationModuleClientEventListener* getEventListener() const { return _eventListener; }

private:
    ModerationModuleClientEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
