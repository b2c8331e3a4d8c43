/*
 * Stands in for a renderer control layer in tests. Every control action is added to a call log,
 * answered with the code the current Script gives it, and, on success, applied to the single
 * Connection that GetConnection hands out. Replies never run on the caller's thread: Post queues
 * them and the worker thread started by Start runs them one at a time, in order. One mutex guards
 * the queue, script, connection, log and counters, and three condition variables wake the worker,
 * connection-read waiters and held replies.
 */
#include "support/FakeRendererLayer.h"

#include <chrono>

FakeRendererLayer::FakeRendererLayer(Renderer renderer, Connection connection)
    : m_renderer(std::move(renderer)), m_connection(std::move(connection))
{
}

FakeRendererLayer::~FakeRendererLayer()
{
    // Stopping and joining here keeps queued replies, which capture this object by reference, from
    // running after it is destroyed.
    Shutdown();
}

// The removed callback is never used; the one renderer is announced as added, as the first queued
// item.
void FakeRendererLayer::Start(RendererEvent added, RendererEvent)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = true;
    }
    m_thread = std::thread([this] { Run(); });
    Renderer renderer = m_renderer;
    Post([added, renderer] { added(renderer); });
}

void FakeRendererLayer::Shutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
    }
    m_wake.notify_all();
    // Waking m_released too lets a reply parked in WaitWhileHeld see m_running cleared and return
    // at once instead of waiting out its 20 s.
    m_released.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FakeRendererLayer::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_running || !m_queue.empty(); });
        // A stop takes precedence over pending work: items still queued when m_running is cleared
        // are never run.
        if (!m_running)
            return;
        std::function<void()> fn = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is dropped while fn runs because queued replies call WaitWhileHeld, and may
        // call other methods, that take this same non-recursive mutex.
        lock.unlock();
        fn();
        lock.lock();
    }
}

void FakeRendererLayer::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(fn));
    }
    m_wake.notify_all();
}

void FakeRendererLayer::Record(const std::string& call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
}

std::vector<std::string> FakeRendererLayer::Calls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void FakeRendererLayer::HoldAnswers(bool hold)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held = hold;
    }
    m_released.notify_all();
}

int FakeRendererLayer::AnswersHeldTooLong()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_heldTooLong;
}

void FakeRendererLayer::WaitWhileHeld()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Returns as soon as the hold is lifted or the fake shuts down; only a wait that reaches 20 s
    // with both still unchanged is counted.
    if (!m_released.wait_for(lock, std::chrono::seconds(20), [this] { return !m_held || !m_running; }))
        ++m_heldTooLong;
}

void FakeRendererLayer::SetScript(const Script& script)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script = script;
}

void FakeRendererLayer::SetTransportState(int state)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_connection.transportState = state;
}

void FakeRendererLayer::SetTransportStateSource(std::function<int()> source)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stateSource = std::move(source);
}

bool FakeRendererLayer::GetConnection(const std::string& key, Connection& out)
{
    // The source is copied under the lock but called outside it, so a source that calls a locked
    // method of the fake cannot deadlock.
    std::function<int()> source;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        source = m_stateSource;
    }
    const int state = source ? source() : 0;
    std::lock_guard<std::mutex> guard(m_lock);
    // A read for another key returns false and is not counted, although the source has already
    // been called.
    if (key != m_renderer.key)
        return false;
    if (source)
        m_connection.transportState = state;
    out = m_connection;
    ++m_connectionReads;
    m_readsChanged.notify_all();
    return true;
}

int FakeRendererLayer::ConnectionReads()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connectionReads;
}

bool FakeRendererLayer::WaitConnectionReads(int count, int seconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_readsChanged.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_connectionReads >= count; });
}

namespace
{

void Answer(FakeRendererLayer& layer, const RendererLayer::Reply& reply, int code)
{
    // A null reply queues nothing; otherwise the reply runs later on the fake's thread, behind any
    // hold, after the action has returned.
    if (reply)
        layer.Post([&layer, reply, code] {
            layer.WaitWhileHeld();
            reply(code);
        });
}

} // namespace

void FakeRendererLayer::SetUri(const std::string&, const std::string& uri, const std::string& metadata, Reply reply)
{
    Record("SetUri " + uri + " " + metadata);
    int code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        code = m_script.setUri;
        // The connection changes under the lock before the reply is delivered, so a read right
        // after the call already sees it; a non-zero code leaves it untouched.
        if (code == 0) {
            m_connection.hasAVTransportURI = true;
            m_connection.avTransportURI = uri;
        }
    }
    Answer(*this, reply, code);
}

void FakeRendererLayer::Play(const std::string&, Reply reply)
{
    Record("Play");
    int code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        code = m_script.play;
        if (code == 0)
            m_connection.transportState = 0;
    }
    Answer(*this, reply, code);
}

void FakeRendererLayer::Pause(const std::string&, Reply reply)
{
    Record("Pause");
    int code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        code = m_script.pause;
        if (code == 0)
            m_connection.transportState = 2;
    }
    Answer(*this, reply, code);
}

void FakeRendererLayer::Stop(const std::string&, Reply reply)
{
    Record(reply ? "Stop" : "QuickStop");
    int code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        code = m_script.stop;
        // A negative transport state set by the test survives a successful stop.
        if (code == 0 && m_connection.transportState >= 0)
            m_connection.transportState = 1;
    }
    Answer(*this, reply, code);
}

void FakeRendererLayer::Seek(const std::string&, int seconds, Reply reply)
{
    Record("Seek " + std::to_string(seconds));
    Script script;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        script = m_script;
    }
    // With answerSeek false no reply is ever queued, so the caller's reply never runs.
    if (script.answerSeek)
        Answer(*this, reply, script.seek);
}

void FakeRendererLayer::SetVolume(const std::string&, const std::string& channel, int percent, Reply reply)
{
    Record("SetVolume " + channel + " " + std::to_string(percent));
    int code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        code = m_script.setVolume;
        if (code == 0)
            m_connection.volume = percent;
    }
    Answer(*this, reply, code);
}

void FakeRendererLayer::SetMute(const std::string&, const std::string& channel, bool mute, Reply reply)
{
    Record("SetMute " + channel + " " + (mute ? "1" : "0"));
    int code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        code = m_script.setMute;
    }
    Answer(*this, reply, code);
}

void FakeRendererLayer::GetPosition(const std::string&, PositionReply reply)
{
    Script script;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        script = m_script;
    }
    // Position replies bypass Answer: HoldAnswers does not hold them, their code is always 0,
    // relativeSeconds is passed unchanged, and nothing is logged.
    if (script.answerPosition && reply) {
        int seconds = script.relativeSeconds;
        Post([reply, seconds] { reply(0, seconds); });
    }
}

void FakeRendererLayer::ReAcquireConnectionState(const std::string&, Reply reply)
{
    // Always answers 0 and is not logged, but is held like the scripted replies.
    Answer(*this, reply, 0);
}
