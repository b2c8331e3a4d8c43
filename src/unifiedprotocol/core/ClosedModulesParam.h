#pragma once

#include "unifiedprotocol/core/ExtensionModuleClosedParams.h"
#include "unifiedprotocol/core/OptionalModuleClosedParams.h"

#include <set>

namespace unifiedprotocol
{

// The modules named in one "base.closedModulesNotification".
struct ClosedModulesParam
{
    std::set<OptionalModuleClosedParams> optionalModules;
    std::set<ExtensionModuleClosedParams> extensionModules;
};

} // namespace unifiedprotocol
