#pragma once

#include "dlna/playback/RendererLayer.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A renderer control layer in the test: one renderer, a scripted answer per
// action, replies delivered on a thread of its own like the layer's chain.
class FakeRendererLayer : public RendererLayer
{
public:
    struct Script
    {
        int play = 0;
        int stop = 0;
        int pause = 0;
        int seek = 0;
        int setUri = 0;
        int setVolume = 0;
        int setMute = 0;
        bool answerSeek = true;
        bool answerPosition = true;
        // Relative time the renderer reports; -1 follows the wall clock from Play.
        int relativeSeconds = 0;
    };

    FakeRendererLayer(Renderer renderer, Connection connection);
    ~FakeRendererLayer() override;

    void Start(RendererEvent added, RendererEvent removed) override;
    void Shutdown() override;
    void AddressChanged() override { }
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

    // Shared by the test and the fake; guarded by the fake's lock.
    void SetScript(const Script& script);
    void SetTransportState(int state);
    // While set, each read of the connection first takes the transport state
    // from it (called without the fake's lock, on the reader's thread).
    void SetTransportStateSource(std::function<int()> source);
    std::vector<std::string> Calls();
    // How often a controller has read the connection (its stop detection does
    // once a pass); waits until the count reaches `count` or the time passes.
    int ConnectionReads();
    bool WaitConnectionReads(int count, int seconds);
    // Delivers held replies (those scripted not to answer are dropped).
    void Post(std::function<void()> fn);
    // While held, each reply waits on the fake's thread until released, or
    // 20 s at most; a reply let go by that limit is counted.
    void HoldAnswers(bool hold);
    int AnswersHeldTooLong();
    // On the fake's thread, before a reply.
    void WaitWhileHeld();

private:
    void Run();
    void Record(const std::string& call);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_running = false;
    std::thread m_thread;
    Renderer m_renderer;
    Connection m_connection;
    Script m_script;
    std::vector<std::string> m_calls;
    int m_connectionReads = 0;
    std::function<int()> m_stateSource;
    std::condition_variable m_readsChanged;
    bool m_held = false;
    int m_heldTooLong = 0;
    std::condition_variable m_released;
};
