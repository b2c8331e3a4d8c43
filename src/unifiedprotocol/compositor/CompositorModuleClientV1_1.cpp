#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"

namespace unifiedprotocol {

CompositorModuleClientV1_1::CompositorModuleClientV1_1(Platform* platform, Protocol* protocol) : CompositorModuleClient(platform, protocol) {}

} // namespace unifiedprotocol
