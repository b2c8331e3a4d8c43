#include "support/NetworkIsolation.h"

// The media server takes the renderer's fixed port: every test program runs
// in a network namespace of its own.
namespace
{
const bool g_isolated = isolateTestNetwork();
}
