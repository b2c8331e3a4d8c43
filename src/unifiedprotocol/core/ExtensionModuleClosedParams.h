#pragma once

#include "unifiedprotocol/core/SupportedRoleTypes.h"

#include <set>
#include <string>

namespace unifiedprotocol
{

// A closed extension module; compared by name alone.
struct ExtensionModuleClosedParams
{
    std::string name;
    std::set<SupportedRoleTypes> roles;

    bool operator==(const ExtensionModuleClosedParams& other) const { return name == other.name; }
    bool operator<(const ExtensionModuleClosedParams& other) const { return name < other.name; }
};

} // namespace unifiedprotocol
