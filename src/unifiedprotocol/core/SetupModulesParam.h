#pragma once

#include "common/unifiedprotocol/ProtocolModule.h"
#include "unifiedprotocol/core/ExtensionModulesSetupParams.h"

#include <set>
#include <vector>

namespace unifiedprotocol
{

// The modules named in one "base.setupModules" request.
struct SetupModulesParam
{
    std::set<ProtocolModule> optionalModules;
    std::vector<ExtensionModulesSetupParams> extensionModules;
};

} // namespace unifiedprotocol
