/*
 * Subscribes to UPnP event services, renews the subscriptions and hands the variables of incoming
 * NOTIFY bodies to per-variable callbacks. SUBSCRIBE and UNSUBSCRIBE requests are pipelined
 * through the context's HTTP client, and each one holds a reference on the service's root device
 * that the response sink, or a failed send, gives back. A successful subscribe files the SID in
 * the context's SidTable and schedules DMRCP_Renew at half the granted timeout; that timer holds
 * its own reference, also counted in the root's EventReferences. Event sessions are routed by
 * DMRCP_OnSessionSink to DMRCP_OnEventSink, where the SID picks the service and its type picks the
 * sink. DMRCP_ForgetSubscription removes the registry entry, SID entry and timers of a service.
 */
#include "dlna/upnp/DMRCP_Events.h"

#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"
#include "dlna/upnp/UpnpLog.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// Unset callbacks stay null, and dispatch skips a variable whose callback is null.
DMRCP_EventCallback DMRCP_EventCallback_AVTransport_LastChange = nullptr;
DMRCP_EventCallback DMRCP_EventCallback_ConnectionManager_SourceProtocolInfo = nullptr;
DMRCP_EventCallback DMRCP_EventCallback_ConnectionManager_SinkProtocolInfo = nullptr;
DMRCP_EventCallback DMRCP_EventCallback_ConnectionManager_CurrentConnectionIDs = nullptr;
DMRCP_EventCallback DMRCP_EventCallback_RenderingControl_LastChange = nullptr;

namespace
{

// Sent as the TIMEOUT header of every first subscription and every renewal.
const char kSubscriptionTimeout[] = "Second-180";
// Stored in session->User2 once the Expect header of a session has been looked at; it is never
// cleared for that session.
void* const kExpectHandled = reinterpret_cast<void*>(-1);

// Which control point a subscribed service belongs to: renewal timers carry the service only.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

// Written by DMRCP_SubscribeForUPnPEvents, which overwrites any earlier entry for the service,
// read by DMRCP_Renew, and erased only by DMRCP_ForgetSubscription.
std::map<DMRCP_Service*, DMRCP_EventContext*>& registry()
{
    static std::map<DMRCP_Service*, DMRCP_EventContext*> services;
    return services;
}

// Null for a service that was never subscribed or has been forgotten, which makes a renewal timer
// that fires afterwards do nothing.
DMRCP_EventContext* contextOf(DMRCP_Service* service)
{
    std::lock_guard<std::mutex> lock(registryLock());
    auto it = registry().find(service);
    return it != registry().end() ? it->second : nullptr;
}

// References are counted on the root, so this climbs Parent links to the top; null when the
// service has no parent device.
DMRCP_Device* rootOf(DMRCP_Service* service)
{
    DMRCP_Device* device = service->ParentDevice;
    while (device != nullptr && device->Parent != nullptr)
        device = device->Parent;
    return device;
}

// A context without an AddRef hook does no counting; release below mirrors this with its own hook.
void addRef(DMRCP_EventContext* context, DMRCP_Service* service)
{
    if (context->AddRef)
        context->AddRef(rootOf(service));
}

void release(DMRCP_EventContext* context, DMRCP_Service* service)
{
    if (context->Release)
        context->Release(rootOf(service));
}

struct Target
{
    std::string Ip;
    unsigned short Port = 0;
    std::string Path;
};

// A null URL is parsed as an empty string and an empty or missing path becomes "/"; the strings
// ILibParseUri returns are copied and then freed.
Target targetOf(const char* url)
{
    Target target;
    char* ip = nullptr;
    char* path = nullptr;
    ILibParseUri(url != nullptr ? url : "", &ip, &target.Port, &path);
    target.Ip = ip != nullptr ? ip : "";
    target.Path = path != nullptr && path[0] != 0 ? path : "/";
    std::free(ip);
    std::free(path);
    return target;
}

void addHeader(ILibHTTPPacket* packet, const char* name, const std::string& value)
{
    ILibAddHeaderLine(packet, name, static_cast<int>(std::strlen(name)), value.c_str(), static_cast<int>(value.size()));
}

// The caller must already hold a reference for this request; every path here that sends nothing
// gives it back, while a pipelined request leaves it for the response sink.
void send(DMRCP_EventContext* context, const Target& target, ILibHTTPPacket* packet, ILibWebClient_OnResponse sink,
          DMRCP_Service* service)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(target.Port);
    // Only a numeric IPv4 host is accepted; a host name is never resolved.
    if (inet_pton(AF_INET, target.Ip.c_str(), &destination.sin_addr) != 1) {
        // Not an address: nothing goes out, and the request's reference goes back at once.
        UPNP_LOG("events: event URL host %s is not an address", target.Ip.c_str());
        ILibDestructPacket(packet);
        release(context, service);
        return;
    }
    // The QoS setting is applied per request, so it must come just before the request it is meant
    // for.
    ILibWebClient_SetQosForNextRequest(context->HttpClient, DMRCP_SubscriptionQos);
    // Refused as the client is destroyed: the request's reference goes back.
    if (!ILibWebClient_PipelineRequest(context->HttpClient, &destination, packet, sink, service, context))
        release(context, service);
}

// Builds "METHOD path HTTP/1.1" with a HOST header of "ip:port"; snprintf cuts the host text at
// 299 characters.
ILibHTTPPacket* subscribeRequest(const char* method, const Target& target)
{
    ILibHTTPPacket* packet = ILibCreateEmptyPacket();
    ILibSetDirective(packet, method, static_cast<int>(std::strlen(method)), target.Path.c_str(),
                     static_cast<int>(target.Path.size()));
    ILibSetVersion(packet, "1.1", 3);
    char host[300];
    std::snprintf(host, sizeof host, "%s:%d", target.Ip.c_str(), target.Port);
    addHeader(packet, "HOST", host);
    return packet;
}

// Runs the routine on every child of each property of each top-level propertyset.
void eachProperty(char* buffer, int length, const std::function<void(ILibXMLNode*)>& routine)
{
    // On a parse failure or unbalanced tags (a nonzero result from ILibProcessXMLNodeList) no
    // routine runs and nothing is reported.
    ILibXMLNode* nodes = ILibParseXML(buffer, 0, length);
    if (nodes == nullptr)
        return;
    if (ILibProcessXMLNodeList(nodes) != 0) {
        ILibDestructXMLNodeList(nodes);
        return;
    }
    auto named = [](ILibXMLNode* node, const char* name) {
        const int n = static_cast<int>(std::strlen(name));
        return node->NameLength == n && std::memcmp(node->Name, name, static_cast<size_t>(n)) == 0;
    };
    // Only top-level peers are tried; a propertyset without a closing tag is skipped whole.
    for (ILibXMLNode* set = nodes; set != nullptr; set = set->Peer) {
        if (set->StartTag == 0 || !named(set, "propertyset") || set->ClosingTag == nullptr)
            continue;
        for (ILibXMLNode* property = set->Next; property != nullptr && property != set->ClosingTag;
             property = property->Peer) {
            // The first child that is not a complete element ends the scan of its set, while
            // complete elements with other names are skipped.
            if (property->StartTag == 0 || property->ClosingTag == nullptr)
                break;
            if (!named(property, "property"))
                continue;
            for (ILibXMLNode* variable = property->Next; variable != nullptr && variable != property->ClosingTag;
                 variable = variable->Peer) {
                if (variable->StartTag == 0 || variable->ClosingTag == nullptr)
                    break;
                routine(variable);
            }
        }
    }
    ILibDestructXMLNodeList(nodes);
}

// Each variable element is matched by exact name against every entry, so a name listed twice is
// delivered twice.
void dispatch(char* buffer, int length, DMRCP_Service* service,
              std::initializer_list<std::pair<const char*, DMRCP_EventCallback>> variables)
{
    eachProperty(buffer, length, [&](ILibXMLNode* variable) {
        for (const auto& entry : variables) {
            const int n = static_cast<int>(std::strlen(entry.first));
            if (entry.second == nullptr || variable->NameLength != n ||
                std::memcmp(variable->Name, entry.first, static_cast<size_t>(n)) != 0)
                continue;
            char* text = nullptr;
            const int textLength = ILibReadInnerXML(variable, &text);
            if (text == nullptr)
                continue;
            // The text ends at the '<' of the closing tag, which takes the NUL.
            text[textLength] = 0;
            // The text lies inside the caller's buffer, which this writes into, so a callback must
            // copy it to keep it.
            entry.second(service, text);
        }
    });
}

// Needs at least one character after the prefix: "urn:schemas-upnp-org:service:AVTransport:1"
// matches, the bare prefix does not.
bool typeIs(const char* type, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return type != nullptr && std::strncmp(type, prefix, n) == 0 && std::strlen(type) > n;
}

} // namespace

// Takes the number after the last '-', halves it and converts to milliseconds: "Second-1800" gives
// 900 000 ms, while "Second-1" gives 0 and is raised to DMRCP_MinimumRenewMs.
int DMRCP_RenewDelayMs(const char* timeout, int length)
{
    if (timeout == nullptr || length <= 0)
        return DMRCP_FallbackRenewMs;
    const std::string text(timeout, static_cast<size_t>(length));
    const size_t dash = text.rfind('-');
    if (dash == std::string::npos)
        return DMRCP_FallbackRenewMs;
    const std::string seconds = text.substr(dash + 1);
    long value = 0;
    // A number that fails to parse, zero or a negative value all fall back to
    // DMRCP_FallbackRenewMs.
    if (ILibGetLong(seconds.data(), static_cast<int>(seconds.size()), &value) != 0 || value <= 0)
        return DMRCP_FallbackRenewMs;
    // Halving first with integer division drops an odd second: 181 seconds gives 90 000 ms.
    const long ms = (value / 2) * 1000L;
    if (ms > INT_MAX)
        return INT_MAX;
    return static_cast<int>(ms < DMRCP_MinimumRenewMs ? DMRCP_MinimumRenewMs : ms);
}

// Does nothing without an EventSubURL; the context is registered before sending, so a renewal or a
// forget can find it even if the response comes back later.
void DMRCP_SubscribeForUPnPEvents(DMRCP_Service* service, DMRCP_EventContext* context)
{
    if (service == nullptr || context == nullptr || service->EventSubURL == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        registry()[service] = context;
    }
    const Target target = targetOf(service->EventSubURL);
    ILibHTTPPacket* packet = subscribeRequest("SUBSCRIBE", target);
    addHeader(packet, "NT", "upnp:event");
    addHeader(packet, "TIMEOUT", kSubscriptionTimeout);
    addHeader(packet, "User-Agent", context->Platform);
    char callback[400];
    // The callback host is the local address the device's description arrived on (empty if
    // unknown), the port is the event server's, and the path is reused from the event URL.
    std::snprintf(callback, sizeof callback, "<http://%s:%d%s>",
                  service->ParentDevice != nullptr && service->ParentDevice->InterfaceAddress != nullptr
                      ? service->ParentDevice->InterfaceAddress
                      : "",
                  ILibWebServer_GetPortNumber(context->EventServer), target.Path.c_str());
    addHeader(packet, "CALLBACK", callback);
    addRef(context, service);
    send(context, target, packet, DMRCP_OnSubscribeSink, service);
}

// Sent only while the service holds an SID; neither the SID nor the registry entry is dropped
// here.
void DMRCP_UnSubscribeUPnPEvents(DMRCP_Service* service, DMRCP_EventContext* context)
{
    if (service == nullptr || context == nullptr || service->SubscriptionId == nullptr)
        return;
    const Target target = targetOf(service->EventSubURL);
    ILibHTTPPacket* packet = subscribeRequest("UNSUBSCRIBE", target);
    addHeader(packet, "User-Agent", context->Platform);
    addHeader(packet, "SID", service->SubscriptionId);
    addRef(context, service);
    send(context, target, packet, DMRCP_OnUnSubscribeSink, service);
}

// Runs from the renewal timer; the reference taken when the timer was scheduled is reused for this
// request, so no new addRef follows.
void DMRCP_Renew(void* data)
{
    auto* service = static_cast<DMRCP_Service*>(data);
    DMRCP_EventContext* context = contextOf(service);
    if (context == nullptr)
        return;
    DMRCP_Device* root = rootOf(service);
    if (root != nullptr && root->EventReferences > 0)
        --root->EventReferences; // the timer's reference passes to the request
    const Target target = targetOf(service->EventSubURL);
    ILibHTTPPacket* packet = subscribeRequest("SUBSCRIBE", target);
    // A service without an SID renews with an empty SID header.
    addHeader(packet, "SID", service->SubscriptionId != nullptr ? service->SubscriptionId : "");
    addHeader(packet, "TIMEOUT", kSubscriptionTimeout);
    addHeader(packet, "User-Agent", context->Platform);
    send(context, target, packet, DMRCP_OnSubscribeSink, service);
}

// All received body bytes are consumed at once, and nothing else happens until the response is
// complete.
void DMRCP_OnSubscribeSink(ILibWebClient_StateObject*, int, ILibHTTPPacket* header, char*, int* beginPointer,
                           int endPointer, int done, void* user1, void* user2, int*)
{
    *beginPointer = endPointer;
    if (done == 0)
        return;
    auto* service = static_cast<DMRCP_Service*>(user1);
    auto* context = static_cast<DMRCP_EventContext*>(user2);
    if (header != nullptr && header->StatusCode >= 200 && header->StatusCode <= 299) {
        for (ILibHTTPPacketHeaderLine* line = header->FirstField; line != nullptr; line = line->NextField) {
            if (line->FieldLength == 3 && strncasecmp(line->Field, "SID", 3) == 0) {
                // Only the first SID is kept, so renewals do not replace or re-file the id.
                if (service->SubscriptionId == nullptr && line->FieldDataLength > 0) {
                    service->SubscriptionId = ILibString_Copy(line->FieldData, line->FieldDataLength);
                    ILibAddEntry(context->SidTable, service->SubscriptionId, line->FieldDataLength, service);
                }
            } else if (line->FieldLength == 7 && strncasecmp(line->Field, "TIMEOUT", 7) == 0) {
                // Each TIMEOUT line schedules its own renewal and takes its own reference, while a
                // 2xx reply without TIMEOUT leaves the subscription without renewal.
                const int delay = DMRCP_RenewDelayMs(line->FieldData, line->FieldDataLength);
                addRef(context, service);
                DMRCP_Device* root = rootOf(service);
                if (root != nullptr)
                    ++root->EventReferences;
                ILibLifeTime_AddEx(context->TimerMonitor, service, delay, DMRCP_Renew, nullptr);
            }
        }
    } else {
        UPNP_LOG("events: subscription for %s failed (%d)", service->EventSubURL != nullptr ? service->EventSubURL : "",
                 header != nullptr ? header->StatusCode : -1);
    }
    // The request's reference goes back whether the reply succeeded, failed or never arrived (a
    // null header is logged as -1).
    release(context, service);
}

void DMRCP_OnUnSubscribeSink(ILibWebClient_StateObject*, int, ILibHTTPPacket*, char*, int* beginPointer, int endPointer,
                             int done, void* user1, void* user2, int*)
{
    *beginPointer = endPointer;
    if (done == 0)
        return;
    // The reply's content is ignored; only the request's reference is given back.
    release(static_cast<DMRCP_EventContext*>(user2), static_cast<DMRCP_Service*>(user1));
}

void DMRCP_OnSessionSink(ILibWebServer_Session* session, void* user)
{
    // Every request on the session then reaches DMRCP_OnEventSink with the context as User.
    session->OnReceive = DMRCP_OnEventSink;
    session->User = user;
}

void DMRCP_OnEventSink(ILibWebServer_Session* session, int, ILibHTTPPacket* header, char* bodyBuffer, int* beginPointer,
                       int endPointer, int done)
{
    auto* context = static_cast<DMRCP_EventContext*>(session->User);
    // Data without headers or context is discarded.
    if (header == nullptr || context == nullptr) {
        *beginPointer = endPointer;
        return;
    }
    // Runs before the body has arrived: "100-Continue", compared without case, gets an interim
    // reply, any other Expect value gets 417 and the session is closed.
    if (session->User2 != kExpectHandled && done == 0) {
        session->User2 = kExpectHandled;
        const char* expect = ILibGetHeaderLine(header, "expect", 6);
        if (expect != nullptr) {
            static char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            static char kFailed[] = "HTTP/1.1 417 Expectation Failed\r\n\r\n";
            if (strcasecmp(expect, "100-Continue") == 0) {
                ILibWebServer_Send_Raw(session, kContinue, sizeof kContinue - 1, ILibAsyncSocket_MemoryOwnership_STATIC,
                                       0);
            } else {
                ILibWebServer_Send_Raw(session, kFailed, sizeof kFailed - 1, ILibAsyncSocket_MemoryOwnership_STATIC, 1);
                ILibWebServer_DisconnectSession(session);
                return;
            }
        }
    }
    // Until done the body stays unconsumed, so it builds up and arrives whole in the final call.
    if (done == 0)
        return;
    *beginPointer = endPointer;
    ILibHTTPPacket* reply = ILibCreateEmptyPacket();
    ILibSetVersion(reply, "1.1", 3);
    ILibAddHeaderLine(reply, "Server", 6, context->Platform, static_cast<int>(std::strlen(context->Platform)));
    ILibAddHeaderLine(reply, "Content-Length", 14, "0", 1);
    DMRCP_Service* service = nullptr;
    for (ILibHTTPPacketHeaderLine* line = header->FirstField; line != nullptr; line = line->NextField) {
        if (line->FieldLength == 3 && strncasecmp(line->Field, "SID", 3) == 0) {
            service =
                static_cast<DMRCP_Service*>(ILibGetEntry(context->SidTable, line->FieldData, line->FieldDataLength));
            break;
        }
    }
    // A NOTIFY without an SID, or with one not in SidTable, gets 412 and no callback runs.
    if (service == nullptr) {
        ILibSetStatusCode(reply, 412, "Failed", 6);
    } else {
        ILibSetStatusCode(reply, 200, "OK", 2);
        // endPointer is the whole accumulated body, passed on as its length.
        if (bodyBuffer != nullptr && endPointer > 0) {
            const char* type = service->ServiceType;
            if (typeIs(type, "urn:schemas-upnp-org:service:AVTransport:"))
                DMRCP_AVTransport_EventSink(bodyBuffer, endPointer, service);
            else if (typeIs(type, "urn:schemas-upnp-org:service:ConnectionManager:"))
                DMRCP_ConnectionManager_EventSink(bodyBuffer, endPointer, service);
            else if (typeIs(type, "urn:schemas-upnp-org:service:RenderingControl:"))
                DMRCP_RenderingControl_EventSink(bodyBuffer, endPointer, service);
        }
    }
    ILibWebServer_Send(session, reply);
}

void DMRCP_AVTransport_EventSink(char* buffer, int bufferLength, DMRCP_Service* service)
{
    dispatch(buffer, bufferLength, service, {{"LastChange", DMRCP_EventCallback_AVTransport_LastChange}});
}

void DMRCP_ConnectionManager_EventSink(char* buffer, int bufferLength, DMRCP_Service* service)
{
    dispatch(buffer, bufferLength, service,
             {{"SourceProtocolInfo", DMRCP_EventCallback_ConnectionManager_SourceProtocolInfo},
              {"SinkProtocolInfo", DMRCP_EventCallback_ConnectionManager_SinkProtocolInfo},
              {"CurrentConnectionIDs", DMRCP_EventCallback_ConnectionManager_CurrentConnectionIDs}});
}

void DMRCP_RenderingControl_EventSink(char* buffer, int bufferLength, DMRCP_Service* service)
{
    dispatch(buffer, bufferLength, service, {{"LastChange", DMRCP_EventCallback_RenderingControl_LastChange}});
}

// Does nothing for an unregistered service; the registry lock is let go before the SID table and
// timers are touched.
void DMRCP_ForgetSubscription(DMRCP_Service* service)
{
    DMRCP_EventContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        auto it = registry().find(service);
        if (it == registry().end())
            return;
        context = it->second;
        registry().erase(it);
    }
    if (service->SubscriptionId != nullptr && context->SidTable != nullptr) {
        const int length = static_cast<int>(std::strlen(service->SubscriptionId));
        // The SID entry is removed only while it still maps to this service, and SubscriptionId
        // itself is not freed here.
        if (ILibGetEntry(context->SidTable, service->SubscriptionId, length) == service)
            ILibDeleteEntry(context->SidTable, service->SubscriptionId, length);
    }
    // Every timer keyed on this service is removed, so no later renewal can run with it.
    if (context->TimerMonitor != nullptr)
        ILibLifeTime_Remove(context->TimerMonitor, service);
}
