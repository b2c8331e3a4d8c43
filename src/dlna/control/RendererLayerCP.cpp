/*
 * Adapts the renderer control point to the RendererLayer interface. Start creates an ILib chain
 * with the control point and runs it on its own thread; the control point's add and remove
 * notifications are plain function pointers and reach this object through g_layer. Every query and
 * action goes through OnChain, which looks up the renderer by key in m_renderers on the chain
 * thread and blocks the caller until that work has run or been dropped. Actions target each
 * renderer's discovery Connection, and a reply whose work never ran gets RCP_NOT_SENT. Shutdown
 * stops and joins the chain before clearing the globals.
 */
#include "dlna/control/RendererLayerCP.h"

#include "dlna/control/DMRCP_ControlPoint.h"
#include "dlna/control/RCPLayer.h"
#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibLifeTime.h"

#include <condition_variable>
#include <pthread.h>

namespace
{

// The one layer whose chain runs; the notification routines are globals.
RendererLayerCP* g_layer = nullptr;
// Guards g_layer, m_running and the read of m_timers across Start, Shutdown and OnChain.
std::mutex g_layerLock;

// A call handed to the chain thread and waited for.
struct ChainCall
{
    std::function<void()> fn;
    std::mutex lock;
    std::condition_variable done;
    // Written under lock, so the waiter sees exactly one of finished or dropped and then wakes.
    bool finished = false;
    bool dropped = false;
};

void RunCall(void* data)
{
    // data is a heap shared_ptr, so the ChainCall outlives both this callback and the waiting
    // caller, whichever ends last.
    auto* call = static_cast<std::shared_ptr<ChainCall>*>(data);
    (*call)->fn();
    {
        std::lock_guard<std::mutex> guard((*call)->lock);
        (*call)->finished = true;
    }
    (*call)->done.notify_all();
    // Frees only the heap handle; the ChainCall itself lives on through the waiter's copy.
    delete call;
}

// The destroy callback given to ILibLifeTime_AddEx: it marks the call dropped so the waiter wakes
// without fn having run.
void DropCall(void* data)
{
    auto* call = static_cast<std::shared_ptr<ChainCall>*>(data);
    {
        std::lock_guard<std::mutex> guard((*call)->lock);
        (*call)->dropped = true;
    }
    (*call)->done.notify_all();
    delete call;
}

// Index of the "Master" channel, else the first.
size_t MasterIndex(const AVRendererConnection& c)
{
    for (size_t i = 0; i < c.Channels.size(); ++i) {
        if (c.Channels[i] == "Master")
            return i;
    }
    // Also 0 when there are no channels, so callers must check that index against the sizes of
    // Volumes and Mutes.
    return 0;
}

} // namespace

RendererLayerCP::RendererLayerCP() = default;

RendererLayerCP::~RendererLayerCP()
{
    Shutdown();
}

RendererLayer::Renderer RendererLayerCP::Describe(AVRenderer* r)
{
    Renderer info;
    // The key is the device UDN, or empty when there is none.
    info.key = r->UPnPDevice && r->UPnPDevice->UDN ? r->UPnPDevice->UDN : "";
    info.address = RCP_RendererAddress(r);
    info.friendlyName = r->FriendlyName;
    info.supportsVolume = RCP_SupportVolume(r) == 1;
    info.supportsMute = RCP_SupportMute(r) == 1;
    // Minimum and maximum are reported as present exactly when volume is supported.
    info.hasMinVolume = info.supportsVolume;
    info.hasMaxVolume = info.supportsVolume;
    info.minVolume = r->MinVolume;
    info.maxVolume = r->MaxVolume;
    return info;
}

void RendererLayerCP::OnAdded(RCPToken*, AVRenderer* renderer)
{
    RendererLayerCP* self = g_layer;
    if (!self)
        return;
    Renderer info = self->Describe(renderer);
    // A renderer whose key is already stored replaces the earlier pointer.
    self->m_renderers[info.key] = renderer;
    if (self->m_added)
        self->m_added(info);
}

void RendererLayerCP::OnRemoved(RCPToken*, AVRenderer* renderer, int)
{
    RendererLayerCP* self = g_layer;
    if (!self)
        return;
    Renderer info = self->Describe(renderer);
    self->m_renderers.erase(info.key);
    if (self->m_removed)
        self->m_removed(info);
}

void RendererLayerCP::Start(RendererEvent added, RendererEvent removed)
{
    std::lock_guard<std::mutex> guard(g_layerLock);
    // A second Start while running returns at once, and its callbacks are discarded.
    if (m_running)
        return;
    m_added = std::move(added);
    m_removed = std::move(removed);
    m_chain = ILibCreateChain();
    m_token = CreateRendererCP(m_chain);
    m_timers = ILibChain_GetTimerMonitor(m_chain);
    RendererAdded = &RendererLayerCP::OnAdded;
    RendererRemoved = &RendererLayerCP::OnRemoved;
    g_layer = this;
    m_running = true;
    ILibChain* chain = m_chain;
    m_thread = std::thread([chain] {
        pthread_setname_np(pthread_self(), "dlna-upnp-chain");
        ILibStartChain(chain);
    });
    // Kept so OnChain can tell when it is already on the chain thread.
    m_chainThread = m_thread.get_id();
}

void RendererLayerCP::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(g_layerLock);
        if (!m_running)
            return;
        // Cleared first, under the lock, so new OnChain calls return false; the chain is stopped
        // and joined outside the lock.
        m_running = false;
    }
    ILibStopChain(m_chain);
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> guard(g_layerLock);
    RendererAdded = nullptr;
    RendererRemoved = nullptr;
    if (g_layer == this)
        g_layer = nullptr;
    // Cleared only after the join, because the chain thread reads m_renderers.
    m_renderers.clear();
    m_chain = nullptr;
}

void RendererLayerCP::AddressChanged()
{
    // The key is empty and the renderer argument is ignored; only running on the chain thread
    // matters.
    OnChain(std::string(), [this](AVRenderer*) { RCP_IPAddressChanged(m_token); });
}

bool RendererLayerCP::OnChain(const std::string& key, const std::function<void(AVRenderer*)>& fn)
{
    // The lookup happens inside work, so m_renderers is read only on the chain thread; key and fn
    // are copied in.
    auto work = [this, key, fn] {
        auto it = m_renderers.find(key);
        fn(it == m_renderers.end() ? nullptr : it->second);
    };
    // On the chain thread the work runs directly, because queuing it and then waiting would block
    // the very thread that must run it.
    if (std::this_thread::get_id() == m_chainThread) {
        work();
        return true;
    }
    ILibLifeTime* timers;
    {
        std::lock_guard<std::mutex> guard(g_layerLock);
        if (!m_running)
            return false;
        timers = m_timers;
    }
    auto call = std::make_shared<ChainCall>();
    call->fn = work;
    // A zero-delay timer hands the work to the chain; RunCall or DropCall frees the heap handle.
    ILibLifeTime_AddEx(timers, new std::shared_ptr<ChainCall>(call), 0, RunCall, DropCall);
    std::unique_lock<std::mutex> lock(call->lock);
    // Returns true only when fn ran; an unknown key still counts as run, with fn given nullptr.
    call->done.wait(lock, [&] { return call->finished || call->dropped; });
    return call->finished;
}

bool RendererLayerCP::GetConnection(const std::string& key, Connection& out)
{
    bool found = false;
    // found and out are written on the chain thread while this thread waits, and stay false and
    // untouched for an unknown key or a stopped layer.
    OnChain(key, [&](AVRenderer* r) {
        if (!r)
            return;
        found = true;
        const AVRendererConnection& c = r->Connection;
        out.transportState = c.TransportState;
        out.transportStatus = c.TransportStatus;
        size_t master = MasterIndex(c);
        // Volume and mute come from the Master channel (else the first), and are 0 when the
        // vectors are too short.
        out.volume = master < c.Volumes.size() ? c.Volumes[master] : 0;
        out.mute = master < c.Mutes.size() ? c.Mutes[master] : 0;
        out.hasAVTransportURI = true;
        out.avTransportURI = c.AVTransportURI;
    });
    return found;
}

namespace
{

// Replies of a renderer that is gone, or a layer that stopped: -1000 at once.
template <typename Fn>
void Act(RendererLayerCP* layer, bool ran, const RendererLayer::Reply& reply)
{
    (void)layer;
    // When ran is false the lambda never executed, so this is the only place the reply is
    // answered.
    if (!ran && reply)
        reply(RCP_NOT_SENT);
}

} // namespace

void RendererLayerCP::SetUri(const std::string& key, const std::string& uri, const std::string& metadata, Reply reply)
{
    // Capturing by reference relies on OnChain blocking until the lambda has run or been dropped.
    bool ran = OnChain(key, [&](AVRenderer* r) { RCP_SetUri(r ? &r->Connection : nullptr, uri, metadata, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::Play(const std::string& key, Reply reply)
{
    bool ran = OnChain(key, [&](AVRenderer* r) { RCP_Play(r ? &r->Connection : nullptr, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::Pause(const std::string& key, Reply reply)
{
    bool ran = OnChain(key, [&](AVRenderer* r) { RCP_Pause(r ? &r->Connection : nullptr, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::Stop(const std::string& key, Reply reply)
{
    bool ran = OnChain(key, [&](AVRenderer* r) { RCP_Stop(r ? &r->Connection : nullptr, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::Seek(const std::string& key, int seconds, Reply reply)
{
    bool ran = OnChain(key, [&](AVRenderer* r) { RCP_Seek(r ? &r->Connection : nullptr, seconds, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::SetVolume(const std::string& key, const std::string& channel, int percent, Reply reply)
{
    bool ran =
        OnChain(key, [&](AVRenderer* r) { RCP_SetVolume(r ? &r->Connection : nullptr, channel, percent, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::SetMute(const std::string& key, const std::string& channel, bool mute, Reply reply)
{
    bool ran =
        OnChain(key, [&](AVRenderer* r) { RCP_SetMute(r ? &r->Connection : nullptr, channel, mute ? 1 : 0, reply); });
    Act<void>(this, ran, reply);
}

void RendererLayerCP::GetPosition(const std::string& key, PositionReply reply)
{
    bool ran = OnChain(key, [&](AVRenderer* r) {
        // Only the relative time reaches the caller; the third value is dropped.
        RCP_GetPosition(r ? &r->Connection : nullptr, [reply](int result, int relative, int) {
            if (reply)
                reply(result, relative);
        });
    });
    if (!ran && reply)
        reply(RCP_NOT_SENT, 0);
}

void RendererLayerCP::ReAcquireConnectionState(const std::string& key, Reply reply)
{
    bool ran = OnChain(key, [&](AVRenderer* r) { RCP_ReAcquireConnectionState(r ? &r->Connection : nullptr, reply); });
    Act<void>(this, ran, reply);
}
