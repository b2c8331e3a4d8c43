#pragma once

#include "sdk/discovery/DiscoveryCallback.h"

namespace Reflexon2
{

// Finds first-generation receivers: one discovery thread probes every local
// IPv4 broadcast address with "PLPS" from the UDP ports 1047, 1048 and 1049 in
// turn and reports each receiver that answers with its 128-byte "KSPP"
// announcement once per discovery; a watchdog thread ends the discovery after
// its run time (5 s). One discovery at a time in the whole process.
//
// Start and Stop are called from one thread (or serialised by the caller).
// The callback runs on the discovery thread and must not call Stop.
class BroadcastDiscovery
{
public:
    static constexpr int kAlreadyRunning = -999;
    static constexpr unsigned short kFirstPort = 1047;
    static constexpr unsigned short kLastPort = 1049;

    // 0, or kAlreadyRunning while a discovery thread exists (nothing changes).
    static int Start(DiscoveryCallback callback, void* context);
    // Stops the watchdog and the discovery and waits for both; no callback
    // follows its return. Safe when nothing runs. The application calls it at
    // shutdown: the threads are never left to the process's exit.
    static void Stop();
    // True while a discovery thread exists (until the watchdog or Stop has
    // waited for it).
    static bool IsRunning();

    // Body of the discovery thread: returns when asked to stop, when polling
    // fails, or at once when no port could be bound.
    static void DiscoveryFunc(DiscoveryCallback callback, void* context);
    // Body of the watchdog thread.
    static void DiscoveryWatchdog();
};

} // namespace Reflexon2
