// The mirroring tests bind fixed loopback addresses on the receiver's fixed
// port, and several builds of the tree may run them at once on one machine.
#include "support/NetworkIsolation.h"

namespace
{
const bool g_isolated = isolateTestNetwork();
} // namespace
