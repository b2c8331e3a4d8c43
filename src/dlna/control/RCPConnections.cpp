// The renderer's connections beyond the one made at discovery: keeping the
// list in step with the ConnectionManager's CurrentConnectionIDs, making and
// closing connections, protocolInfo checks, and the discovery that asks the
// ConnectionManager first.
#include "dlna/cds/DLNAProtocolInfo.h"
#include "dlna/control/RCPLayer.h"
#include "dlna/control/RCPLayerDetail.h"
#include "dlna/upnp/DMRCP_Device.h"
#include "dlna/upnp/UpnpLog.h"

#include <cstdio>
#include <cstring>
#include <memory>

using rcp_detail::Invoke;

int RCP_ProtocolInfoDiscovery = 0;

namespace
{

// Answers from this code up are SOAP faults.
constexpr int kFaultFrom = 300;
// Sink protocolInfo entries kept per renderer.
constexpr size_t kMaxProtocolInfo = 256;

// Shared by every renderer that has no layer, so all of them serialise on this one lock.
std::mutex g_fallbackLock;

// The layer's Lock; a renderer outside a layer (tests) gets a lock of its own.
std::mutex& LayerLock(AVRenderer* r)
{
    return r->CP ? r->CP->Lock : g_fallbackLock;
}

// Pending IDs are kept as decimal text. Sixteen bytes hold any int, whose longest form is 11
// characters plus a terminator.
std::string IdText(int id)
{
    char text[16];
    snprintf(text, sizeof text, "%d", id);
    return text;
}

// Under the layer's Lock: which IDs to add (now pending) and to remove.
void Plan(AVRenderer* r, const std::vector<int>& ids, int excluded, std::vector<int>& added, std::vector<int>& removed)
{
    for (int id : ids) {
        const std::string text = IdText(id);
        if (id == excluded || RCP_FindConnection(r, id) || r->PendingConnectionIDs.count(text))
            continue;
        r->PendingConnectionIDs.insert(text);
        added.push_back(id);
    }
    for (AVRendererConnection* c = r->Connections; c; c = c->Next) {
        if (c->ConnectionID == excluded)
            continue;
        bool listed = false;
        for (int id : ids)
            listed = listed || id == c->ConnectionID;
        if (!listed)
            removed.push_back(c->ConnectionID);
    }
}

// Runs after the lock is released, because both steps start requests and call the renderer's
// callbacks.
void Apply(AVRenderer* r, const std::vector<int>& added, const std::vector<int>& removed)
{
    for (int id : added)
        ProcessAddedConnection(r, id);
    for (int id : removed)
        ProcessRemovedConnection(r, id);
}

// The last step for a new record, after UpdateConnectionInfo has filled it in. It moves the record
// out of Preparing into the linked list and reports it once with its FailedStep. The tag is read
// before the request is freed; a record from ProcessAddedConnection has no request, so its tag is
// null.
void FinishedPrepareForConnection(AVRendererConnection* c)
{
    AVRenderer* r = c->Renderer;
    const int failed = c->FailedStep;
    void* tag = c->PendingRequest ? c->PendingRequest->Tag : nullptr;
    delete c->PendingRequest;
    c->PendingRequest = nullptr;
    c->NextStep = nullptr;
    {
        std::lock_guard<std::mutex> guard(LayerLock(r));
        r->PendingConnectionIDs.erase(IdText(c->ConnectionID));
    }
    r->Preparing.erase(c);
    RCP_LinkConnection(r, c);
    if (r->ConnectionAdded)
        r->ConnectionAdded(r, c, failed, tag);
}

// The last step of discovery when the renderer has no PrepareForConnection: its single record has
// been updated, so the renderer is reported.
void StableState_0(AVRendererConnection* c)
{
    c->NextStep = nullptr;
    rcp_detail::Report(c->Renderer);
}

// Fetches the next connection of the list in turn; reports after the last.
void StableState_1(AVRendererConnection* c)
{
    c->NextStep = nullptr;
    if (AVRendererConnection* next = c->Next) {
        next->NextStep = StableState_1;
        UpdateConnectionInfo(next);
        return;
    }
    rcp_detail::Report(c->Renderer);
}

// The connection record for an ID found by the protocol-info discovery; ID 0
// is the renderer's own record, which playback uses.
AVRendererConnection* MakeConnection(AVRenderer* r, int id)
{
    // The renderer's own record is never allocated, which is why ProcessRemovedConnection does not
    // delete it.
    AVRendererConnection* c = id == 0 ? &r->Connection : new AVRendererConnection();
    c->Renderer = r;
    c->ConnectionID = id;
    return c;
}

// GetCurrentConnectionInfo of each listed ID, last first, each found
// connection going to the head; then the state of every connection.
void QueryConnectionInfo(AVRenderer* r, std::shared_ptr<std::vector<int>> ids, size_t remaining)
{
    if (remaining == 0) {
        if (AVRendererConnection* first = r->Connections) {
            first->NextStep = StableState_1;
            UpdateConnectionInfo(first);
        } else {
            rcp_detail::Report(r);
        }
        return;
    }
    const int id = (*ids)[remaining - 1];
    Invoke(r->ConnectionManager, "ConnectionManager", "GetCurrentConnectionInfo", {DMRCP_Value::Number(id)},
           [r, ids, remaining, id](int error, const std::vector<DMRCP_Value>& out) {
               // A fault answer, or an ID that is already a connection, skips that ID, and the
               // walk goes on.
               if (error != 0 && error < kFaultFrom)
                   return; // abandoned, never reported
               if (error == 0 && !RCP_FindConnection(r, id)) {
                   AVRendererConnection* c = MakeConnection(r, id);
                   // GetCurrentConnectionInfo's outputs are RcsID, AVTransportID and ProtocolInfo,
                   // in that order.
                   c->RenderingControlID = static_cast<int>(out[0].number);
                   c->AVTransportID = static_cast<int>(out[1].number);
                   c->ProtocolInfo = out[2].text;
                   RCP_LinkConnection(r, c);
               }
               QueryConnectionInfo(r, ids, remaining - 1);
           });
}

} // namespace

void rcp_detail::StartProtocolInfoDiscovery(AVRenderer* r)
{
    Invoke(r->ConnectionManager, "ConnectionManager", "GetProtocolInfo", {},
           [r](int error, const std::vector<DMRCP_Value>& out) {
               // out[1] is the Sink output. An absent Sink leaves the renderer undiscovered and
               // unreported.
               if (error != 0 || !out[1].present)
                   return;
               r->ProtocolInfo.clear();
               const std::string& sink = out[1].text;
               size_t start = 0;
               // Splits on commas and keeps empty entries, so "a,,b" gives "a", "", "b" and a
               // trailing comma adds an empty last entry. Entries beyond 256 are dropped.
               while (start <= sink.size() && r->ProtocolInfo.size() < kMaxProtocolInfo) {
                   size_t comma = sink.find(',', start);
                   if (comma == std::string::npos)
                       comma = sink.size();
                   r->ProtocolInfo.push_back(sink.substr(start, comma - start));
                   start = comma + 1;
               }
               r->SupportsPrepareForConnection = DMRCP_HasAction(r->ConnectionManager, "PrepareForConnection") ? 1 : 0;
               if (!r->SupportsPrepareForConnection) {
                   // Without PrepareForConnection, the renderer has only the discovery record, as
                   // ID 0. The list is reset before that record is linked.
                   AVRendererConnection* c = MakeConnection(r, 0);
                   c->NextStep = StableState_0;
                   r->Connections = nullptr;
                   RCP_LinkConnection(r, c);
                   UpdateConnectionInfo(c);
                   return;
               }
               // The list is reset, and QueryConnectionInfo rebuilds it from the renderer's own
               // IDs.
               r->Connections = nullptr;
               Invoke(r->ConnectionManager, "ConnectionManager", "GetCurrentConnectionIDs", {},
                      [r](int idsError, const std::vector<DMRCP_Value>& idsOut) {
                          auto ids = std::make_shared<std::vector<int>>();
                          // A missing or unreadable list: reported without connections.
                          if (idsError != 0 || !idsOut[0].present || !RCP_ParseConnectionIDs(idsOut[0].text, *ids)) {
                              rcp_detail::Report(r);
                              return;
                          }
                          QueryConnectionInfo(r, ids, ids->size());
                      });
           });
}

void ProcessConnectionIDEvents(AVRenderer* r, const char* text, int excludedId)
{
    if (!r || !text)
        return;
    std::vector<int> ids;
    // An unreadable list changes nothing: no connection is added or removed.
    if (!RCP_ParseConnectionIDs(text, ids))
        return;
    std::vector<int> added;
    std::vector<int> removed;
    {
        std::lock_guard<std::mutex> guard(LayerLock(r));
        Plan(r, ids, excludedId, added, removed);
    }
    Apply(r, added, removed);
}

// The record waits in Preparing until UpdateConnectionInfo finishes; FinishedPrepareForConnection
// then links and reports it.
void ProcessAddedConnection(AVRenderer* r, int id)
{
    if (!r)
        return;
    // On an error the ID stays pending: later events do not ask again.
    Invoke(r->ConnectionManager, "ConnectionManager", "GetCurrentConnectionInfo", {DMRCP_Value::Number(id)},
           [r, id](int error, const std::vector<DMRCP_Value>& out) {
               if (error != 0)
                   return;
               AVRendererConnection* c = new AVRendererConnection();
               c->Renderer = r;
               c->ConnectionID = id;
               c->RenderingControlID = static_cast<int>(out[0].number);
               c->AVTransportID = static_cast<int>(out[1].number);
               c->ProtocolInfo = out[2].text;
               c->NextStep = FinishedPrepareForConnection;
               r->Preparing.insert(c);
               UpdateConnectionInfo(c);
           });
}

void ProcessRemovedConnection(AVRenderer* r, int id)
{
    // An ID that is not linked, including one still in Preparing, is ignored.
    AVRendererConnection* c = RCP_FindConnection(r, id);
    if (!c)
        return;
    // Unlinked before the callback, so the callback sees the list without this record.
    RCP_UnlinkConnection(r, c);
    if (r->ConnectionRemoved)
        r->ConnectionRemoved(r, c);
    // The discovery record is part of the renderer and lives as long as it.
    if (c != &r->Connection)
        delete c;
}

void UPnPEventSink_ConnectionManager_CurrentConnectionIDs(DMRCP_Service* service, char* value)
{
    AVRenderer* r = rcp_detail::RendererOf(service);
    if (!r || !value)
        return;
    std::vector<int> ids;
    const bool readable = RCP_ParseConnectionIDs(value, ids);
    std::vector<int> added;
    std::vector<int> removed;
    {
        std::lock_guard<std::mutex> guard(LayerLock(r));
        // While any PrepareForConnection is in flight, the event is held rather than applied, and
        // a later event replaces the held text. The last answer applies it with the new ID
        // excluded, so that ID is neither fetched as added nor removed.
        if (r->PendingPrepares != 0) {
            r->DeferredConnectionIDs = value;
            r->HasDeferredConnectionIDs = true;
        } else if (readable) {
            Plan(r, ids, 0, added, removed);
        }
    }
    Apply(r, added, removed);
    // Logs after the lock is released; unreadable text is logged as such.
    UPNP_LOG("UPnP Event from %s/ConnectionManager/CurrentConnectionIDs: %s", r->FriendlyName.c_str(),
             readable ? value : "(unreadable)");
}

// Protocol-info events are ignored; the sink list is read only once, at discovery.
void UPnPEventSink_ConnectionManager_SourceProtocolInfo(DMRCP_Service*, char*)
{
}

void UPnPEventSink_ConnectionManager_SinkProtocolInfo(DMRCP_Service*, char*)
{
}

void RCP_CreateConnection(AVRenderer* r, const std::string& remoteProtocolInfo, void* tag)
{
    if (!r)
        return;
    {
        std::lock_guard<std::mutex> guard(LayerLock(r));
        // Counted before the request is sent, so any CurrentConnectionIDs event that arrives in
        // between is held.
        ++r->PendingPrepares;
    }
    // Wrapped in a shared_ptr because the callback must be copyable. The request is freed with the
    // callback on failure, or released to the new record on success.
    auto request = std::make_shared<std::unique_ptr<RCP_ConnectionRequest>>(new RCP_ConnectionRequest());
    (*request)->Renderer = r;
    (*request)->Tag = tag;
    Invoke(r->ConnectionManager, "ConnectionManager", "PrepareForConnection",
           {DMRCP_Value::Text(remoteProtocolInfo), DMRCP_Value::Text("/"), DMRCP_Value::Number(-1),
            DMRCP_Value::Text("Input")},
           [r, request](int error, const std::vector<DMRCP_Value>& out) {
               std::string deferred;
               bool apply = false;
               // Used only when the call succeeded; 0 otherwise.
               const int id = error == 0 ? static_cast<int>(out[0].number) : 0;
               {
                   std::lock_guard<std::mutex> guard(LayerLock(r));
                   --r->PendingPrepares;
                   if (r->PendingPrepares == 0 && r->HasDeferredConnectionIDs) {
                       deferred.swap(r->DeferredConnectionIDs);
                       r->HasDeferredConnectionIDs = false;
                       apply = true;
                   }
                   // Set up from here on: a later event must not ask for it again.
                   if (error == 0)
                       r->PendingConnectionIDs.insert(IdText(id));
               }
               if (error != 0) {
                   // The held event still applies, as it would have without this request.
                   if (apply)
                       ProcessConnectionIDEvents(r, deferred.c_str(), 0);
                   if (r->ConnectionAdded)
                       r->ConnectionAdded(r, nullptr, RCP_PREPARE_FAILED, (*request)->Tag);
                   return;
               }
               AVRendererConnection* c = new AVRendererConnection();
               c->Renderer = r;
               c->ConnectionID = id;
               // PrepareForConnection answers ConnectionID, AVTransportID and RcsID, a different
               // order from GetCurrentConnectionInfo's.
               c->AVTransportID = static_cast<int>(out[1].number);
               c->RenderingControlID = static_cast<int>(out[2].number);
               c->NextStep = FinishedPrepareForConnection;
               c->PendingRequest = request->release();
               c->PendingRequest->Connection = c;
               r->Preparing.insert(c);
               // Applied before the new record is updated. Excluding the new ID keeps the held
               // event from fetching or removing the record being prepared.
               if (apply)
                   ProcessConnectionIDEvents(r, deferred.c_str(), id);
               UpdateConnectionInfo(c);
           });
}

void RCP_CloseConnection(AVRendererConnection* c)
{
    if (!c || !c->Renderer)
        return;
    // No callback, so there is no report. Nothing here unlinks or deletes the record.
    Invoke(c->Renderer->ConnectionManager, "ConnectionManager", "ConnectionComplete",
           {DMRCP_Value::Number(c->ConnectionID)}, nullptr);
}

int RCP_CompatibleWithProtocolInfo(AVRendererConnection* c, const char* protocolInfo)
{
    if (!c || !c->Renderer || !protocolInfo)
        return 0;
    DLNAProtocolInfo* offered = DLNAProtocolInfo_Parse(protocolInfo, static_cast<int>(strlen(protocolInfo)));
    if (!offered)
        return 0;
    int result = 0;
    // A prepared connection is checked against its own protocolInfo. The discovery record, ID 0,
    // is checked against every sink entry, and the first match wins.
    if (c->ConnectionID != 0) {
        DLNAProtocolInfo* own =
            DLNAProtocolInfo_Parse(c->ProtocolInfo.c_str(), static_cast<int>(c->ProtocolInfo.size()));
        result = own ? DLNAProtocolInfo_IsMatch(own, offered) : 0;
        DLNAProtocolInfo_Destruct(own);
    } else {
        for (const std::string& entry : c->Renderer->ProtocolInfo) {
            DLNAProtocolInfo* own = DLNAProtocolInfo_Parse(entry.c_str(), static_cast<int>(entry.size()));
            result = own ? DLNAProtocolInfo_IsMatch(own, offered) : 0;
            DLNAProtocolInfo_Destruct(own);
            if (result)
                break;
        }
    }
    DLNAProtocolInfo_Destruct(offered);
    return result ? 1 : 0;
}
