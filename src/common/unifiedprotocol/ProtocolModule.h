#pragma once

#include <cstdint>

namespace unifiedprotocol
{

// The modules of the unified protocol. 8 has no module; 9 stands for any
// extension module, which is named by its own string.
enum ProtocolModule : std::int32_t {
    MODULE_PROTOCOL = 0,
    MODULE_BASE = 1,
    MODULE_AUTHENTICATION = 2,
    MODULE_COMPOSITOR = 3,
    MODULE_RESOURCE = 4,
    MODULE_POINTER = 5,
    MODULE_MODERATION = 6,
    MODULE_WHITEBOARD = 7,
    MODULE_UNKNOWN = 9,
};

} // namespace unifiedprotocol
