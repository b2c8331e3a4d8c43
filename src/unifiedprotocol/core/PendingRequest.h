#pragma once

#include <string>

namespace unifiedprotocol
{

class Module;

// A request that waits for its reply. module is null for the engine's own
// "protocol.connect".
struct PendingRequest
{
    Module* module = nullptr;
    std::string method;
    void* context = nullptr;
};

} // namespace unifiedprotocol
