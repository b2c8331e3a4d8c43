#pragma once

#include "dlna/control/RendererCP.h"
#include "dlna/upnp/ILibChain.h"

#include <functional>
#include <mutex>

struct DMRCP_ControlPoint;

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
// Sends nothing (and never calls back) when no seek unit is allowed.
void RCP_Seek(AVRendererConnection* c, int seconds, RCP_Callback cb);
void RCP_SetVolume(AVRendererConnection* c, const std::string& channel, int percent, RCP_Callback cb);
void RCP_SetMute(AVRendererConnection* c, const std::string& channel, int mute, RCP_Callback cb);
void RCP_GetPosition(AVRendererConnection* c, RCP_PositionCallback cb);
// The state fetch; the callback gets the connection's FailedStep.
void RCP_ReAcquireConnectionState(AVRendererConnection* c, RCP_Callback cb);
