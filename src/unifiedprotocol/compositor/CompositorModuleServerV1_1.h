#pragma once

#include "unifiedprotocol/compositor/CompositorModuleServer.h"

namespace unifiedprotocol {

// Placeholder for the compositor module, server role, protocol version 1.1: built with the
// factory's constructor, it has no behaviour of its own yet.
class CompositorModuleServerV1_1 : public CompositorModuleServer, public CompositorVocabularyV1_1 {
public:
    CompositorModuleServerV1_1(Platform* platform, Protocol* protocol);
};

} // namespace unifiedprotocol
