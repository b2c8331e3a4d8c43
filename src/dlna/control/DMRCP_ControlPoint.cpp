/*
 * Discovers MediaRenderer devices over SSDP and builds one reference-counted record tree for each.
 * An alive announcement of an unknown device leaves a null placeholder in DeviceTable and fetches
 * the description; Description_Sink parses it and FetchScpds fetches every service description.
 * When the last SCPD_Sink reply arrives, FinishProcessingDevice reports each device and arms an
 * expiry timer. A bye-bye, an expiry, an interface change, a new search or the chain's stop all
 * end in DropTree or StopCP, which report the removal and release the references. Timer callbacks
 * reach the control point only through g_dmrcp_cp.
 */
#include "dlna/control/DMRCP_ControlPoint.h"

#include "dlna/upnp/ILibAsyncSocket.h"
#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibHTTPPacket.h"
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibSSDPClient.h"
#include "dlna/upnp/ILibWebClient.h"
#include "dlna/upnp/ILibWebServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <strings.h>

// Set by DMRCP_CreateControlPoint and cleared by StopCP. ExpiredDevice, InterfaceChanged and
// DMRCP_AddRef get only a device, so they find the control point through it.
DMRCP_ControlPoint* g_dmrcp_cp = nullptr;

namespace
{

// The search target given to the SSDP client, so only announcements of this device type reach
// SSDP_Sink.
const char kMediaRenderer[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
// A new location within this many seconds of the last accepted
// announcement is ignored; after it the device moves once this delay has
// passed without an announcement on the old location.
constexpr int64_t kLocationSettleSeconds = 10;
// Example: a known device announced at a new location 11 s after its last accepted announcement
// gets this timer in place of its expiry timer. An announcement on the old location within these 7
// s removes the root's timer and re-arms the expiry, so the move never happens.
constexpr int kLocationChangeMs = 7000;
// The pool size handed to ILibCreateWebClient.
constexpr int kHttpSockets = 24;
// The session limit of the event web server.
constexpr int kEventSessions = 5;

// The description request's user data, deleted by Description_Sink once the request is done, or by
// SSDP_Sink if the request is refused. UDN is the announced name, which may differ from the
// description's UDN. MaxAge becomes the tree's cache time.
struct DescriptionFetch
{
    int MaxAge = 0;
    std::string Location;
    std::string UDN;
};

// One per service description request, deleted on its first done callback.
struct ScpdFetch
{
    DMRCP_ControlPoint* cp;
    DMRCP_Service* service;
};

// Declared ahead because ExpiredDevice and InterfaceChanged feed bye-byes and announcements back
// through it.
void SSDP_Sink(ILibSSDPClient*, const char* udn, int alive, const char* location, int maxAge, int, void* user);

bool ParseTarget(const char* url, sockaddr_in& destination, std::string& ip, std::string& path, int& port)
{
    char* host = nullptr;
    char* p = nullptr;
    unsigned short portNumber = 0;
    ILibParseUri(url, &host, &portNumber, &p);
    ip = host ? host : "";
    path = p ? p : "";
    port = portNumber;
    free(host);
    free(p);
    destination = sockaddr_in{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(portNumber);
    // Only IPv4 addresses: a name would need a lookup, and nothing is sent
    // to a destination that is not one.
    return portNumber != 0 && inet_pton(AF_INET, ip.c_str(), &destination.sin_addr) == 1;
}

// Sibling list order, each device followed by its embedded devices (pre-order).
void ForEachDevice(DMRCP_Device* device, const std::function<void(DMRCP_Device*)>& fn)
{
    for (DMRCP_Device* d = device; d; d = d->Next) {
        fn(d);
        ForEachDevice(d->EmbeddedDevices, fn);
    }
}

// Pre-order over one device and everything below it.
void ForTree(DMRCP_Device* device, const std::function<void(DMRCP_Device*)>& fn)
{
    fn(device);
    ForEachDevice(device->EmbeddedDevices, fn);
}

// The table's entry for an announced name: under it, or under the UDN its
// description gave. TableLock held.
std::map<std::string, DMRCP_Device*>::iterator FindAnnounced(DMRCP_ControlPoint* cp, const std::string& udn)
{
    auto it = cp->DeviceTable.find(udn);
    if (it != cp->DeviceTable.end())
        return it;
    auto name = cp->AnnouncedNames.find(udn);
    return name == cp->AnnouncedNames.end() ? cp->DeviceTable.end() : cp->DeviceTable.find(name->second);
}

// Recursive over the embedded devices. It removes timers, deletes the HTTP requests queued to each
// service's control host, reports each announced device removed and releases the reference taken
// when it was announced. Finally it erases the table entries.
void ProcessDeviceRemoval(DMRCP_ControlPoint* cp, DMRCP_Device* device, int code)
{
    ILibLifeTime_Remove(cp->TimerMonitor, device->Parent ? device->Parent : device);
    for (DMRCP_Device* child = device->EmbeddedDevices; child; child = child->Next)
        ProcessDeviceRemoval(cp, child, code);
    for (DMRCP_Service* s = device->Services; s; s = s->Next) {
        sockaddr_in destination;
        std::string ip, path;
        int port = 0;
        if (s->ControlURL)
            ParseTarget(s->ControlURL, destination, ip, path, port);
        if (!ip.empty())
            ILibWebClient_DeleteRequests(cp->HttpClient, ip.c_str(), port);
        ILibLifeTime_Remove(cp->TimerMonitor, s);
    }
    // Announced makes the report and release happen once, though bye-bye, expiry, search and
    // address changes can all reach here.
    if (device->Announced) {
        device->Announced = 0;
        cp->AddedDevices.remove(device);
        if (cp->RemoveSink)
            cp->RemoveSink(device, code);
        DMRCP_Release(device);
    }
    // Taken only after RemoveSink has run, so the callback runs without TableLock. An entry goes
    // only while it still points at this record, so a newer record under the same UDN stays.
    // Aliases naming this UDN are removed too.
    std::lock_guard<std::mutex> guard(cp->TableLock);
    if (device->UDN) {
        auto it = cp->DeviceTable.find(device->UDN);
        if (it != cp->DeviceTable.end() && it->second == device)
            cp->DeviceTable.erase(it);
        for (auto name = cp->AnnouncedNames.begin(); name != cp->AnnouncedNames.end();)
            name = name->second == device->UDN ? cp->AnnouncedNames.erase(name) : std::next(name);
    }
    if (device->LocationURL)
        cp->LocationTable.erase(device->LocationURL);
}

// Releases the event references and the tree's base reference only after the removal reports, so
// the record outlives RemoveSink. Example: count 4 (base 1, two announced devices, one event
// reference). Removal releases 2, leaving 2; the loop leaves 1; the last call destroys the tree.
// Extra AddRefs held elsewhere keep the tree alive past this.
void DropTree(DMRCP_ControlPoint* cp, DMRCP_Device* root, int code)
{
    int eventReferences;
    {
        std::lock_guard<std::mutex> guard(cp->RefLock);
        eventReferences = root->EventReferences;
        root->EventReferences = 0;
    }
    ProcessDeviceRemoval(cp, root, code);
    for (int i = 0; i < eventReferences; ++i)
        DMRCP_Release(root);
    DMRCP_Release(root);
}

// The timer armed for the cache time fired without a renewal. The device goes as on a bye-bye. The
// UDN is copied first because the drop destroys the record it belongs to.
void ExpiredDevice(void* data)
{
    DMRCP_Device* root = static_cast<DMRCP_Device*>(data);
    if (g_dmrcp_cp && root->UDN)
        SSDP_Sink(nullptr, std::string(root->UDN).c_str(), 0, nullptr, 0, 2, g_dmrcp_cp);
}

// Moves the device to its pending location as a bye-bye followed by a fresh announcement, which
// fetches the description again there. The UDN, location and cache time are copied first because
// the bye-bye may destroy root.
void InterfaceChanged(void* data)
{
    DMRCP_Device* root = static_cast<DMRCP_Device*>(data);
    DMRCP_ControlPoint* cp = g_dmrcp_cp;
    if (!cp || !root->UDN || !root->PendingLocation)
        return;
    std::string udn = root->UDN;
    std::string location = root->PendingLocation;
    int maxAge = root->CacheTime;
    free(root->PendingLocation);
    root->PendingLocation = nullptr;
    SSDP_Sink(nullptr, udn.c_str(), 0, nullptr, 0, 2, cp);
    SSDP_Sink(nullptr, udn.c_str(), 1, location.c_str(), maxAge, 2, cp);
}

// Runs once all service descriptions are parsed. The base reference of 1 is the one DropTree and
// StopCP release last. Each reported device adds one more reference and enters AddedDevices. The
// expiry timer is in milliseconds: a cache time of 1800 s arms 1,800,000 ms.
void FinishProcessingDevice(DMRCP_ControlPoint* cp, DMRCP_Device* root)
{
    {
        std::lock_guard<std::mutex> guard(cp->RefLock);
        root->ReferenceCount = 1;
    }
    for (int i = 0;; ++i) {
        DMRCP_Device* device = DMRCP_GetDevice1(root, i);
        if (!device)
            break;
        device->Announced = 1;
        DMRCP_AddRef(device);
        cp->AddedDevices.push_back(device);
        if (cp->DiscoverSink)
            cp->DiscoverSink(device);
    }
    ILibLifeTime_Remove(cp->TimerMonitor, root);
    ILibLifeTime_AddEx(cp->TimerMonitor, root, root->CacheTime * 1000, ExpiredDevice, nullptr);
}

// A tree that never became usable: only its table entries go.
void AbandonTree(DMRCP_ControlPoint* cp, DMRCP_Device* root)
{
    {
        std::lock_guard<std::mutex> guard(cp->TableLock);
        ForTree(root, [cp](DMRCP_Device* d) {
            if (d->UDN) {
                auto it = cp->DeviceTable.find(d->UDN);
                if (it != cp->DeviceTable.end() && it->second == d)
                    cp->DeviceTable.erase(it);
            }
            if (d->LocationURL)
                cp->LocationTable.erase(d->LocationURL);
        });
    }
    ILibLifeTime_Remove(cp->TimerMonitor, root);
    DMRCP_DestructUPnPDevice(root);
}

// Calls with done 0 carry partial data and are ignored. The body is copied with a terminator so
// DMRCP_ProcessSCPD gets a writable, NUL-terminated buffer.
void SCPD_Sink(ILibWebClient_StateObject*, int interrupt, ILibHTTPPacket* header, char* body, int* begin, int end,
               int done, void* user1, void*, int*)
{
    ScpdFetch* fetch = static_cast<ScpdFetch*>(user1);
    if (done == 0)
        return;
    DMRCP_ControlPoint* cp = fetch->cp;
    DMRCP_Service* service = fetch->service;
    delete fetch;
    DMRCP_Device* root = DMRCP_Root(service->ParentDevice);
    if (header && header->StatusCode >= 200 && header->StatusCode <= 299) {
        std::string copy(body ? body + *begin : "", body ? static_cast<size_t>(end - *begin) : 0);
        copy.push_back('\0');
        if (DMRCP_ProcessSCPD(&copy[0], static_cast<int>(copy.size() - 1), service) != 0)
            root->ScpdError = 5;
    } else {
        root->ScpdError = 1;
    }
    if (begin)
        *begin = end;
    // Only the reply that brings the count to zero finishes the tree, or abandons it if any reply
    // or request failed.
    if (--root->ScpdPending != 0)
        return;
    if (root->ScpdError == 0)
        FinishProcessingDevice(cp, root);
    else if (interrupt == 0)
        AbandonTree(cp, root);
}

// ScpdPending is set to the full count before any request goes out, so early replies cannot reach
// zero. A tree without services finishes at once.
void FetchScpds(DMRCP_ControlPoint* cp, DMRCP_Device* root)
{
    int count = 0;
    ForTree(root, [&count](DMRCP_Device* d) {
        for (DMRCP_Service* s = d->Services; s; s = s->Next)
            ++count;
    });
    root->ScpdPending = count;
    if (count == 0) {
        FinishProcessingDevice(cp, root);
        return;
    }
    std::vector<DMRCP_Service*> services;
    ForTree(root, [&services](DMRCP_Device* d) {
        for (DMRCP_Service* s = d->Services; s; s = s->Next)
            services.push_back(s);
    });
    for (DMRCP_Service* s : services) {
        sockaddr_in destination;
        std::string ip, path;
        int port = 0;
        // A service without a usable URL counts as a failed reply. Example: with 3 services, where
        // the 2nd names its host, the count drops to 2 and the error is set. The later replies
        // then bring it to zero and abandon the tree.
        bool usable = s->SCPDURL && ParseTarget(s->SCPDURL, destination, ip, path, port);
        if (usable) {
            ScpdFetch* fetch = new ScpdFetch{cp, s};
            if (ILibWebClient_PipelineRequest(cp->HttpClient, &destination,
                                              DMRCP_BuildPacket(ip.c_str(), port, path.c_str(), "GET"), SCPD_Sink,
                                              fetch, nullptr))
                continue;
            delete fetch; // refused: the client is being destroyed
        }
        root->ScpdError = 1;
        if (--root->ScpdPending == 0) {
            AbandonTree(cp, root);
            return;
        }
    }
}

// Runs when the description fetch ends. It first clears the pending and location entries, then
// parses the tree and registers it, drops it as a duplicate, or leaves nothing on failure.
void Description_Sink(ILibWebClient_StateObject*, int, ILibHTTPPacket* header, char* body, int* begin, int end,
                      int done, void* user1, void* user2, int*)
{
    DescriptionFetch* fetch = static_cast<DescriptionFetch*>(user1);
    DMRCP_ControlPoint* cp = static_cast<DMRCP_ControlPoint*>(user2);
    if (done == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(cp->TableLock);
        cp->PendingTable.erase(fetch->UDN);
        cp->LocationTable.erase(fetch->Location);
    }
    bool ok = false;
    // Only a 2xx answer with a non-empty body is parsed; the copy gets a terminator for the XML
    // parser.
    if (header && header->StatusCode >= 200 && header->StatusCode <= 299 && body && end - *begin > 0) {
        std::string copy(body + *begin, static_cast<size_t>(end - *begin));
        copy.push_back('\0');
        DMRCP_Device* root = nullptr;
        if (DMRCP_ProcessDeviceXML(cp, &copy[0], static_cast<int>(copy.size() - 1), fetch->Location.c_str(),
                                   header->ReceivingAddress, fetch->MaxAge, &root) == 0 &&
            root) {
            ok = true;
            bool known = false;
            {
                std::lock_guard<std::mutex> guard(cp->TableLock);
                // A description naming another device than the announced one:
                // the announced name's empty entry would make every later
                // announcement of it (a restarted renderer) be ignored.
                auto announced = cp->DeviceTable.find(fetch->UDN);
                if (announced != cp->DeviceTable.end() && announced->second == nullptr)
                    cp->DeviceTable.erase(announced);
                // Later announcements under that name find the device and
                // renew its lifetime, instead of fetching it again.
                if (root->UDN && fetch->UDN != root->UDN)
                    cp->AnnouncedNames[fetch->UDN] = root->UDN;
                // That device may be known already: keep it, not a second copy.
                auto existing = root->UDN ? cp->DeviceTable.find(root->UDN) : cp->DeviceTable.end();
                known = existing != cp->DeviceTable.end() && existing->second != nullptr;
                if (!known)
                    ForTree(root, [cp](DMRCP_Device* d) {
                        if (d->UDN)
                            cp->DeviceTable[d->UDN] = d;
                    });
            }
            // A known device keeps its record and drops the parsed copy; this still counts as
            // success.
            if (known)
                DMRCP_DestructUPnPDevice(root);
            else
                FetchScpds(cp, root);
        }
    }
    if (begin)
        *begin = end;
    // Reported only for HTTP failures (no answer or a non-2xx status, -1 without a header); a
    // parse failure is not reported.
    if (!ok && cp->DiscoveryErrorHandler && (!header || header->StatusCode < 200 || header->StatusCode > 299))
        cp->DiscoveryErrorHandler(fetch->UDN.c_str(), fetch->Location.c_str(), header ? header->StatusCode : -1);
    // Removing the placeholder lets a later announcement fetch again.
    if (!ok) {
        std::lock_guard<std::mutex> guard(cp->TableLock);
        auto it = cp->DeviceTable.find(fetch->UDN);
        if (it != cp->DeviceTable.end() && it->second == nullptr)
            cp->DeviceTable.erase(it);
    }
    delete fetch;
}

// Bye-byes (alive 0) drop the device; an alive announcement renews or moves a known device, or
// starts a description fetch. ExpiredDevice and InterfaceChanged also call it, without an SSDP
// client.
void SSDP_Sink(ILibSSDPClient*, const char* udnIn, int alive, const char* location, int maxAge, int, void* user)
{
    DMRCP_ControlPoint* cp = static_cast<DMRCP_ControlPoint*>(user);
    if (!udnIn)
        return;
    // The SSDP client gives the name without its "uuid:" prefix, as the
    // description's UDN is kept; a name that itself starts with "uuid:"
    // stays as it is, so both find the same entry.
    const std::string udn = udnIn;
    if (!alive) {
        DMRCP_Device* found = nullptr;
        {
            std::lock_guard<std::mutex> guard(cp->TableLock);
            auto pending = cp->PendingTable.find(udn);
            if (pending != cp->PendingTable.end()) {
                ILibWebClient_CancelRequest(pending->second);
                cp->PendingTable.erase(pending);
                // Only the fetch's placeholder goes: another announcement's
                // description may have brought this device meanwhile, and
                // it must be dropped below, not lost from the table.
                auto placeholder = cp->DeviceTable.find(udn);
                if (placeholder != cp->DeviceTable.end() && placeholder->second == nullptr)
                    cp->DeviceTable.erase(placeholder);
            }
            auto it = FindAnnounced(cp, udn);
            if (it != cp->DeviceTable.end())
                found = it->second;
        }
        // Dropped outside the lock because ProcessDeviceRemoval takes TableLock itself, and
        // std::mutex cannot be taken twice.
        if (found)
            DropTree(cp, DMRCP_Root(found), 0);
        return;
    }
    // An announcement without a lifetime or location can neither be timed out nor fetched.
    if (maxAge == 0 || !location)
        return;
    std::lock_guard<std::mutex> guard(cp->TableLock);
    auto known = FindAnnounced(cp, udn);
    // Known location or name: a null placeholder means a fetch is under way, so nothing is done.
    // Example of a move: the last accepted announcement at 100 s. A new location at 105 s is
    // ignored; at 111 s it is kept as the pending location.
    if (cp->LocationTable.count(location) || known != cp->DeviceTable.end()) {
        if (known == cp->DeviceTable.end() || !known->second)
            return;
        DMRCP_Device* root = DMRCP_Root(known->second);
        int64_t now = static_cast<int64_t>(time(nullptr));
        if (root->LocationURL && strcmp(location, root->LocationURL) == 0) {
            root->LastAnnounce = now;
            ILibLifeTime_Remove(cp->TimerMonitor, root);
            ILibLifeTime_AddEx(cp->TimerMonitor, root, maxAge * 1000, ExpiredDevice, nullptr);
        } else if (now - root->LastAnnounce > kLocationSettleSeconds) {
            root->LastAnnounce = now;
            free(root->PendingLocation);
            root->PendingLocation = strdup(location);
            ILibLifeTime_Remove(cp->TimerMonitor, root);
            ILibLifeTime_AddEx(cp->TimerMonitor, root, kLocationChangeMs, InterfaceChanged, nullptr);
        }
        return;
    }
    sockaddr_in destination;
    std::string ip, path;
    int port = 0;
    // Host names and missing ports leave nothing recorded, so a later announcement is considered
    // again.
    if (!ParseTarget(location, destination, ip, path, port))
        return;
    DescriptionFetch* fetch = new DescriptionFetch{maxAge, location, udn};
    // Recorded before the request so that repeated announcements of this location or name are
    // ignored while the fetch runs.
    cp->LocationTable[location] = udn;
    cp->DeviceTable[udn] = nullptr;
    ILibWebClient_RequestToken* token = ILibWebClient_PipelineRequest(
        cp->HttpClient, &destination, DMRCP_BuildPacket(ip.c_str(), port, path.c_str(), "GET"), Description_Sink, fetch,
        cp);
    if (!token) {
        // Refused: the client is being destroyed.
        cp->LocationTable.erase(location);
        cp->DeviceTable.erase(udn);
        delete fetch;
        return;
    }
    // Kept so that a bye-bye can cancel the fetch.
    cp->PendingTable[udn] = token;
}

// Chain hook before each select; it acts only after DMRCP__CP_IPAddressListChanged. Every root
// whose interface address is missing, unparseable or no longer local is dropped, each root once,
// and the SSDP client is told.
void PreSelect(void* object, ILibFdSet*, ILibFdSet*, ILibFdSet*, int*)
{
    DMRCP_ControlPoint* cp = static_cast<DMRCP_ControlPoint*>(object);
    if (!cp->RecheckFlag)
        return;
    cp->RecheckFlag = 0;
    uint32_t* list = nullptr;
    int count = ILibGetLocalIPAddressList(&list);
    std::vector<uint32_t> addresses(list, list + (count > 0 ? count : 0));
    delete[] list;
    std::vector<DMRCP_Device*> gone;
    {
        std::lock_guard<std::mutex> guard(cp->TableLock);
        for (const auto& entry : cp->DeviceTable) {
            DMRCP_Device* d = entry.second;
            if (!d || d->Parent || std::find(gone.begin(), gone.end(), d) != gone.end())
                continue;
            struct in_addr in;
            bool present = d->InterfaceAddress && inet_pton(AF_INET, d->InterfaceAddress, &in) == 1 &&
                std::find(addresses.begin(), addresses.end(), in.s_addr) != addresses.end();
            if (!present)
                gone.push_back(d);
        }
    }
    for (DMRCP_Device* root : gone)
        DropTree(cp, root, 0);
    ILibSSDP_IPAddressListChanged(cp->SsdpClient);
    cp->Addresses = addresses;
}

// The chain's destroy hook. The tables are cleared under the lock, then every announced device is
// reported removed and every reference released, as DropTree does but without touching timers or
// requests.
void StopCP(void* object)
{
    DMRCP_ControlPoint* cp = static_cast<DMRCP_ControlPoint*>(object);
    std::vector<DMRCP_Device*> roots;
    {
        std::lock_guard<std::mutex> guard(cp->TableLock);
        for (const auto& entry : cp->DeviceTable) {
            DMRCP_Device* d = entry.second;
            if (d && !d->Parent && std::find(roots.begin(), roots.end(), d) == roots.end())
                roots.push_back(d);
        }
        cp->DeviceTable.clear();
        cp->LocationTable.clear();
        cp->PendingTable.clear();
    }
    for (DMRCP_Device* root : roots) {
        ForTree(root, [cp](DMRCP_Device* d) {
            if (d->Announced) {
                d->Announced = 0;
                cp->AddedDevices.remove(d);
                if (cp->RemoveSink)
                    cp->RemoveSink(d, 0);
                DMRCP_Release(d);
            }
        });
        int eventReferences = root->EventReferences;
        root->EventReferences = 0;
        for (int i = 0; i < eventReferences; ++i)
            DMRCP_Release(root);
        DMRCP_Release(root);
    }
    if (cp->Events.SidTable)
        ILibDestroyHashTree(cp->Events.SidTable);
    cp->Events.SidTable = nullptr;
    if (g_dmrcp_cp == cp)
        g_dmrcp_cp = nullptr;
}

} // namespace

// Follows Parent links up; a null device gives null.
DMRCP_Device* DMRCP_Root(DMRCP_Device* device)
{
    while (device && device->Parent)
        device = device->Parent;
    return device;
}

// The event context is filled before the web server gets its address, and the server and client
// pointers are copied into it. ILibAddToChain installs PreSelect and StopCP.
DMRCP_ControlPoint* DMRCP_CreateControlPoint(ILibChain* chain, void (*discover)(DMRCP_Device*),
                                             void (*removed)(DMRCP_Device*, int))
{
    DMRCP_ControlPoint* cp = new DMRCP_ControlPoint();
    cp->PreSelect = PreSelect;
    cp->Destroy = StopCP;
    cp->DiscoverSink = discover;
    cp->RemoveSink = removed;
    cp->Events.Platform = DMRCP_PLATFORM;
    cp->Events.SidTable = ILibInitHashTree();
    cp->Events.AddRef = [](DMRCP_Device* root) { DMRCP_AddRef(root); };
    cp->Events.Release = [](DMRCP_Device* root) { DMRCP_Release(root); };
    cp->EventServer = ILibWebServer_Create(chain, kEventSessions, 0, DMRCP_OnSessionSink, &cp->Events);
    cp->Events.EventServer = cp->EventServer;
    cp->SsdpClient =
        ILibCreateSSDPClientModule(chain, kMediaRenderer, static_cast<int>(strlen(kMediaRenderer)), SSDP_Sink, cp);
    cp->HttpClient = ILibCreateWebClient(kHttpSockets, chain);
    cp->Events.HttpClient = cp->HttpClient;
    ILibAddToChain(chain, cp);
    cp->TimerMonitor = ILibCreateLifeTime(chain);
    cp->Events.TimerMonitor = cp->TimerMonitor;
    cp->Chain = chain;
    uint32_t* list = nullptr;
    int count = ILibGetLocalIPAddressList(&list);
    cp->Addresses.assign(list, list + (count > 0 ? count : 0));
    delete[] list;
    g_dmrcp_cp = cp;
    return cp;
}

// Any thread: the flag is read by PreSelect, and the chain is woken so it runs soon. Ignored while
// the chain stops.
void DMRCP__CP_IPAddressListChanged(DMRCP_ControlPoint* cp)
{
    if (!cp || ILibChain_IsStopping(cp->Chain))
        return;
    cp->RecheckFlag = 1;
    ILibForceUnBlockChain(cp->Chain);
}

namespace
{

// The lifetime entry's data: RunSearch deletes it after running, or DropSearch if the entry is
// discarded unrun.
struct SearchRequest
{
    DMRCP_ControlPoint* cp;
    std::string udn; // empty: every device
};

// On the chain thread: the forgotten devices lose their records too (they
// are reported removed), then one search goes out.
void RunSearch(void* data)
{
    SearchRequest* request = static_cast<SearchRequest*>(data);
    DMRCP_ControlPoint* cp = request->cp;
    std::vector<DMRCP_Device*> roots;
    {
        std::lock_guard<std::mutex> guard(cp->TableLock);
        for (const auto& entry : cp->DeviceTable) {
            if (!request->udn.empty() && entry.first != request->udn)
                continue;
            // Placeholders are null and give no root, so fetches under way are left alone.
            DMRCP_Device* root = DMRCP_Root(entry.second);
            if (root && std::find(roots.begin(), roots.end(), root) == roots.end())
                roots.push_back(root);
        }
    }
    for (DMRCP_Device* root : roots)
        DropTree(cp, root, 0);
    // Only a full search clears the HTTP client's state.
    if (request->udn.empty())
        ILibWebClient_ClearWCDO(cp->HttpClient);
    ILibSSDPDeviceSearch(cp->SsdpClient);
    delete request;
}

void DropSearch(void* data)
{
    delete static_cast<SearchRequest*>(data);
}

} // namespace

void DMRCP_SearchDevice(DMRCP_ControlPoint* cp)
{
    if (!cp || !cp->SsdpClient)
        return;
    ILibLifeTime_AddEx(cp->TimerMonitor, new SearchRequest{cp, std::string()}, 0, RunSearch, DropSearch);
}

void DMRCP_SearchDeviceWithUDN(DMRCP_ControlPoint* cp, const char* udn)
{
    if (!cp || !cp->SsdpClient || !udn)
        return;
    std::string key = udn;
    // Table keys have no "uuid:" prefix: "uuid:abc" looks for "abc".
    if (key.rfind("uuid:", 0) == 0)
        key = key.substr(5);
    ILibLifeTime_AddEx(cp->TimerMonitor, new SearchRequest{cp, key}, 0, RunSearch, DropSearch);
}

void DMRCP_SetUser(DMRCP_ControlPoint* cp, void* user)
{
    if (cp)
        cp->User = user;
}

void* DMRCP_GetUser(DMRCP_ControlPoint* cp)
{
    return cp ? cp->User : nullptr;
}

void DMRCP_ControlPoint_AddDiscoveryErrorHandler(DMRCP_ControlPoint* cp,
                                                 void (*handler)(const char* udn, const char* location, int status))
{
    if (cp)
        cp->DiscoveryErrorHandler = handler;
}

// Counts on the root under RefLock; nothing is counted without g_dmrcp_cp.
void DMRCP_AddRef(DMRCP_Device* device)
{
    DMRCP_Device* root = DMRCP_Root(device);
    if (!root || !g_dmrcp_cp)
        return;
    std::lock_guard<std::mutex> guard(g_dmrcp_cp->RefLock);
    ++root->ReferenceCount;
}

// The lock is the root's own control point's, or the global one. The tree is destroyed when the
// count was 1 or less before the decrement, after each device's DestroyHook has run in pre-order,
// outside the lock.
void DMRCP_Release(DMRCP_Device* device)
{
    DMRCP_Device* root = DMRCP_Root(device);
    if (!root)
        return;
    bool destroy;
    {
        DMRCP_ControlPoint* cp = static_cast<DMRCP_ControlPoint*>(root->ControlPoint);
        std::lock_guard<std::mutex> guard(cp ? cp->RefLock : g_dmrcp_cp->RefLock);
        destroy = root->ReferenceCount-- <= 1;
    }
    if (!destroy)
        return;
    ForTree(root, [](DMRCP_Device* d) {
        if (d->DestroyHook)
            d->DestroyHook(d);
    });
    DMRCP_DestructUPnPDevice(root);
}

// Null for an unknown UDN and also for a device whose description is still being fetched.
DMRCP_Device* DMRCP_GetDeviceAtUDN(DMRCP_ControlPoint* cp, const char* udn)
{
    if (!cp || !udn)
        return nullptr;
    std::lock_guard<std::mutex> guard(cp->TableLock);
    auto it = cp->DeviceTable.find(udn);
    return it == cp->DeviceTable.end() ? nullptr : it->second;
}

// Matches only services directly on a reported device, as AddedDevices holds each reported device.
bool DMRCP_IsAnnouncedService(DMRCP_Service* service)
{
    DMRCP_ControlPoint* cp = g_dmrcp_cp;
    if (!cp || !service)
        return false;
    for (DMRCP_Device* d : cp->AddedDevices) {
        for (DMRCP_Service* s = d->Services; s; s = s->Next) {
            if (s == service)
                return true;
        }
    }
    return false;
}

// The whole root tree goes, not only the service's own device.
void DMRCP_DropServiceDevice(DMRCP_Service* service, int code)
{
    DMRCP_ControlPoint* cp = g_dmrcp_cp;
    if (!cp || !service || !service->ParentDevice)
        return;
    DropTree(cp, DMRCP_Root(service->ParentDevice), code);
}

// Example: "Linux/5 UPnP/1.1 X/1" has the word "UPnP/1.1", major 1 and minor 1, so 0. "UPnP/1.0"
// and "UPnP/2.0" give 1. The minor follows the last dot, so "UPnP/1.0.5" gives 0.
int DMRCP_IsLegacyDevice(ILibHTTPPacket* header)
{
    const char* server = header ? ILibGetHeaderLine(header, "SERVER", 6) : nullptr;
    if (!server)
        return 1;
    std::string text = server;
    size_t start = 0;
    while (start < text.size()) {
        size_t space = text.find(' ', start);
        std::string word = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (word.size() >= 6 && word.compare(0, 5, "UPnP/") == 0) {
            std::string version = word.substr(5);
            int major = atoi(version.c_str());
            size_t dot = version.rfind('.');
            int minor = dot == std::string::npos ? 0 : atoi(version.c_str() + dot + 1);
            if (major == 1 && minor > 0)
                return 0;
        }
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    return 1;
}

ILibHTTPPacket* DMRCP_BuildPacket(const char* ip, int port, const char* path, const char* method)
{
    ILibHTTPPacket* packet = ILibCreateEmptyPacket();
    ILibSetVersion(packet, "1.1", 3);
    ILibSetDirective(packet, method, static_cast<int>(strlen(method)), path, static_cast<int>(strlen(path)));
    std::string host = std::string(ip) + ":" + std::to_string(port);
    ILibAddHeaderLine(packet, "Host", 4, host.c_str(), static_cast<int>(host.size()));
    ILibAddHeaderLine(packet, "User-Agent", 10, DMRCP_PLATFORM, static_cast<int>(strlen(DMRCP_PLATFORM)));
    ILibAddHeaderLine(packet, "UlmaroProduct", 13, "1", 1);
    return packet;
}

// The new cell becomes the head.
void DMRCP_Push(DMRCP_StackCell** stack, void* data)
{
    if (!stack)
        return;
    DMRCP_StackCell* cell = new DMRCP_StackCell();
    cell->Data = data;
    cell->Next = *stack;
    *stack = cell;
}

// Frees the top cell but not its data.
void* DMRCP_Pop(DMRCP_StackCell** stack)
{
    if (!stack || !*stack)
        return nullptr;
    DMRCP_StackCell* top = *stack;
    void* data = top->Data;
    *stack = top->Next;
    delete top;
    return data;
}

void* DMRCP_Peek(DMRCP_StackCell* const* stack)
{
    return stack && *stack ? (*stack)->Data : nullptr;
}

// The data pointers are not freed, only the cells.
void DMRCP_Flush(DMRCP_StackCell** stack)
{
    while (stack && *stack)
        DMRCP_Pop(stack);
}
