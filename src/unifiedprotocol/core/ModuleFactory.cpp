/*
 * Maps a module kind, a role and a negotiated version to a new module object; only versions 1.0
 * and 1.1 with the client or server role produce one. The base module has one class for every such
 * case. The compositor has a separate class per role and version. Resource and pointer differ by
 * role only. Moderation and whiteboard exist only for 1.1.
 */
#include "unifiedprotocol/core/ModuleFactory.h"

#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/pointer/PointerModuleClient.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

namespace unifiedprotocol
{

Module* ModuleFactory::createModule(ProtocolModule kind, SupportedRoleTypes role, const Version& version,
                                    Platform* platform, Protocol* protocol)
{
    // Any major version other than 1 yields null, whatever the kind.
    if (version.major != 1)
        return nullptr;
    if ((version.minor != 0 && version.minor != 1) || (role != ROLE_CLIENT && role != ROLE_SERVER))
        return nullptr;
    // For example, Version(1,1) with ROLE_SERVER and MODULE_COMPOSITOR gives
    // CompositorModuleServerV1_1, while Version(1,0) with MODULE_WHITEBOARD gives null.
    const bool v11 = version.minor == 1;
    const bool client = role == ROLE_CLIENT;

    switch (kind) {
    case MODULE_BASE:
        return new BaseModule(platform, protocol);
    case MODULE_COMPOSITOR:
        if (client)
            return v11 ? new CompositorModuleClientV1_1(platform, protocol)
                       : new CompositorModuleClient(platform, protocol);
        return v11 ? new CompositorModuleServerV1_1(platform, protocol)
                   : new CompositorModuleServer(platform, protocol);
    case MODULE_RESOURCE:
        if (client)
            return new ResourceModuleClient(platform, protocol);
        return new ResourceModuleServer(platform, protocol);
    case MODULE_POINTER:
        if (client)
            return new PointerModuleClient(platform, protocol);
        return new PointerModuleServer(platform, protocol);
    case MODULE_MODERATION:
        if (!v11)
            return nullptr;
        if (client)
            return new ModerationModuleClient(platform, protocol);
        return new ModerationModuleServer(platform, protocol);
    case MODULE_WHITEBOARD:
        if (!v11)
            return nullptr;
        if (client)
            return new WhiteBoardModuleClient(platform, protocol);
        return new WhiteBoardModuleServer(platform, protocol);
    // Any other kind, including MODULE_UNKNOWN, yields null.
    default:
        return nullptr;
    }
}

} // namespace unifiedprotocol
