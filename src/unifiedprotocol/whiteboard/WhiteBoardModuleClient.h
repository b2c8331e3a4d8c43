#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the whiteboard module, client role (version 1.1): built with the
// factory's constructor, it sends nothing and drops what it receives.
class WhiteBoardModuleClient : public Module {
public:
    class WhiteBoardModuleClientEventListener {
    public:
        virtual ~WhiteBoardModuleClientEventListener() = default;
    };

    WhiteBoardModuleClient(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(WhiteBoardModuleClientEventListener* listener) { _eventListener = listener; }
    WhiteBoardModuleClientEventListener* getEventListener() const { return _eventListener; }

private:
    WhiteBoardModuleClientEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
