#pragma once

#include "dlna/control/DMRCP_Soap.h"
#include "dlna/upnp/DMRCP_Device.h"
#include "dlna/upnp/DMRCP_Events.h"
#include "dlna/upnp/ILibChain.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ILibSSDPClient;
struct ILibWebClient;
struct ILibWebServer;
struct ILibLifeTime;
struct ILibWebClient_RequestToken;
struct ILibHTTPPacket;

// The media-renderer control point: finds MediaRenderer devices over SSDP,
// fetches and parses their descriptions and service descriptions, keeps one
// reference-counted record tree per device and reports every usable
// MediaRenderer device, and its departure. Runs on one chain; the discover
// and removal callbacks run on the chain thread.
struct DMRCP_ControlPoint : ILibChainObject
{
    void (*DiscoverSink)(DMRCP_Device* device) = nullptr;
    void (*RemoveSink)(DMRCP_Device* device, int code) = nullptr;
    ILibLifeTime* TimerMonitor = nullptr;
    ILibWebClient* HttpClient = nullptr;
    ILibSSDPClient* SsdpClient = nullptr;
    ILibWebServer* EventServer = nullptr;
    void* User = nullptr;
    // Guards every ReferenceCount and EventReferences.
    std::mutex RefLock;
    // Guards DeviceTable, PendingTable, LocationTable and AnnouncedNames.
    std::mutex TableLock;
    // UDN -> root-tree device record; none while the description is fetched.
    std::map<std::string, DMRCP_Device*> DeviceTable;
    std::map<std::string, ILibWebClient_RequestToken*> PendingTable;
    std::map<std::string, std::string> LocationTable;
    // Announced name -> the UDN its description gave, where they differ.
    std::map<std::string, std::string> AnnouncedNames;
    std::list<DMRCP_Device*> AddedDevices;
    ILibChain* Chain = nullptr;
    int RecheckFlag = 0;
    std::vector<uint32_t> Addresses;
    DMRCP_EventContext Events;
    void (*DiscoveryErrorHandler)(const char* udn, const char* location, int status) = nullptr;
};

extern DMRCP_ControlPoint* g_dmrcp_cp;

// Before the chain runs.
DMRCP_ControlPoint* DMRCP_CreateControlPoint(ILibChain* chain, void (*discover)(DMRCP_Device*),
                                             void (*removed)(DMRCP_Device*, int));
// Any thread: the local addresses are read again on the chain.
void DMRCP__CP_IPAddressListChanged(DMRCP_ControlPoint* cp);
// Any thread: forgets the devices (their records are dropped and reported
// removed) and searches again.
void DMRCP_SearchDevice(DMRCP_ControlPoint* cp);
// The same for one UDN.
void DMRCP_SearchDeviceWithUDN(DMRCP_ControlPoint* cp, const char* udn);
void DMRCP_SetUser(DMRCP_ControlPoint* cp, void* user);
void* DMRCP_GetUser(DMRCP_ControlPoint* cp);
void DMRCP_ControlPoint_AddDiscoveryErrorHandler(DMRCP_ControlPoint* cp,
                                                 void (*handler)(const char* udn, const char* location, int status));
void DMRCP_AddRef(DMRCP_Device* device);
void DMRCP_Release(DMRCP_Device* device);
DMRCP_Device* DMRCP_GetDeviceAtUDN(DMRCP_ControlPoint* cp, const char* udn);
// Whether the service belongs to a device reported and not yet removed.
bool DMRCP_IsAnnouncedService(DMRCP_Service* service);
// Drops the tree of the service's device as on its bye-bye (chain thread).
void DMRCP_DropServiceDevice(DMRCP_Service* service, int code);
// 1 unless a SERVER header names UPnP/1.x with x above 0.
int DMRCP_IsLegacyDevice(ILibHTTPPacket* header);
ILibHTTPPacket* DMRCP_BuildPacket(const char* ip, int port, const char* path, const char* method);
DMRCP_Device* DMRCP_Root(DMRCP_Device* device);

// A stack of pointers: one allocated cell per entry, the top first. An
// empty stack is a null head. Pop and Peek give none on an empty stack (a
// pushed null pointer reads the same); a null stack argument does nothing.
struct DMRCP_StackCell
{
    void* Data = nullptr;
    DMRCP_StackCell* Next = nullptr;
};
void DMRCP_Push(DMRCP_StackCell** stack, void* data);
void* DMRCP_Pop(DMRCP_StackCell** stack);
void* DMRCP_Peek(DMRCP_StackCell* const* stack);
void DMRCP_Flush(DMRCP_StackCell** stack);
