#pragma once

#include "common/unifiedprotocol/Version.h"

#include <string>

namespace unifiedprotocol
{

class ExtensionModule;

// An extension module to set up; the application owns the module object.
struct ExtensionModulesSetupParams
{
    std::string name;
    Version version;
    ExtensionModule* module = nullptr;
};

} // namespace unifiedprotocol
