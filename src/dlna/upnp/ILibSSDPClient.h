#pragma once

// SSDP client: multicasts M-SEARCH for one search target every 8 seconds,
// hears the unicast answers and the NOTIFY announcements, and reports each
// live or departing device with its unique device name, description address
// and announcement lifetime. Runs on the chain thread.

#include "dlna/upnp/ILibChain.h"

#include <cstdint>
#include <string>

struct ILibSSDPClient;

constexpr int ILibSSDP_SearchIntervalMs = 8000;
constexpr int ILibSSDP_MessageKind = 2;

// udn and location are valid during the call only; location is none for a departure without one.
using ILibSSDP_OnResult = void (*)(ILibSSDPClient* client, const char* udn, int alive, const char* location, int maxAge,
                                   int messageKind, void* user);

ILibSSDPClient* ILibCreateSSDPClientModule(ILibChain* chain, const char* DeviceURN, int DeviceURNLength,
                                           ILibSSDP_OnResult OnResult, void* user);
void ILibSSDPDeviceSearch(ILibSSDPClient* client);
void ILibSSDP_IPAddressListChanged(ILibSSDPClient* client);

// What one datagram says about a device, when it is to be reported.
struct ILibSSDPResult
{
    std::string Udn;
    int Alive = 0; // -1 alive, 0 gone
    bool HasLocation = false;
    std::string Location;
    int MaxAge = 0;
};

// Reads one datagram from `sender` (network byte order) against the search
// target; true when it is to be reported. The buffer is not changed.
bool ILibSSDP_ParseDatagram(const char* searchTarget, int searchTargetLength, const char* buffer, int length,
                            uint32_t sender, ILibSSDPResult* result);

// The stack's formatted log output: handed to `logdump` when one is installed.
using ILibLogDump = void (*)(const char* text, int length);
extern ILibLogDump logdump;
void Log2Socket(const char* format, ...) __attribute__((format(printf, 1, 2)));
