/*
 * Discovers UPnP devices over SSDP on the chain thread. One UDP socket joins the multicast group
 * on port 1900 to hear NOTIFY announcements; another sends M-SEARCH requests and hears the unicast
 * answers; both feed onDatagram. ILibSSDP_ParseDatagram decides from the headers whether a
 * datagram names a device to report, and onDatagram hands its device name, alive flag, location
 * and max-age to the OnResult routine. The first chain pass runs ssdpStart, which loads the local
 * addresses, joins the group on each, searches, and starts a lifetime timer that searches again
 * every ILibSSDP_SearchIntervalMs.
 */
#include "dlna/upnp/ILibSSDPClient.h"

#include "dlna/upnp/ILibAsyncUDPSocket.h"
#include "dlna/upnp/ILibHTTPPacket.h"
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

// Global hook for Log2Socket; while it is null, formatted lines are built and then dropped.
ILibLogDump logdump = nullptr;

namespace
{

constexpr int kSocketBufferSize = 4096;
constexpr unsigned short kSsdpPort = 1900;
// The search socket binds a port taken from this range, and unicast answers to its M-SEARCH come
// back to it; the multicast socket binds exactly kSsdpPort.
constexpr unsigned short kSearchPortLow = 50000;
constexpr unsigned short kSearchPortHigh = 65500;
// Set on the search socket only, so M-SEARCH datagrams leave the host with a TTL of 4.
constexpr unsigned char kMulticastTtl = 4;
const char kGroup[] = "239.255.255.250";

// Group address in network byte order, ready for s_addr comparisons and socket calls; kGroup is
// parsed again on each call.
uint32_t groupAddress()
{
    in_addr address{};
    inet_pton(AF_INET, kGroup, &address);
    return address.s_addr;
}

// Case-insensitive match of a length-delimited field against a whole word: the lengths must be
// equal, so the field "NTS" never matches "NT", and "NT" never matches "NTS".
bool equalsNoCase(const char* text, int length, const char* word)
{
    const int n = static_cast<int>(std::strlen(word));
    return length == n && strncasecmp(text, word, static_cast<size_t>(n)) == 0;
}

// Reads the seconds from a Cache-Control value split at commas, with each name and number trimmed
// around its '='. Items without '=' are ignored, and a later max-age wins over an earlier one.
// Values that do not parse, or fall outside 0 to one year (31536000), are skipped. Example:
// "no-cache, max-age=1800" gives 1800; an empty value, or one with no max-age, gives 0.
int maxAgeOf(const char* value, int length)
{
    std::string text(value, static_cast<size_t>(length));
    int found = 0;
    size_t start = 0;
    // The <= lets the item after the last comma be read (or the whole text when there is no
    // comma); start then passes size() and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(start, comma - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            char* name = &item[0];
            const int nameLength = ILibTrimString(&name, static_cast<int>(eq));
            char* number = &item[eq + 1];
            const int numberLength = ILibTrimString(&number, static_cast<int>(item.size() - eq - 1));
            long seconds = 0;
            if (equalsNoCase(name, nameLength, "max-age") && ILibGetLong(number, numberLength, &seconds) == 0 &&
                seconds >= 0 && seconds <= 86400 * 365)
                found = static_cast<int>(seconds);
        }
        start = comma + 1;
    }
    return found;
}

// The unique device name inside a USN: after "uuid:" up to the first "::".
bool udnOf(const char* usn, int length, std::string& udn)
{
    // The first five characters are dropped without being compared with "uuid:". Example:
    // "uuid:abc::urn:x" gives "abc". A USN of five characters or fewer, or one that leaves an
    // empty name, is refused.
    if (length <= 5)
        return false;
    const std::string text(usn + 5, static_cast<size_t>(length - 5));
    udn = text.substr(0, text.find("::"));
    return !udn.empty();
}

// True only when the LOCATION host is a dotted IPv4 literal equal to the datagram's sender, so a
// device can only point at its own address; a host name never matches.
bool locationFromSender(const std::string& location, uint32_t sender)
{
    char* host = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    ILibParseUri(location.c_str(), &host, &port, &path);
    in_addr address{};
    const bool same = inet_pton(AF_INET, host, &address) == 1 && address.s_addr == sender;
    std::free(host);
    std::free(path);
    return same;
}

} // namespace

// Per-search client state, added to the chain as an object whose PreSelect starts it; both sockets
// deliver to onDatagram with the client as user.
struct ILibSSDPClient : ILibChainObject
{
    ILibSSDP_OnResult OnResult = nullptr;
    std::string DeviceURN;
    int DeviceURNPrefixLength = 0; // up to and including the last ':'
    // The number after the last ':' of DeviceURN, or 0 when there is none or it does not parse;
    // ILibSSDP_ParseDatagram derives the same prefix and version from the target it is given.
    long DeviceVersion = 0;
    // Local IPv4 addresses from the last ILibSSDP_IPAddressListChanged; ILibSSDPDeviceSearch sends
    // one search per entry, so before the first refresh it sends none.
    std::vector<uint32_t> Addresses;
    ILibLifeTime* Timer = nullptr;
    ILibAsyncSocket* MulticastSocket = nullptr;
    ILibAsyncSocket* SearchSocket = nullptr;
    void* User = nullptr;
};

bool ILibSSDP_ParseDatagram(const char* searchTarget, int searchTargetLength, const char* buffer, int length,
                            uint32_t sender, ILibSSDPResult* result)
{
    ILibHTTPPacket* packet = ILibParsePacketHeader(buffer, 0, length);
    if (packet == nullptr)
        return false;
    // The target splits at its last ':' into a prefix and a minimum version. Example:
    // "urn:schemas-upnp-org:device:MediaServer:1" gives the prefix up to "MediaServer:" and
    // version 1. A target without ':' is all prefix, with version 0.
    const std::string target(searchTarget, static_cast<size_t>(searchTargetLength));
    const size_t lastColon = target.rfind(':');
    const size_t prefixLength = lastColon == std::string::npos ? target.size() : lastColon + 1;
    long targetVersion = 0;
    if (lastColon != std::string::npos)
        ILibGetLong(target.data() + lastColon + 1, static_cast<int>(target.size() - lastColon - 1), &targetVersion);

    bool report = false;
    bool haveUsn = false;
    *result = ILibSSDPResult{};
    // With StatusCode -1 the packet is read as a request, and only a NOTIFY directive is looked
    // at; a status other than -1 or 200 reports nothing.
    if (packet->StatusCode == -1) {
        if (packet->DirectiveLength == 6 && strncasecmp(packet->Directive, "NOTIFY", 6) == 0) {
            bool typeMatches = false;
            bool alive = false;
            for (ILibHTTPPacketHeaderLine* line = packet->FirstField; line != nullptr; line = line->NextField) {
                if (equalsNoCase(line->Field, line->FieldLength, "NT")) {
                    // NT must be longer than the prefix, share it ignoring case, and end in a
                    // number at least the target's version. Example: searching for ":1", an NT
                    // ending ":2" matches and one ending ":0" does not.
                    if (static_cast<size_t>(line->FieldDataLength) > prefixLength &&
                        strncasecmp(line->FieldData, target.data(), prefixLength) == 0) {
                        long version = 0;
                        typeMatches =
                            ILibGetLong(line->FieldData + prefixLength,
                                        line->FieldDataLength - static_cast<int>(prefixLength), &version) == 0 &&
                            version >= targetVersion;
                    }
                } else if (equalsNoCase(line->Field, line->FieldLength, "NTS")) {
                    alive = line->FieldDataLength >= 10 && strncasecmp(line->FieldData, "ssdp:alive", 10) == 0;
                } else if (equalsNoCase(line->Field, line->FieldLength, "USN")) {
                    haveUsn = udnOf(line->FieldData, line->FieldDataLength, result->Udn);
                } else if (equalsNoCase(line->Field, line->FieldLength, "LOCATION")) {
                    result->HasLocation = true;
                    result->Location.assign(line->FieldData, static_cast<size_t>(line->FieldDataLength));
                } else if (equalsNoCase(line->Field, line->FieldLength, "CACHE-CONTROL")) {
                    result->MaxAge = maxAgeOf(line->FieldData, line->FieldDataLength);
                }
            }
            // A missing NTS, or any NTS other than ssdp:alive, counts as a departure and is
            // reported on the USN alone. An alive announcement also needs a matching type and a
            // LOCATION on the sender's own address.
            result->Alive = alive ? -1 : 0;
            if (alive)
                report = haveUsn && typeMatches && result->HasLocation && locationFromSender(result->Location, sender);
            else
                report = haveUsn; // departures are taken as they come
        }
    } else if (packet->StatusCode == 200) {
        for (ILibHTTPPacketHeaderLine* line = packet->FirstField; line != nullptr; line = line->NextField) {
            if (equalsNoCase(line->Field, line->FieldLength, "USN")) {
                haveUsn = udnOf(line->FieldData, line->FieldDataLength, result->Udn);
            } else if (equalsNoCase(line->Field, line->FieldLength, "LOCATION")) {
                result->HasLocation = true;
                result->Location.assign(line->FieldData, static_cast<size_t>(line->FieldDataLength));
            } else if (equalsNoCase(line->Field, line->FieldLength, "CACHE-CONTROL")) {
                result->MaxAge = maxAgeOf(line->FieldData, line->FieldDataLength);
            }
        }
        // Search answers are not checked against the target type: any 200 with a USN and a
        // LOCATION on the sender's address is reported as alive.
        result->Alive = -1;
        report = haveUsn && result->HasLocation && locationFromSender(result->Location, sender);
    }
    // The result holds copies of the header values, so it stays valid after the packet is freed;
    // on a false return it may still be partly filled.
    ILibDestructPacket(packet);
    return report;
}

namespace
{

// remoteInterface is the datagram's sender in network byte order and is checked against LOCATION;
// every report carries ILibSSDP_MessageKind as its message kind.
void onDatagram(ILibAsyncSocket*, char* buffer, int length, uint32_t remoteInterface, unsigned short, void* user, void*,
                int*)
{
    auto* client = static_cast<ILibSSDPClient*>(user);
    ILibSSDPResult result;
    if (!ILibSSDP_ParseDatagram(client->DeviceURN.data(), static_cast<int>(client->DeviceURN.size()), buffer, length,
                                remoteInterface, &result))
        return;
    if (client->OnResult != nullptr)
        client->OnResult(client, result.Udn.c_str(), result.Alive,
                         result.HasLocation ? result.Location.c_str() : nullptr, result.MaxAge, ILibSSDP_MessageKind,
                         client->User);
}

// Multicasts one M-SEARCH through whatever multicast interface the search socket was last given.
// MX 0 sets the longest delay a device may wait before answering.
void sendSearch(ILibSSDPClient* client)
{
    if (client->SearchSocket == nullptr)
        return;
    char request[512];
    const int n =
        std::snprintf(request, sizeof request,
                      "M-SEARCH * HTTP/1.1\r\nMX: 0\r\nST: %s\r\nHOST: %s:%d\r\nMAN: \"ssdp:discover\"\r\n\r\n",
                      client->DeviceURN.c_str(), kGroup, kSsdpPort);
    // The search target is copied into a fixed 512-byte request; a target long enough to fill it
    // makes the search be skipped rather than cut.
    if (n <= 0 || n >= static_cast<int>(sizeof request))
        return;
    ILibAsyncSocket_SendTo(client->SearchSocket, request, n, groupAddress(), kSsdpPort,
                           ILibAsyncSocket_MemoryOwnership_USER);
}

// Searches and then schedules itself again, so searches repeat every ILibSSDP_SearchIntervalMs for
// as long as the timer lives.
void searchTimer(void* data)
{
    auto* client = static_cast<ILibSSDPClient*>(data);
    ILibSSDPDeviceSearch(client);
    ILibLifeTime_AddEx(client->Timer, client, ILibSSDP_SearchIntervalMs, searchTimer, nullptr);
}

// Runs once, on the first chain pass: clearing PreSelect stops later calls. The address refresh
// joins the group and searches per interface; then one more search round goes out and the
// repeating timer starts.
void ssdpStart(void* object, ILibFdSet*, ILibFdSet*, ILibFdSet*, int*)
{
    auto* client = static_cast<ILibSSDPClient*>(object);
    client->PreSelect = nullptr;
    ILibSSDP_IPAddressListChanged(client);
    ILibSSDPDeviceSearch(client);
    ILibLifeTime_AddEx(client->Timer, client, ILibSSDP_SearchIntervalMs, searchTimer, nullptr);
}

} // namespace

// Builds the client and its two sockets; nothing is sent until the chain's first pass runs
// ssdpStart. DeviceURNLength bytes are copied, so the caller's string need not outlive the call. A
// socket that could not be created stays null, and the routines that use it skip it.
ILibSSDPClient* ILibCreateSSDPClientModule(ILibChain* chain, const char* DeviceURN, int DeviceURNLength,
                                           ILibSSDP_OnResult OnResult, void* user)
{
    auto* client = new ILibSSDPClient;
    client->PreSelect = ssdpStart;
    client->OnResult = OnResult;
    client->User = user;
    client->DeviceURN.assign(DeviceURN, static_cast<size_t>(DeviceURNLength));
    const size_t colon = client->DeviceURN.rfind(':');
    client->DeviceURNPrefixLength = colon == std::string::npos ? 0 : static_cast<int>(colon + 1);
    if (colon != std::string::npos)
        ILibGetLong(client->DeviceURN.data() + colon + 1, static_cast<int>(client->DeviceURN.size() - colon - 1),
                    &client->DeviceVersion);
    client->Timer = ILibCreateLifeTime(chain);
    client->MulticastSocket = ILibAsyncUDPSocket_CreateEx(chain, kSocketBufferSize, htonl(INADDR_ANY), kSsdpPort,
                                                          kSsdpPort, 1, onDatagram, nullptr, client);
    client->SearchSocket = ILibAsyncUDPSocket_CreateEx(chain, kSocketBufferSize, htonl(INADDR_ANY), kSearchPortLow,
                                                       kSearchPortHigh, 0, onDatagram, nullptr, client);
    ILibAddToChain(chain, client);
    // The TTL is set only when the search socket exists; the multicast socket only listens.
    if (client->SearchSocket != nullptr)
        ILibAsyncUDPSocket_SetMulticastTTL(client->SearchSocket, kMulticastTtl);
    return client;
}

// Sends one M-SEARCH per known local address. Each goes out through the search socket's current
// multicast interface, which this routine does not change.
void ILibSSDPDeviceSearch(ILibSSDPClient* client)
{
    for (size_t i = 0; i < client->Addresses.size(); ++i)
        sendSearch(client);
}

// Replaces the address list with the current one; the array from ILibGetLocalIPAddressList is
// released with delete[]. The group is joined on every address. For each address the search socket
// accepts as its multicast interface, one search goes out through it.
void ILibSSDP_IPAddressListChanged(ILibSSDPClient* client)
{
    uint32_t* list = nullptr;
    const int count = ILibGetLocalIPAddressList(&list);
    client->Addresses.assign(list, list + count);
    delete[] list;
    if (client->MulticastSocket != nullptr) {
        for (uint32_t address : client->Addresses)
            ILibAsyncUDPSocket_JoinMulticastGroup(client->MulticastSocket, address, groupAddress());
    }
    if (client->SearchSocket != nullptr) {
        for (uint32_t address : client->Addresses) {
            if (ILibAsyncUDPSocket_SetMulticastInterface(client->SearchSocket, address) == 0)
                sendSearch(client);
        }
    }
}

void Log2Socket(const char* format, ...)
{
    // One line of at most 1022 characters; longer ones are cut.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    // n is the length the whole text would have, so it can exceed what was written; it is cut to
    // 1022, the most that fits. Example: a 2000-character line is passed on as its first 1022
    // characters.
    const int length = std::min(n, static_cast<int>(sizeof buffer) - 2);
    buffer[length] = 0;
    if (logdump != nullptr)
        logdump(buffer, length);
}
