/*
 * Keys a closed optional module by its ProtocolModule alone. A std::set of these therefore holds
 * at most one entry per module, whatever roles the entries list.
 */
#pragma once

#include "common/unifiedprotocol/ProtocolModule.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <set>

namespace unifiedprotocol
{

// A closed optional module; compared by module alone.
struct OptionalModuleClosedParams
{
    ProtocolModule module = MODULE_UNKNOWN;
    std::set<SupportedRoleTypes> roles;

    bool operator==(const OptionalModuleClosedParams& other) const { return module == other.module; }
    bool operator<(const OptionalModuleClosedParams& other) const { return module < other.module; }
};

} // namespace unifiedprotocol
