#pragma once

#include "dlna/control/RendererCP.h"
#include "dlna/upnp/ILibChain.h"

#include <functional>
#include <mutex>

struct DMRCP_ControlPoint;
struct DMRCP_Service;

// The renderer control layer's control point: one per process, on a chain.
struct RCPToken : ILibChainObject
{
    DMRCP_ControlPoint* ControlPoint = nullptr;
    std::mutex Lock;
    ILibChain* Chain = nullptr;
    void* Tag = nullptr;
};

extern RCPToken* UPnP_CP;
// Set by the user; called on the chain thread.
extern void (*RendererAdded)(RCPToken* token, AVRenderer* renderer);
extern void (*RendererRemoved)(RCPToken* token, AVRenderer* renderer, int code);

// Results of the actions: 0, a UPnP error code, -1, -2, 5, or -1000 when the
// request could not be sent (then reported at once on the caller's thread).
constexpr int RCP_NOT_SENT = -1000;
using RCP_Callback = std::function<void(int result)>;
using RCP_PositionCallback = std::function<void(int result, int relativeSeconds, int durationSeconds)>;

RCPToken* CreateRendererCP(ILibChain* chain);
// Points the event notifications of every renderer service at this layer
// (CreateRendererCP does it first).
void RCP_InstallEventSinks();
void RCPToken_SetTag(RCPToken* token, void* tag);
void* RCPToken_GetTag(RCPToken* token);
void RCP_IPAddressChanged(RCPToken* token);
void RCP_SearchDevice();

int RCP_SupportVolume(AVRenderer* renderer);
int RCP_SupportMute(AVRenderer* renderer);
uint16_t RCS_GetMaxVolume(AVRenderer* renderer);
uint16_t RCS_GetMinVolume(AVRenderer* renderer);
// Host of the renderer's ConnectionManager control URL; empty without one.
std::string RCP_RendererAddress(AVRenderer* renderer);

// Actions on a connection; the callbacks run on the chain thread.
void RCP_SetUri(AVRendererConnection* c, const std::string& uri, const std::string& metadata, RCP_Callback cb);
void RCP_Play(AVRendererConnection* c, RCP_Callback cb);
void RCP_Pause(AVRendererConnection* c, RCP_Callback cb);
void RCP_Stop(AVRendererConnection* c, RCP_Callback cb);
// Sends nothing and calls back RCP_NOT_SENT at once when no seek unit is allowed.
void RCP_Seek(AVRendererConnection* c, int seconds, RCP_Callback cb);
void RCP_SetVolume(AVRendererConnection* c, const std::string& channel, int percent, RCP_Callback cb);
void RCP_SetMute(AVRendererConnection* c, const std::string& channel, int mute, RCP_Callback cb);
void RCP_GetPosition(AVRendererConnection* c, RCP_PositionCallback cb);
void RCP_Next(AVRendererConnection* c, RCP_Callback cb);
void RCP_Prev(AVRendererConnection* c, RCP_Callback cb);
// The play mode of the highest bit set (bits 0 to 5).
void RCP_SetPlayMode(AVRendererConnection* c, uint32_t modeBits, RCP_Callback cb);
void RCP_GetMediaInfo(
    AVRendererConnection* c,
    std::function<void(int result, int tracks, int durationSeconds, const std::string& uri, const std::string& nextUri)>
        cb);
void RCP_GetTransportInfo(
    AVRendererConnection* c,
    std::function<void(int result, const std::string& state, const std::string& status, const std::string& speed)> cb);
// GetVolume and GetMute of the "Master" channel.
void RCP_GetVolume(AVRendererConnection* c, std::function<void(int result, uint16_t value)> cb);
void RCP_GetMute(AVRendererConnection* c, std::function<void(int result, uint16_t value)> cb);
void RCP_GetDeviceCap(AVRendererConnection* c,
                      std::function<void(int result, const std::string& playMedia, const std::string& recMedia,
                                         const std::string& recQualityModes)>
                          cb);
uint32_t RCP_SupportPlayMode(AVRenderer* renderer, uint32_t bits);
const char* RCP_GetDLNADOC(AVRenderer* renderer);
const char* RCP_GetDLNACAP(AVRenderer* renderer);
void RCP_AddRef(AVRenderer* renderer);
void RCP_Release(AVRenderer* renderer);
void LockRendererCP(RCPToken* token);
void UnLockRendererCP(RCPToken* token);
void RCP_SearchDeviceWithUDN(const char* udn);
// Subscribes to the renderer's three services.
void HookupEvents(AVRenderer* renderer);
// The state fetch; the callback gets the connection's FailedStep.
void RCP_ReAcquireConnectionState(AVRendererConnection* c, RCP_Callback cb);
// The state fetch ending in the connection's NextStep (which must be set).
void UpdateConnectionInfo(AVRendererConnection* c);

// Connections beyond the one made at discovery. The results arrive through
// the renderer's ConnectionAdded and ConnectionRemoved, on the chain thread.

// When set before discovery, a renderer is reported only after its
// ConnectionManager told its sink protocolInfo and connections.
extern int RCP_ProtocolInfoDiscovery;
// The error ConnectionAdded gets when PrepareForConnection fails.
constexpr int RCP_PREPARE_FAILED = 3;
// Any thread: PrepareForConnection for the remote protocolInfo.
void RCP_CreateConnection(AVRenderer* renderer, const std::string& remoteProtocolInfo, void* tag);
// ConnectionComplete; the renderer's next CurrentConnectionIDs removes it.
void RCP_CloseConnection(AVRendererConnection* c);
// 1 when the protocolInfo suits the connection (any renderer entry for the
// connection made at discovery), else 0.
int RCP_CompatibleWithProtocolInfo(AVRendererConnection* c, const char* protocolInfo);
// Chain thread. Brings the connection list in step with a comma-separated
// ID list; `excludedId` is neither added nor removed.
void ProcessConnectionIDEvents(AVRenderer* renderer, const char* ids, int excludedId);
// Chain thread: starts adding the connection of that ID.
void ProcessAddedConnection(AVRenderer* renderer, int connectionId);
// Chain thread: unlinks, reports and frees the first connection of that ID.
void ProcessRemovedConnection(AVRenderer* renderer, int connectionId);
// The ConnectionManager event handlers.
void UPnPEventSink_ConnectionManager_CurrentConnectionIDs(DMRCP_Service* service, char* value);
void UPnPEventSink_ConnectionManager_SourceProtocolInfo(DMRCP_Service* service, char* value);
void UPnPEventSink_ConnectionManager_SinkProtocolInfo(DMRCP_Service* service, char* value);
