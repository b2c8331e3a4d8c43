#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the whiteboard module, server role (version 1.1): built with the
// factory's constructor, it sends nothing and drops what it receives.
class WhiteBoardModuleServer : public Module {
public:
    class WhiteBoardModuleServerEventListener {
    public:
        virtual ~WhiteBoardModuleServerEventListener() = default;
    };

    WhiteBoardModuleServer(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(WhiteBoardModuleServerEventListener* listener) { _eventListener = listener; }
    WhiteBoardModuleServerEventListener* getEventListener() const { return _eventListener; }

private:
    WhiteBoardModuleServerEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
