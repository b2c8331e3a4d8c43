#pragma once

#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/core/Module.h"

namespace unifiedprotocol
{

class JsonRpcID;

// Base of product extension modules. The application creates and owns them and
// registers them with the engine under their method prefix.
class ExtensionModule : public Module
{
public:
    ExtensionModule(Platform* platform, Protocol* protocol, Version version)
        : Module(platform, protocol), version(version)
    {
    }
    ExtensionModule() = default;

    JsonRpcID sendRequestMessage(JsonMessage& message, Module* module, void* context, char* binary, unsigned length);
    void sendResponseMessage(JsonMessage& message, char* binary, unsigned length);

    // The extension's own version, independent of the protocol version.
    Version version;
};

} // namespace unifiedprotocol
