/*
 * Drives UPnP A/V renderers from a control point. The discovery callbacks build one AVRenderer per
 * device that has all three services and store it in the device's Tag, so event and removal
 * callbacks can find it again. The public RCP_ functions each send one SOAP action through
 * rcp_detail::Invoke. The state fetch chains its actions so that each response callback starts the
 * next request. UPnP_CP and the RendererAdded/RendererRemoved hooks are process-wide; a renderer
 * is reported only once its volume and mute have been read, unless protocolInfo discovery takes
 * over.
 */
#include "dlna/control/RCPLayer.h"

#include "dlna/control/DMRCP_ControlPoint.h"
#include "dlna/control/DMRCP_Invoke.h"
#include "dlna/control/RCPLayerDetail.h"
#include "dlna/upnp/DMRCP_Events.h"
#include "dlna/upnp/ILibHTTPPacket.h"
#include "dlna/upnp/UpnpLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

// Set by CreateRendererCP and cleared by DestroyToken; it is passed to the hooks and read by the
// search functions, which do nothing while it is null.
RCPToken* UPnP_CP = nullptr;
void (*RendererAdded)(RCPToken* token, AVRenderer* renderer) = nullptr;
void (*RendererRemoved)(RCPToken* token, AVRenderer* renderer, int code) = nullptr;

namespace
{

// Failed-step codes of the state fetch.
constexpr int kStepVolume = 1;
constexpr int kStepMediaInfo = 4;
constexpr int kStepTransportInfo = 5;
constexpr int kStepPositionInfo = 6;
constexpr int kStepMute = 7;
// Answers from this code up are SOAP faults: the step is skipped.
constexpr int kFaultFrom = 300;

// Linear search of the service's state-variable list; unnamed variables are skipped, and a null
// service or no match gives null. ignoreCase switches to strcasecmp.
DMRCP_StateVariable* Variable(DMRCP_Service* service, const char* name, bool ignoreCase = false)
{
    for (DMRCP_StateVariable* v = service ? service->Variables : nullptr; v; v = v->Next) {
        if (v->Name && (ignoreCase ? strcasecmp(v->Name, name) : strcmp(v->Name, name)) == 0)
            return v;
    }
    return nullptr;
}

// Null entries become empty strings so positions match the variable's own list; a null variable
// gives an empty vector.
std::vector<std::string> Allowed(DMRCP_StateVariable* v)
{
    std::vector<std::string> values;
    for (int i = 0; v && i < v->AllowedValueCount; ++i)
        values.push_back(v->AllowedValues[i] ? v->AllowedValues[i] : "");
    return values;
}

} // namespace

// Looks the action up by service and action name. Without a control point, service or descriptor,
// the callback gets RCP_NOT_SENT at once, on the caller's thread, with as many empty outputs as
// the descriptor declares (none if it is missing). Otherwise the target gives DMRCP_InvokeAction
// hooks to hold and release the parent device, to test that the service is still announced and to
// drop its device with a code.
void rcp_detail::Invoke(DMRCP_Service* service, const char* serviceName, const char* action,
                        const std::vector<DMRCP_Value>& inputs, DMRCP_ResponseCallback callback)
{
    DMRCP_ControlPoint* cp = g_dmrcp_cp;
    const DMRCP_ActionInfo* info = DMRCP_FindAction(serviceName, action);
    if (!cp || !service || !info) {
        if (callback)
            callback(RCP_NOT_SENT, std::vector<DMRCP_Value>(info ? info->outputs.size() : 0));
        return;
    }
    DMRCP_InvokeTarget target;
    target.client = cp->HttpClient;
    target.serviceType = service->ServiceType ? service->ServiceType : "";
    target.controlURL = service->ControlURL ? service->ControlURL : "";
    DMRCP_Device* device = service->ParentDevice;
    target.addRef = [device] { DMRCP_AddRef(device); };
    target.release = [device] { DMRCP_Release(device); };
    target.isAnnounced = [service] { return DMRCP_IsAnnouncedService(service); };
    target.dropDevice = [service](int code) { DMRCP_DropServiceDevice(service, code); };
    DMRCP_InvokeAction(target, *info, inputs, std::move(callback));
}

namespace
{

using rcp_detail::Invoke;

// A null callback stays null, so Invoke is given no callback at all.
DMRCP_ResponseCallback Simple(RCP_Callback cb)
{
    if (!cb)
        return nullptr;
    return [cb](int error, const std::vector<DMRCP_Value>&) { cb(error); };
}

} // namespace

// Null when the service or its parent device is missing, or when RemoveSink has already cleared
// the Tag.
AVRenderer* rcp_detail::RendererOf(DMRCP_Service* service)
{
    return service && service->ParentDevice ? static_cast<AVRenderer*>(service->ParentDevice->Tag) : nullptr;
}

// Subscribes first, then sets Reported; RemoveSink calls RendererRemoved only for renderers that
// reached this point.
void rcp_detail::Report(AVRenderer* r)
{
    HookupEvents(r);
    r->Reported = 1;
    if (RendererAdded)
        RendererAdded(UPnP_CP, r);
}

namespace
{

using rcp_detail::RendererOf;
using rcp_detail::Report;

// Volume then mute of every channel, then `next`. Codes -1 and 5 end the
// sequence silently; other codes below 300 end it at once with `next`.
void MuteStep(AVRendererConnection* c, size_t channel, std::function<void()> next);

// Reads each channel of Channels in turn, each answer starting the next request. Channels
// {"Master","LF"} sends GetVolume for Master, then LF; channel 2 is past the end, so MuteStep runs
// if a Mute variable exists, else next.
void VolumeStep(AVRendererConnection* cp, size_t channel, std::function<void()> next)
{
    AVRenderer* r = cp->Renderer;
    AVRendererConnection& c = *cp;
    if (channel >= c.Channels.size()) {
        if (Variable(r->RenderingControl, "Mute"))
            MuteStep(cp, 0, next);
        else
            next();
        return;
    }
    Invoke(r->RenderingControl, "RenderingControl", "GetVolume",
           {DMRCP_Value::Number(c.RenderingControlID), DMRCP_Value::Text(c.Channels[channel])},
           [r, cp, channel, next](int error, const std::vector<DMRCP_Value>& out) {
               AVRendererConnection& conn = *cp;
               if (error == 0) {
                   // The index is checked again because VolumeAndMute can clear or reassign
                   // Volumes between request and answer.
                   if (channel < conn.Volumes.size())
                       conn.Volumes[channel] =
                           RCP_VolumePercent(static_cast<int>(out[0].number), r->MinVolume, r->MaxVolume);
               } else {
                   // -1 and 5 return without calling next, so nothing after this step runs. Other
                   // codes below 300 skip the remaining channels and mute. A fault of 300 or more
                   // leaves this channel at 0 and goes on.
                   conn.FailedStep = kStepVolume;
                   if (error == -1 || error == 5)
                       return;
                   if (error < kFaultFrom) {
                       next();
                       return;
                   }
               }
               VolumeStep(cp, channel + 1, next);
           });
}

// Channel 0 starts a pass: it refills Channels from A_ARG_TYPE_Channel only when empty, and resets
// Mutes to zeros of the same size, so values from an earlier pass do not survive.
void MuteStep(AVRendererConnection* cp, size_t channel, std::function<void()> next)
{
    AVRenderer* r = cp->Renderer;
    AVRendererConnection& c = *cp;
    if (channel == 0) {
        DMRCP_StateVariable* channels = Variable(r->RenderingControl, "A_ARG_TYPE_Channel");
        // Returns without calling next, so the sequence stops silently.
        if (!channels)
            return;
        if (c.Channels.empty())
            c.Channels = Allowed(channels);
        c.Mutes.assign(c.Channels.size(), 0);
    }
    if (channel >= c.Channels.size()) {
        next();
        return;
    }
    Invoke(r->RenderingControl, "RenderingControl", "GetMute",
           {DMRCP_Value::Number(c.RenderingControlID), DMRCP_Value::Text(c.Channels[channel])},
           [cp, channel, next](int error, const std::vector<DMRCP_Value>& out) {
               AVRendererConnection& conn = *cp;
               if (error == 0) {
                   // Guards against Mutes having been reassigned while the request was out.
                   if (channel < conn.Mutes.size())
                       conn.Mutes[channel] = static_cast<int>(out[0].number);
               } else {
                   conn.FailedStep = kStepMute;
                   if (error == -1 || error == 5)
                       return;
                   if (error < kFaultFrom) {
                       next();
                       return;
                   }
               }
               MuteStep(cp, channel + 1, next);
           });
}

// Volume and mute as at discovery, ending in `next`.
void VolumeAndMute(AVRendererConnection* cp, std::function<void()> next)
{
    AVRenderer* r = cp->Renderer;
    AVRendererConnection& c = *cp;
    // Three cases. With a Volume variable, channels come from the allowed values and volume then
    // mute are read. With only Mute, Volumes are cleared and MuteStep refills Channels only if
    // they are empty. With neither, all lists are cleared and next runs at once.
    if (Variable(r->RenderingControl, "Volume")) {
        DMRCP_StateVariable* channels = Variable(r->RenderingControl, "A_ARG_TYPE_Channel");
        // Without the channel variable next never runs, so at discovery the renderer is never
        // reported.
        if (!channels)
            return;
        c.Channels = Allowed(channels);
        c.Volumes.assign(c.Channels.size(), 0);
        VolumeStep(cp, 0, next);
    } else if (Variable(r->RenderingControl, "Mute")) {
        c.Volumes.clear();
        MuteStep(cp, 0, next);
    } else {
        c.Channels.clear();
        c.Volumes.clear();
        c.Mutes.clear();
        next();
    }
}

// Discovery callback given to DMRCP_CreateControlPoint. A device lacking any of the three services
// is ignored: nothing is allocated and its Tag is left alone.
void DiscoverSink(DMRCP_Device* device)
{
    DMRCP_Service* rcs = DMRCP_GetService_RenderingControl(device);
    DMRCP_Service* avt = DMRCP_GetService_AVTransport(device);
    DMRCP_Service* cm = DMRCP_GetService_ConnectionManager(device);
    if (!rcs || !avt || !cm)
        return;
    AVRenderer* r = new AVRenderer();
    r->UPnPDevice = device;
    r->RenderingControl = rcs;
    r->AVTransport = avt;
    r->ConnectionManager = cm;
    r->FriendlyName = device->FriendlyName ? device->FriendlyName : "";
    device->Tag = r;
    UPNP_LOG("**<< UPnP A/V Renderer Added: %s >>**", r->FriendlyName.c_str());
    // Each allowed CurrentPlayMode value ORs its bit into PlayModes; the other three variables
    // keep their allowed lists for mapping later answers.
    for (DMRCP_StateVariable* v = avt->Variables; v; v = v->Next) {
        if (!v->Name)
            continue;
        if (strcmp(v->Name, "CurrentPlayMode") == 0) {
            for (const std::string& mode : Allowed(v))
                r->PlayModes |= RCP_PlayModeBit(mode.c_str());
        } else if (strcmp(v->Name, "TransportStatus") == 0) {
            r->TransportStatusValues = Allowed(v);
        } else if (strcmp(v->Name, "PlaybackStorageMedium") == 0) {
            r->PlaybackStorageMedium = Allowed(v);
        } else if (strcmp(v->Name, "RecordStorageMedium") == 0) {
            r->RecordStorageMedium = Allowed(v);
        }
    }
    // Needs RenderingControl already set, since both read it through r. Max is 100 when Volume
    // declares no maximum, and 0 when there is no Volume variable.
    r->MinVolume = RCS_GetMinVolume(r);
    r->MaxVolume = RCS_GetMaxVolume(r);
    r->CP = UPnP_CP;
    r->SupportsPrepareForConnection = 0;
    r->Connection.Renderer = r;
    // Linking the connection and reporting are left to protocolInfo discovery.
    if (RCP_ProtocolInfoDiscovery) {
        rcp_detail::StartProtocolInfoDiscovery(r);
        return;
    }
    // Report runs only if VolumeAndMute reaches its end. An error below 300 still reaches it, but
    // -1, 5 or a missing channel variable do not.
    RCP_LinkConnection(r, &r->Connection);
    VolumeAndMute(&r->Connection, [r] { Report(r); });
}

// The Tag is cleared before the hook so LastChange events that arrive later find no renderer.
// Devices without a renderer are only logged.
void RemoveSink(DMRCP_Device* device, int code)
{
    AVRenderer* r = static_cast<AVRenderer*>(device->Tag);
    UPNP_LOG("**<< UPnP A/V Renderer Removed: %s >>**", device->FriendlyName ? device->FriendlyName : "");
    if (!r)
        return;
    device->Tag = nullptr;
    if (r->Reported && RendererRemoved)
        RendererRemoved(UPnP_CP, r, code);
    delete r;
}

// Ignored once the device has no renderer or when the value is null.
void OnAVTransportLastChange(DMRCP_Service* service, char* value)
{
    AVRenderer* r = RendererOf(service);
    if (r && value)
        RCP_ProcessAVTEvent(*r, value);
}

// Same guard as the AVTransport handler, for RenderingControl LastChange.
void OnRenderingControlLastChange(DMRCP_Service* service, char* value)
{
    AVRenderer* r = RendererOf(service);
    if (r && value)
        RCP_ProcessRCSEvent(*r, value);
}

// The token's Destroy hook; it only forgets the global, so later searches do nothing.
void DestroyToken(void*)
{
    if (UPnP_CP) {
        UPnP_CP = nullptr;
    }
}

} // namespace

// The two LastChange handlers are local to this file; the three ConnectionManager ones are
// declared in the header.
void RCP_InstallEventSinks()
{
    DMRCP_EventCallback_AVTransport_LastChange = OnAVTransportLastChange;
    DMRCP_EventCallback_RenderingControl_LastChange = OnRenderingControlLastChange;
    DMRCP_EventCallback_ConnectionManager_CurrentConnectionIDs = UPnPEventSink_ConnectionManager_CurrentConnectionIDs;
    DMRCP_EventCallback_ConnectionManager_SourceProtocolInfo = UPnPEventSink_ConnectionManager_SourceProtocolInfo;
    DMRCP_EventCallback_ConnectionManager_SinkProtocolInfo = UPnPEventSink_ConnectionManager_SinkProtocolInfo;
}

// Sinks are installed before the control point exists, so they are in place before it can deliver
// any event. A second call replaces UPnP_CP.
RCPToken* CreateRendererCP(ILibChain* chain)
{
    RCP_InstallEventSinks();
    RCPToken* token = new RCPToken();
    token->Destroy = DestroyToken;
    token->ControlPoint = DMRCP_CreateControlPoint(chain, DiscoverSink, RemoveSink);
    token->Chain = chain;
    UPnP_CP = token;
    ILibAddToChain(chain, token);
    return token;
}

void RCPToken_SetTag(RCPToken* token, void* tag)
{
    if (token)
        token->Tag = tag;
}

void* RCPToken_GetTag(RCPToken* token)
{
    return token ? token->Tag : nullptr;
}

void RCP_IPAddressChanged(RCPToken* token)
{
    if (token)
        DMRCP__CP_IPAddressListChanged(token->ControlPoint);
}

void RCP_SearchDevice()
{
    if (UPnP_CP && UPnP_CP->ControlPoint)
        DMRCP_SearchDevice(UPnP_CP->ControlPoint);
}

int RCP_SupportVolume(AVRenderer* r)
{
    return r && r->RenderingControl && Variable(r->RenderingControl, "Volume") ? 1 : 0;
}

int RCP_SupportMute(AVRenderer* r)
{
    return r && r->RenderingControl && Variable(r->RenderingControl, "Mute") ? 1 : 0;
}

// The maximum text goes through atoi and is narrowed to 16 bits.
uint16_t RCS_GetMaxVolume(AVRenderer* r)
{
    DMRCP_StateVariable* v = r ? Variable(r->RenderingControl, "Volume") : nullptr;
    if (!v)
        return 0;
    return v->Maximum ? static_cast<uint16_t>(atoi(v->Maximum)) : 100;
}

// 0 when Volume is absent or declares no minimum.
uint16_t RCS_GetMinVolume(AVRenderer* r)
{
    DMRCP_StateVariable* v = r ? Variable(r->RenderingControl, "Volume") : nullptr;
    return v && v->Minimum ? static_cast<uint16_t>(atoi(v->Minimum)) : 0;
}

// Only the host part of the control URL is kept; host and path are released with free once the
// host has been copied.
std::string RCP_RendererAddress(AVRenderer* r)
{
    if (!r || !r->ConnectionManager || !r->ConnectionManager->ControlURL)
        return std::string();
    char* host = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    ILibParseUri(r->ConnectionManager->ControlURL, &host, &port, &path);
    std::string address = host ? host : "";
    free(host);
    free(path);
    return address;
}

namespace
{

// The member pointer picks the service to require. On failure cb gets RCP_NOT_SENT synchronously
// and the caller must send nothing.
bool Usable(AVRendererConnection* c, DMRCP_Service* AVRenderer::*service, const RCP_Callback& cb)
{
    if (c && c->Renderer && c->Renderer->*service)
        return true;
    if (cb)
        cb(RCP_NOT_SENT);
    return false;
}

} // namespace

void RCP_SetUri(AVRendererConnection* c, const std::string& uri, const std::string& metadata, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    Invoke(c->Renderer->AVTransport, "AVTransport", "SetAVTransportURI",
           {DMRCP_Value::Number(c->AVTransportID), DMRCP_Value::Text(uri), DMRCP_Value::Text(metadata)}, Simple(cb));
}

// "1" is the Play action's Speed argument.
void RCP_Play(AVRendererConnection* c, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    Invoke(c->Renderer->AVTransport, "AVTransport", "Play",
           {DMRCP_Value::Number(c->AVTransportID), DMRCP_Value::Text("1")}, Simple(cb));
}

void RCP_Pause(AVRendererConnection* c, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    Invoke(c->Renderer->AVTransport, "AVTransport", "Pause", {DMRCP_Value::Number(c->AVTransportID)}, Simple(cb));
}

void RCP_Stop(AVRendererConnection* c, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    Invoke(c->Renderer->AVTransport, "AVTransport", "Stop", {DMRCP_Value::Number(c->AVTransportID)}, Simple(cb));
}

// Scans every A_ARG_TYPE_SeekMode variable case-insensitively. REL_TIME wins when allowed, with
// its target formatted by RCP_SeekTarget; otherwise ABS_COUNT gets the seconds as decimal text, so
// 90 is sent as "90".
void RCP_Seek(AVRendererConnection* c, int seconds, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    bool rel = false;
    bool abs = false;
    for (DMRCP_StateVariable* v = c->Renderer->AVTransport->Variables; v; v = v->Next) {
        if (!v->Name || strcasecmp(v->Name, "A_ARG_TYPE_SeekMode") != 0)
            continue;
        for (const std::string& unit : Allowed(v)) {
            rel = rel || strcasecmp(unit.c_str(), "REL_TIME") == 0;
            abs = abs || strcasecmp(unit.c_str(), "ABS_COUNT") == 0;
        }
    }
    if (!rel && !abs) {
        // Nothing can be sent: say so now rather than leave the caller waiting.
        if (cb)
            cb(RCP_NOT_SENT);
        return;
    }
    Invoke(c->Renderer->AVTransport, "AVTransport", "Seek",
           {DMRCP_Value::Number(c->AVTransportID), DMRCP_Value::Text(rel ? "REL_TIME" : "ABS_COUNT"),
            DMRCP_Value::Text(rel ? RCP_SeekTarget(seconds) : std::to_string(seconds))},
           Simple(cb));
}

void RCP_SetVolume(AVRendererConnection* c, const std::string& channel, int percent, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::RenderingControl, cb))
        return;
    // The percent is scaled into the renderer's MinVolume to MaxVolume range read at discovery.
    int desired = RCP_DesiredVolume(static_cast<int8_t>(percent), c->Renderer->MinVolume, c->Renderer->MaxVolume);
    Invoke(c->Renderer->RenderingControl, "RenderingControl", "SetVolume",
           {DMRCP_Value::Number(c->RenderingControlID), DMRCP_Value::Text(channel), DMRCP_Value::Number(desired)},
           Simple(cb));
}

void RCP_SetMute(AVRendererConnection* c, const std::string& channel, int mute, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::RenderingControl, cb))
        return;
    Invoke(c->Renderer->RenderingControl, "RenderingControl", "SetMute",
           {DMRCP_Value::Number(c->RenderingControlID), DMRCP_Value::Text(channel), DMRCP_Value::Number(mute)},
           Simple(cb));
}

namespace
{

// An absent value or NOT_IMPLEMENTED gives 0; otherwise the text is parsed as a duration in
// seconds.
int TimeValue(const DMRCP_Value& v)
{
    if (!v.present || v.text == "NOT_IMPLEMENTED")
        return 0;
    return RCP_DurationSeconds(v.text.c_str());
}

} // namespace

// Reports out[4] as the relative position, and takes the duration from out[1] or falls back to
// out[5].
void RCP_GetPosition(AVRendererConnection* c, RCP_PositionCallback cb)
{
    if (!c || !c->Renderer || !c->Renderer->AVTransport) {
        if (cb)
            cb(RCP_NOT_SENT, 0, 0);
        return;
    }
    Invoke(c->Renderer->AVTransport, "AVTransport", "GetPositionInfo", {DMRCP_Value::Number(c->AVTransportID)},
           [cb](int error, const std::vector<DMRCP_Value>& out) {
               if (!cb)
                   return;
               if (error != 0) {
                   cb(error, 0, 0);
                   return;
               }
               int duration = TimeValue(out[1]);
               // Tests the raw output, not the parsed 0, so a real zero duration is kept rather
               // than replaced.
               if (!out[1].present || out[1].text == "NOT_IMPLEMENTED")
                   duration = TimeValue(out[5]);
               cb(0, TimeValue(out[4]), duration);
           });
}

namespace
{

constexpr int kStepSettings = 2;
constexpr int kStepConnection = 8;

// One action of the state fetch: the service to use, its names, the code noted on failure and how
// to store the outputs.
struct FetchStep
{
    DMRCP_Service* AVRenderer::*service;
    const char* serviceName;
    const char* action;
    int failedStep;
    bool connectionId; // the ConnectionManager ID instead of the AVTransport one
    // Called for every answer, errors included, so a step can clear its fields on failure.
    std::function<void(AVRendererConnection*, int, const std::vector<DMRCP_Value>&)> apply;
};

// Splits on commas and replaces each item by the equal allowed value or RCP_INVALID. "NETWORK,HDD"
// with allowed {"NETWORK"} gives {"NETWORK", RCP_INVALID}. An empty list gives an empty vector.
std::vector<std::string> MapMedia(const std::string& list, const std::vector<std::string>& allowed)
{
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal the size, so "A," yields a last empty item that maps to RCP_INVALID before
    // the break.
    while (!list.empty() && start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string mapped = RCP_INVALID;
        for (const std::string& a : allowed)
            if (a == item)
                mapped = a;
        out.push_back(mapped);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// Built once; answers find their entry by index, so the order here is the order of requests.
const std::vector<FetchStep>& FetchSteps()
{
    static const std::vector<FetchStep> steps = {
        {&AVRenderer::ConnectionManager, "ConnectionManager", "GetCurrentConnectionInfo", kStepConnection, true,
         [](AVRendererConnection* c, int error, const std::vector<DMRCP_Value>& out) {
             if (error == 0)
                 c->ProtocolInfo = out[2].text;
         }},
        {&AVRenderer::AVTransport, "AVTransport", "GetDeviceCapabilities", kStepConnection, false,
         [](AVRendererConnection* c, int error, const std::vector<DMRCP_Value>& out) {
             if (error != 0)
                 return;
             c->PlayMedia = MapMedia(out[0].text, c->Renderer->PlaybackStorageMedium);
             c->RecordMedia = MapMedia(out[1].text, c->Renderer->RecordStorageMedium);
         }},
        {&AVRenderer::AVTransport, "AVTransport", "GetMediaInfo", kStepMediaInfo, false,
         [](AVRendererConnection* c, int error, const std::vector<DMRCP_Value>& out) {
             // The URI and track count change under the renderer's Lock. They are cleared first so
             // a failed answer leaves them empty and zero.
             std::lock_guard<std::mutex> guard(c->Renderer->Lock);
             c->AVTransportURI.clear();
             c->NumberOfTracks = 0;
             if (error == 0) {
                 c->AVTransportURI = out[2].text;
                 c->NumberOfTracks = static_cast<int>(out[0].number);
             }
         }},
        {&AVRenderer::AVTransport, "AVTransport", "GetTransportInfo", kStepTransportInfo, false,
         [](AVRendererConnection* c, int error, const std::vector<DMRCP_Value>& out) {
             if (error != 0)
                 return;
             // The status text is kept only if it equals one of the values allowed at discovery;
             // otherwise it becomes RCP_INVALID.
             c->TransportState = RCP_PlayStateIndex(out[0].text.c_str());
             std::lock_guard<std::mutex> guard(c->Renderer->Lock);
             c->TransportStatus = RCP_INVALID;
             for (const std::string& allowed : c->Renderer->TransportStatusValues)
                 if (allowed == out[1].text)
                     c->TransportStatus = allowed;
         }},
        {&AVRenderer::AVTransport, "AVTransport", "GetPositionInfo", kStepPositionInfo, false,
         [](AVRendererConnection* c, int error, const std::vector<DMRCP_Value>& out) {
             if (error != 0)
                 return;
             c->CurrentTrack = static_cast<int>(out[0].number);
             c->CurrentTrackURI = out[3].text;
             // TrackDuration keeps its old value when the answer has none.
             if (out[1].present && out[1].text != "NOT_IMPLEMENTED")
                 c->TrackDuration = RCP_DurationSeconds(out[1].text.c_str());
         }},
        {&AVRenderer::AVTransport, "AVTransport", "GetTransportSettings", kStepSettings, false,
         [](AVRendererConnection* c, int error, const std::vector<DMRCP_Value>& out) {
             if (error == 0)
                 c->CurrentPlayMode = RCP_PlayModeBit(out[0].text.c_str());
         }},
    };
    return steps;
}

// Runs the fetch from step `index`, then volume and mute, then `done`. A
// failed step notes its code; a code below 300 ends the sequence at once, a
// fault (the renderer lacks or refused the action) goes on.
void FetchFrom(AVRendererConnection* c, size_t index, std::function<void()> done)
{
    // After the last table step the volume and mute sequence runs, so done can be lost to its
    // silent endings.
    if (index >= FetchSteps().size()) {
        VolumeAndMute(c, done);
        return;
    }
    const FetchStep& step = FetchSteps()[index];
    DMRCP_Service* service = c->Renderer->*step.service;
    // The ConnectionManager step sends ConnectionID; every other step sends AVTransportID.
    int id = step.connectionId ? c->ConnectionID : c->AVTransportID;
    Invoke(service, step.serviceName, step.action, {DMRCP_Value::Number(id)},
           [c, index, done](int error, const std::vector<DMRCP_Value>& out) {
               // A missing service makes Invoke answer RCP_NOT_SENT (-1000); that is below 300, so
               // the fetch ends at that step and calls done.
               const FetchStep& s = FetchSteps()[index];
               s.apply(c, error, out);
               if (error != 0) {
                   c->FailedStep = s.failedStep;
                   if (error < kFaultFrom) {
                       done();
                       return;
                   }
               }
               FetchFrom(c, index + 1, done);
           });
}

} // namespace

// cb gets FailedStep only if the sequence reaches its end; the silent endings in the volume and
// mute steps leave it uncalled.
void RCP_ReAcquireConnectionState(AVRendererConnection* c, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    FetchFrom(c, 0, [c, cb] {
        if (cb)
            cb(c->FailedStep);
    });
}

// NextStep is read again when the fetch ends, so a change made meanwhile is the one that runs.
void UpdateConnectionInfo(AVRendererConnection* c)
{
    if (!c || !c->Renderer || !c->NextStep)
        return;
    FetchFrom(c, 0, [c] {
        void (*step)(AVRendererConnection*) = c->NextStep;
        if (step)
            step(c);
    });
}

void RCP_Next(AVRendererConnection* c, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    Invoke(c->Renderer->AVTransport, "AVTransport", "Next", {DMRCP_Value::Number(c->AVTransportID)}, Simple(cb));
}

void RCP_Prev(AVRendererConnection* c, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    Invoke(c->Renderer->AVTransport, "AVTransport", "Previous", {DMRCP_Value::Number(c->AVTransportID)}, Simple(cb));
}

void RCP_SetPlayMode(AVRendererConnection* c, uint32_t modeBits, RCP_Callback cb)
{
    if (!Usable(c, &AVRenderer::AVTransport, cb))
        return;
    // Only the six modes of the table are sent; other bits are refused.
    int mode = -1;
    // Scans from bit 5 down: modeBits 0b000110 picks bit 2, and 0x40 leaves mode at -1 and is
    // refused.
    for (int bit = 5; bit >= 0 && mode < 0; --bit)
        if (modeBits & (1u << bit))
            mode = bit;
    if (mode < 0) {
        if (cb)
            cb(RCP_NOT_SENT);
        return;
    }
    Invoke(c->Renderer->AVTransport, "AVTransport", "SetPlayMode",
           {DMRCP_Value::Number(c->AVTransportID), DMRCP_Value::Text(RCP_PlayModeTable[mode])}, Simple(cb));
}

// Passes out[0] as the track count, out[1] as the duration, out[2] as the URI and out[4] as the
// next URI.
void RCP_GetMediaInfo(AVRendererConnection* c,
                      std::function<void(int, int, int, const std::string&, const std::string&)> cb)
{
    if (!c || !c->Renderer || !c->Renderer->AVTransport) {
        if (cb)
            cb(RCP_NOT_SENT, 0, 0, std::string(), std::string());
        return;
    }
    Invoke(c->Renderer->AVTransport, "AVTransport", "GetMediaInfo", {DMRCP_Value::Number(c->AVTransportID)},
           [cb](int error, const std::vector<DMRCP_Value>& out) {
               if (cb)
                   cb(error, static_cast<int>(out[0].number), TimeValue(out[1]), out[2].text, out[4].text);
           });
}

void RCP_GetTransportInfo(AVRendererConnection* c,
                          std::function<void(int, const std::string&, const std::string&, const std::string&)> cb)
{
    if (!c || !c->Renderer || !c->Renderer->AVTransport) {
        if (cb)
            cb(RCP_NOT_SENT, std::string(), std::string(), std::string());
        return;
    }
    Invoke(c->Renderer->AVTransport, "AVTransport", "GetTransportInfo", {DMRCP_Value::Number(c->AVTransportID)},
           [cb](int error, const std::vector<DMRCP_Value>& out) {
               if (cb)
                   cb(error, out[0].text, out[1].text, out[2].text);
           });
}

namespace
{

// Always asks for the "Master" channel. The raw value is passed on, narrowed to 16 bits and not
// scaled to a percent as VolumeStep does.
void GetChannelValue(AVRendererConnection* c, const char* action, std::function<void(int, uint16_t)> cb)
{
    if (!c || !c->Renderer || !c->Renderer->RenderingControl) {
        if (cb)
            cb(RCP_NOT_SENT, 0);
        return;
    }
    Invoke(c->Renderer->RenderingControl, "RenderingControl", action,
           {DMRCP_Value::Number(c->RenderingControlID), DMRCP_Value::Text("Master")},
           [cb](int error, const std::vector<DMRCP_Value>& out) {
               if (cb)
                   cb(error, static_cast<uint16_t>(out[0].number));
           });
}

} // namespace

void RCP_GetVolume(AVRendererConnection* c, std::function<void(int, uint16_t)> cb)
{
    GetChannelValue(c, "GetVolume", std::move(cb));
}

void RCP_GetMute(AVRendererConnection* c, std::function<void(int, uint16_t)> cb)
{
    GetChannelValue(c, "GetMute", std::move(cb));
}

void RCP_GetDeviceCap(AVRendererConnection* c,
                      std::function<void(int, const std::string&, const std::string&, const std::string&)> cb)
{
    if (!c || !c->Renderer || !c->Renderer->AVTransport) {
        if (cb)
            cb(RCP_NOT_SENT, std::string(), std::string(), std::string());
        return;
    }
    Invoke(c->Renderer->AVTransport, "AVTransport", "GetDeviceCapabilities", {DMRCP_Value::Number(c->AVTransportID)},
           [cb](int error, const std::vector<DMRCP_Value>& out) {
               if (cb)
                   cb(error, out[0].text, out[1].text, out[2].text);
           });
}

// Only the bits both asked for and allowed by the renderer's CurrentPlayMode list.
uint32_t RCP_SupportPlayMode(AVRenderer* renderer, uint32_t bits)
{
    return renderer ? (bits & renderer->PlayModes) : 0;
}

const char* RCP_GetDLNADOC(AVRenderer* renderer)
{
    return renderer && renderer->UPnPDevice ? DMRCP_GetCustomXML_X_DLNADOC(renderer->UPnPDevice) : nullptr;
}

const char* RCP_GetDLNACAP(AVRenderer* renderer)
{
    return renderer && renderer->UPnPDevice ? DMRCP_GetCustomXML_X_DLNACAP(renderer->UPnPDevice) : nullptr;
}

// Counts references on the UPnP device, not on the AVRenderer object.
void RCP_AddRef(AVRenderer* renderer)
{
    if (renderer && renderer->UPnPDevice)
        DMRCP_AddRef(renderer->UPnPDevice);
}

void RCP_Release(AVRenderer* renderer)
{
    if (renderer && renderer->UPnPDevice)
        DMRCP_Release(renderer->UPnPDevice);
}

// Takes the token's mutex; each call must be paired with UnLockRendererCP on the same token.
void LockRendererCP(RCPToken* token)
{
    if (token)
        token->Lock.lock();
}

void UnLockRendererCP(RCPToken* token)
{
    if (token)
        token->Lock.unlock();
}

void RCP_SearchDeviceWithUDN(const char* udn)
{
    if (UPnP_CP && UPnP_CP->ControlPoint)
        DMRCP_SearchDeviceWithUDN(UPnP_CP->ControlPoint, udn);
}

// Uses the global control point's event object; null services are skipped, and nothing happens
// without a control point.
void HookupEvents(AVRenderer* renderer)
{
    DMRCP_ControlPoint* cp = g_dmrcp_cp;
    if (!cp || !renderer)
        return;
    for (DMRCP_Service* s : {renderer->AVTransport, renderer->RenderingControl, renderer->ConnectionManager})
        if (s)
            DMRCP_SubscribeForUPnPEvents(s, &cp->Events);
}
