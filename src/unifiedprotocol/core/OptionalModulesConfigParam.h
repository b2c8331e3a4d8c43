#pragma once

#include "common/unifiedprotocol/ProtocolModule.h"

namespace unifiedprotocol
{

class Module;

// An optional module the engine created, as reported to the application.
struct OptionalModulesConfigParam
{
    ProtocolModule module;
    Module* object;
};

} // namespace unifiedprotocol
