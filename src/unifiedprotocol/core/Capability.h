/*
 * Plain data for what one end offers: its optional and extension modules plus two feature flags.
 * The lists default to empty and the flags to false.
 */
#pragma once

#include "unifiedprotocol/core/ExtensionModuleCapability.h"
#include "unifiedprotocol/core/OptionalModuleCapability.h"

#include <vector>

namespace unifiedprotocol
{

// What one end announces in "base.capsNotification".
struct Capability
{
    std::vector<OptionalModuleCapability> optionalModules;
    std::vector<ExtensionModuleCapability> extensionModules;
    bool canShowMessages = false;
    bool canResumeSession = false;
};

} // namespace unifiedprotocol
