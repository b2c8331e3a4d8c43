#pragma once

// GENA event subscriptions of a control point: SUBSCRIBE for a service, the
// subscription id and renewal at half the granted time, UNSUBSCRIBE, and the
// NOTIFY requests the renderer sends to the control point's event server,
// whose evented state variables go to the process-wide event callbacks.
// Everything but subscribing runs on the chain thread.

#include "dlna/upnp/DMRCP_Device.h"
#include "dlna/upnp/ILibWebClient.h"
#include "dlna/upnp/ILibWebServer.h"

#include <functional>

struct ILibHashTree;
struct ILibLifeTime;

// What a control point lends its subscriptions.
struct DMRCP_EventContext
{
    ILibWebClient* HttpClient = nullptr;
    ILibWebServer* EventServer = nullptr;
    ILibLifeTime* TimerMonitor = nullptr; // renewals, keyed by their service
    ILibHashTree* SidTable = nullptr; // subscription id -> service
    const char* Platform = ""; // User-Agent and Server texts
    // One reference on a device tree, taken for each request in flight and each scheduled renewal.
    std::function<void(DMRCP_Device* root)> AddRef;
    std::function<void(DMRCP_Device* root)> Release;
};

// Evented variables: a routine given (service, text) per variable; an unset
// one skips its variable. The text lives in the request and is valid during
// the call only; it is passed as received (escaped).
using DMRCP_EventCallback = void (*)(DMRCP_Service* service, char* value);
extern DMRCP_EventCallback DMRCP_EventCallback_AVTransport_LastChange;
extern DMRCP_EventCallback DMRCP_EventCallback_ConnectionManager_SourceProtocolInfo;
extern DMRCP_EventCallback DMRCP_EventCallback_ConnectionManager_SinkProtocolInfo;
extern DMRCP_EventCallback DMRCP_EventCallback_ConnectionManager_CurrentConnectionIDs;
extern DMRCP_EventCallback DMRCP_EventCallback_RenderingControl_LastChange;

// Renewal delay for a TIMEOUT that is infinite, malformed or not positive:
// no renderer answer may make the control point renew in a tight loop.
constexpr int DMRCP_FallbackRenewMs = 90000;
constexpr int DMRCP_MinimumRenewMs = 1000;
constexpr int DMRCP_SubscriptionQos = 6;

// Any thread.
void DMRCP_SubscribeForUPnPEvents(DMRCP_Service* service, DMRCP_EventContext* context);
void DMRCP_UnSubscribeUPnPEvents(DMRCP_Service* service, DMRCP_EventContext* context);
// Renewal delay in milliseconds for a TIMEOUT value ("Second-1800").
int DMRCP_RenewDelayMs(const char* timeout, int length);
// Timer routine: sends the renewal of the service's subscription.
void DMRCP_Renew(void* service);
// Session routine of the event server; user is the DMRCP_EventContext.
void DMRCP_OnSessionSink(ILibWebServer_Session* session, void* user);
void DMRCP_OnEventSink(ILibWebServer_Session* session, int InterruptFlag, ILibHTTPPacket* header, char* bodyBuffer,
                       int* beginPointer, int endPointer, int done);
void DMRCP_OnSubscribeSink(ILibWebClient_StateObject* session, int InterruptFlag, ILibHTTPPacket* header,
                           char* bodyBuffer, int* beginPointer, int endPointer, int done, void* user1, void* user2,
                           int* PAUSE);
void DMRCP_OnUnSubscribeSink(ILibWebClient_StateObject* session, int InterruptFlag, ILibHTTPPacket* header,
                             char* bodyBuffer, int* beginPointer, int endPointer, int done, void* user1, void* user2,
                             int* PAUSE);
void DMRCP_AVTransport_EventSink(char* buffer, int bufferLength, DMRCP_Service* service);
void DMRCP_ConnectionManager_EventSink(char* buffer, int bufferLength, DMRCP_Service* service);
void DMRCP_RenderingControl_EventSink(char* buffer, int bufferLength, DMRCP_Service* service);
// Forgets the service's subscription bookkeeping (its SID table entry and renewal timers).
void DMRCP_ForgetSubscription(DMRCP_Service* service);
