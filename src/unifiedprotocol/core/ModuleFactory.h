#pragma once

#include "common/unifiedprotocol/ProtocolModule.h"
#include "unifiedprotocol/core/SupportedRoleTypes.h"

namespace unifiedprotocol
{

class Module;
class Platform;
class Protocol;
struct Version;

// Chooses the module class for a kind, a role and a negotiated version.
class ModuleFactory
{
public:
    // A new module the caller owns, or null when the combination has none.
    static Module* createModule(ProtocolModule kind, SupportedRoleTypes role, const Version& version,
                                Platform* platform, Protocol* protocol);
};

} // namespace unifiedprotocol
