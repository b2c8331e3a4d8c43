#pragma once

namespace Reflexon2
{

class BaseStationProperty;

// Called once per receiver found. The record lives only for the call: the
// callee copies what it keeps. Broadcast reports arrive on the discovery
// thread, Bonjour reports on the Avahi client's thread.
typedef void (*DiscoveryCallback)(const BaseStationProperty* receiver, void* context);

} // namespace Reflexon2
