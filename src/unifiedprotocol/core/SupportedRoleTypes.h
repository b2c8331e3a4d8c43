#pragma once

#include <cstdint>

namespace unifiedprotocol
{

// The role in which an end runs a module.
enum SupportedRoleTypes : std::int32_t {
    ROLE_CLIENT = 0,
    ROLE_SERVER = 1,
};

} // namespace unifiedprotocol
