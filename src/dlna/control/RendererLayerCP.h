#pragma once

#include "dlna/control/RendererCP.h"
#include "dlna/playback/RendererLayer.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct ILibChain;
struct ILibLifeTime;
struct RCPToken;

// The renderer control layer of the process: the control point and the
// renderer records on a chain thread of their own. Every record is read and
// written on that thread; callers get copies.
class RendererLayerCP : public RendererLayer
{
public:
    RendererLayerCP();
    ~RendererLayerCP() override;

    void Start(RendererEvent added, RendererEvent removed) override;
    void Shutdown() override;
    void AddressChanged() override;
    bool GetConnection(const std::string& key, Connection& out) override;
    void SetUri(const std::string& key, const std::string& uri, const std::string& metadata, Reply reply) override;
    void Play(const std::string& key, Reply reply) override;
    void Pause(const std::string& key, Reply reply) override;
    void Stop(const std::string& key, Reply reply) override;
    void Seek(const std::string& key, int seconds, Reply reply) override;
    void SetVolume(const std::string& key, const std::string& channel, int percent, Reply reply) override;
    void SetMute(const std::string& key, const std::string& channel, bool mute, Reply reply) override;
    void GetPosition(const std::string& key, PositionReply reply) override;
    void ReAcquireConnectionState(const std::string& key, Reply reply) override;

private:
    static void OnAdded(RCPToken* token, AVRenderer* renderer);
    static void OnRemoved(RCPToken* token, AVRenderer* renderer, int code);
    // Runs fn on the chain thread with the renderer of that key (none when
    // gone) and waits for it.
    bool OnChain(const std::string& key, const std::function<void(AVRenderer*)>& fn);
    Renderer Describe(AVRenderer* renderer);

    ILibChain* m_chain = nullptr;
    ILibLifeTime* m_timers = nullptr;
    RCPToken* m_token = nullptr;
    std::thread m_thread;
    std::thread::id m_chainThread;
    RendererEvent m_added;
    RendererEvent m_removed;
    // Chain thread only.
    std::map<std::string, AVRenderer*> m_renderers;
    std::mutex m_lock;
    bool m_running = false;
};
