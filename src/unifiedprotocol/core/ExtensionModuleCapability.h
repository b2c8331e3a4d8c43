#pragma once

#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <set>
#include <string>

namespace unifiedprotocol
{

// A product extension module, named by its method prefix.
struct ExtensionModuleCapability
{
    std::string name;
    std::set<SupportedRoleTypes> supportedRoleTypes;
    std::set<Version> versions;
};

} // namespace unifiedprotocol
