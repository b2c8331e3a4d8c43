#pragma once

#include "common/unifiedprotocol/ProtocolModule.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <set>

namespace unifiedprotocol
{

// An optional module and the roles in which one end can run it; its version
// is the negotiated protocol version.
struct OptionalModuleCapability
{
    ProtocolModule module = MODULE_UNKNOWN;
    std::set<SupportedRoleTypes> supportedRoleTypes;
};

} // namespace unifiedprotocol
