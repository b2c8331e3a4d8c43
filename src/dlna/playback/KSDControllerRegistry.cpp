/*
 * Keeps the process-wide registry of live KSDController objects, keyed by a rising serial,
 * together with a single renderer control layer, the renderer list it feeds and a thread that
 * watches the host's IP addresses. StartListener builds the layer through the installed factory
 * and starts the monitor thread. It also hands the layer OnAdded and OnRemoved, which keep
 * DeviceCollector current and disconnect any controller bound to a removed renderer. Removing the
 * last controller calls StopListener, which joins the monitor, shuts the layer down and empties
 * the list. Four mutexes split the state: controllers, layer and factory, renderer list, and the
 * monitor's running flag.
 */
#include "dlna/playback/KSDControllerRegistry.h"

#include "dlna/control/RendererLayerCP.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/DLNAUtils.h"
#include "dlna/playback/KSDController.h"

#include <chrono>
#include <pthread.h>

namespace
{

// How often the host's addresses are compared.
constexpr int kMonitorPeriodMs = 1000;

} // namespace

// Replaces the factory used by the next StartListener; a layer that is already running is kept as
// it is.
void SetRendererLayerFactory(RendererLayerFactory factory)
{
    KSDControllerRegistry::Instance().SetFactory(std::move(factory));
}

KSDControllerRegistry& KSDControllerRegistry::Instance()
{
    // Created on first use with a factory that builds RendererLayerCP; the pointer is never
    // deleted, so no destructor of the registry runs at process exit.
    static KSDControllerRegistry* registry = [] {
        auto* r = new KSDControllerRegistry();
        r->m_factory = [] { return std::unique_ptr<RendererLayer>(new RendererLayerCP()); };
        return r;
    }();
    return *registry;
}

void KSDControllerRegistry::SetFactory(RendererLayerFactory factory)
{
    // The factory shares m_listenerLock with m_layer, so it cannot change while StartListener is
    // calling it.
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_factory = std::move(factory);
}

uint64_t KSDControllerRegistry::Add(KSDController* controller, unsigned int& instance)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The instance number is the count after insertion: with two controllers registered, the next
    // one gets 3. Serials only grow, so a removed controller's serial is not handed out again.
    instance = static_cast<unsigned int>(m_controllers.size()) + 1;
    uint64_t serial = m_nextSerial++;
    m_controllers[serial] = controller;
    return serial;
}

void KSDControllerRegistry::Remove(uint64_t serial)
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_controllers.erase(serial);
        last = m_controllers.empty();
    }
    // StopListener runs after m_lock is released, so joining the monitor and shutting the layer
    // down never holds up With or OnRemoved.
    if (last)
        StopListener();
}

bool KSDControllerRegistry::With(uint64_t serial, const std::function<void(KSDController&)>& fn)
{
    // fn runs with m_lock held, so Remove waits until it returns; fn must not call Add, Remove or
    // With, since the mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_controllers.find(serial);
    if (it == m_controllers.end())
        return false;
    fn(*it->second);
    return true;
}

void KSDControllerRegistry::StartListener(unsigned int instance)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    // Only the first call builds a layer; if the factory is empty or returns null, nothing starts
    // and a later call tries again.
    if (m_layer)
        return;
    DLNA_LOG("======== Create RendererCP by ID: %d ========", instance);
    if (!m_factory)
        return;
    std::unique_ptr<RendererLayer> layer = m_factory();
    if (!layer)
        return;
    m_layer = std::move(layer);
    DLNA_LOG("======== Binding the added/removed callback by ID: %d ========", instance);
    DLNA_LOG("======== Create IP monitoring Loop by ID: %d ========", instance);
    {
        std::lock_guard<std::mutex> monitorGuard(m_monitorLock);
        // The flag is set before the thread exists, so MonitorLoop cannot see it false and leave
        // at once.
        m_monitorRunning = true;
    }
    m_monitor = std::thread([this] { MonitorLoop(); });
    DLNA_LOG("======== Start Chain by ID: %d ========", instance);
    // The callbacks capture this; the registry is never destroyed, so they stay valid for as long
    // as the layer runs.
    m_layer->Start([this](const RendererLayer::Renderer& r) { OnAdded(r); },
                   [this](const RendererLayer::Renderer& r) { OnRemoved(r); });
    DLNA_LOG("======== Enable the enhance discover by ID: %d ========", instance);
}

void KSDControllerRegistry::StopListener()
{
    std::shared_ptr<RendererLayer> layer;
    std::thread monitor;
    {
        std::lock_guard<std::mutex> guard(m_listenerLock);
        // Layer and thread are taken out under m_listenerLock but joined after it is released:
        // MonitorLoop takes m_listenerLock when an address changes, so joining while holding it
        // could deadlock.
        layer.swap(m_layer);
        monitor.swap(m_monitor);
        std::lock_guard<std::mutex> monitorGuard(m_monitorLock);
        m_monitorRunning = false;
    }
    // Wakes the monitor from its one-second wait so the join does not wait out the period.
    m_monitorWake.notify_all();
    if (monitor.joinable())
        monitor.join();
    // Shutdown runs after the monitor is joined, so AddressChanged cannot reach the layer from the
    // monitor during or after it; callers of Layer may still hold their own reference.
    if (layer)
        layer->Shutdown();
    std::lock_guard<std::mutex> guard(m_devicesLock);
    DeviceCollector.clear();
}

std::shared_ptr<RendererLayer> KSDControllerRegistry::Layer()
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    return m_layer;
}

std::vector<RendererLayer::Renderer> KSDControllerRegistry::Renderers()
{
    std::lock_guard<std::mutex> guard(m_devicesLock);
    // Returns a copy, so callers can walk it without holding m_devicesLock.
    return DeviceCollector;
}

void KSDControllerRegistry::OnAdded(const RendererLayer::Renderer& renderer)
{
    DLNA_LOG("======== AddRenderer ========");
    DLNA_LOG("======== Parse the AVRenderer ========");
    DLNA_LOG("======== Got the parsed Information and start to comparison ========");
    std::lock_guard<std::mutex> guard(m_devicesLock);
    // A renderer announced again with the same non-empty address replaces its old entry; entries
    // with an empty address are appended without this check.
    if (!renderer.address.empty()) {
        for (auto it = DeviceCollector.begin(); it != DeviceCollector.end(); ++it) {
            if (it->address == renderer.address) {
                DLNA_LOG("======== Erase the DMR Renderer from :%s %s ========", renderer.address.c_str(),
                         renderer.friendlyName.c_str());
                DeviceCollector.erase(it);
                break;
            }
        }
    }
    DeviceCollector.push_back(renderer);
    DLNA_LOG("======== Added DMR Renderer from :%s %s ========", renderer.address.c_str(),
             renderer.friendlyName.c_str());
    DLNA_LOG("======== AddRenderer over ========");
}

void KSDControllerRegistry::OnRemoved(const RendererLayer::Renderer& renderer)
{
    {
        std::lock_guard<std::mutex> guard(m_devicesLock);
        for (auto it = DeviceCollector.begin(); it != DeviceCollector.end(); ++it) {
            if (it->key == renderer.key) {
                DLNA_LOG("======== Removed DMR Renderer from :%s %s ========", it->address.c_str(),
                         it->friendlyName.c_str());
                DeviceCollector.erase(it);
                break;
            }
        }
    }
    // A bound renderer the layer gave up (it stopped answering, left or the
    // address changed) is lost for its controller too.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& entry : m_controllers) {
        KSDController* c = entry.second;
        // Only a connected controller that is not being destroyed and is bound to the removed key
        // is disconnected with reason -2.
        if (c->GetConnectionState() && !c->m_inDestruction && c->BoundKey() == renderer.key)
            c->OnDisconnectEx(-2);
    }
}

void KSDControllerRegistry::MonitorLoop()
{
    pthread_setname_np(pthread_self(), "dlna-ipmonitor");
    DLNA_LOG("======== Start the IP address monitor loop ========");
    // The baseline address set is stored before the first wait, so only later changes count.
    std::vector<std::string> current;
    GetHostAllIP(current);
    SetHostIPCollector(current);
    std::unique_lock<std::mutex> lock(m_monitorLock);
    while (m_monitorRunning) {
        // Wakes after kMonitorPeriodMs, or as soon as StopListener clears the flag.
        m_monitorWake.wait_for(lock, std::chrono::milliseconds(kMonitorPeriodMs), [this] { return !m_monitorRunning; });
        if (!m_monitorRunning)
            break;
        // The address check runs without m_monitorLock so StopListener can clear the flag
        // meanwhile; the flag is checked again after the next wait.
        lock.unlock();
        std::vector<std::string> now;
        GetHostAllIP(now);
        bool found = false;
        for (const std::string& address : now)
            found = found || Compare2HostAllIP(address.c_str());
        // A change needs at least one current address and none of them known: going from {A,B} to
        // {B} changes nothing, from {A} to {C} triggers, and an empty list is ignored.
        if (!found && !now.empty()) {
            DLNA_LOG("======== Current IP is change to %s ========", now.front().c_str());
            SetHostIPCollector(now);
            // Workers that read s_pauseFlag skip their work while the list is emptied and the
            // layer is told of the new address.
            KSDController::s_pauseFlag = true;
            {
                std::lock_guard<std::mutex> guard(m_devicesLock);
                DLNA_LOG("======== Clear All Device List ========");
                DeviceCollector.clear();
            }
            std::shared_ptr<RendererLayer> layer;
            {
                std::lock_guard<std::mutex> guard(m_listenerLock);
                layer = m_layer;
            }
            if (layer)
                layer->AddressChanged();
            KSDController::s_pauseFlag = false;
            DLNA_LOG("======== Resume All Thread ========");
        }
        lock.lock();
    }
}
