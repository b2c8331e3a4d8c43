// The legacy client's ports are fixed (389, 515, 8080, ...), so a service or
// another build's test run on this machine holding one of them on any address
// would make the fake receivers fail to bind. Without a namespace of its own
// the tests fall back to free addresses.
#include "support/NetworkIsolation.h"

namespace
{
const bool g_isolated = isolateTestNetwork();
} // namespace
