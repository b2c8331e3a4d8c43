#pragma once

#include "dlna/playback/RendererLayer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KSDController;

// The process-wide side of the renderer controllers: the live controllers
// (replies reach a controller only while it is registered), the one renderer
// control layer with its renderer list, and the host address monitor. The
// layer and the monitor start with the first discovery and stop with the
// last controller.
class KSDControllerRegistry
{
public:
    static KSDControllerRegistry& Instance();

    // Registers a new controller; returns its serial and instance number.
    uint64_t Add(KSDController* controller, unsigned int& instance);
    // Unregisters; waits for a reply running on it. The last one stops the
    // layer and the monitor.
    void Remove(uint64_t serial);
    // Runs fn on the controller while it is registered; false when gone.
    bool With(uint64_t serial, const std::function<void(KSDController&)>& fn);

    // Starts the layer and the monitor when they do not run.
    void StartListener(unsigned int instance);
    std::shared_ptr<RendererLayer> Layer();
    std::vector<RendererLayer::Renderer> Renderers();

    void SetFactory(RendererLayerFactory factory);

private:
    KSDControllerRegistry() = default;
    void OnAdded(const RendererLayer::Renderer& renderer);
    void OnRemoved(const RendererLayer::Renderer& renderer);
    void MonitorLoop();
    void StopListener();

    std::mutex m_lock;
    std::map<uint64_t, KSDController*> m_controllers;
    uint64_t m_nextSerial = 1;

    std::mutex m_listenerLock;
    RendererLayerFactory m_factory;
    std::shared_ptr<RendererLayer> m_layer;

    std::mutex m_devicesLock;
    std::vector<RendererLayer::Renderer> DeviceCollector;

    std::thread m_monitor;
    std::mutex m_monitorLock;
    std::condition_variable m_monitorWake;
    bool m_monitorRunning = false;
};
