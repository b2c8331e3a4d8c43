#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"

namespace unifiedprotocol {

CompositorModuleServerV1_1::CompositorModuleServerV1_1(Platform* platform, Protocol* protocol) : CompositorModuleServer(platform, protocol) {}

} // namespace unifiedprotocol
