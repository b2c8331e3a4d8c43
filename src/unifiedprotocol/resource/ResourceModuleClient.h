#pragma once

#include "unifiedprotocol/core/Module.h"

#include <string>

namespace unifiedprotocol {

// Placeholder for the resource module, client role: built with the
// factory's constructor, it sends nothing and drops what it receives.
class ResourceModuleClient : public Module {
public:
    class ResourceModuleClientEventListener {
    public:
        virtual ~ResourceModuleClientEventListener() = default;
    };

    ResourceModuleClient(Platform* platform, Protocol* protocol);

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(ResourceModuleClientEventListener* listener) { _eventListener = listener; }
    ResourceModuleClientEventListener* getEventListener() const { return _eventListener; }

    // True once a resource was added completely; none can be added yet.
    bool doesResourceIDExist(const std::string& resourceID);

private:
    ResourceModuleClientEventListener* _eventListener = nullptr;
};

} // namespace unifiedprotocol
