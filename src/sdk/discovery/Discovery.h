#pragma once

#include "sdk/discovery/DiscoveryCallback.h"

namespace Reflexon2
{

// Starts receiver discovery: the broadcast discovery (5 s) and Bonjour
// browsing of both service types (until StopDiscovery). Returns 0, or the
// broadcast discovery's negative code (-999 while one runs; browsing is then
// left as it is). Each source reports to the callback on its own thread.
int StartDiscovery(DiscoveryCallback callback, void* context);
// Stops all three sources and waits for their threads. Must not be called
// from the callback.
void StopDiscovery();

} // namespace Reflexon2
