#pragma once

#include "unifiedprotocol/compositor/CompositorModuleClient.h"

namespace unifiedprotocol {

// Placeholder for the compositor module, client role, protocol version 1.1: built with the
// factory's constructor, it has no behaviour of its own yet.
class CompositorModuleClientV1_1 : public CompositorModuleClient {
public:
    CompositorModuleClientV1_1(Platform* platform, Protocol* protocol);
};

} // namespace unifiedprotocol
