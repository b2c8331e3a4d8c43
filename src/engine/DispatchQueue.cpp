#include "engine/DispatchQueue.h"

#include <pthread.h>

namespace
{
// A manual clock moves without waking anyone: the thread looks at it at least
// this often. Under the steady clock it sleeps until the next timer.
constexpr auto kClockTick = std::chrono::milliseconds(50);
// A timer that fell far behind (a clock moved by hours) catches up at most
// this many intervals at once.
constexpr int kMaxCatchUp = 1000;
} // namespace

DispatchQueue::DispatchQueue(std::string name, std::shared_ptr<ConnectionClock> clock)
    : m_name(std::move(name)), m_clock(clock ? std::move(clock) : ConnectionClock::Steady())
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thread = std::thread(&DispatchQueue::run, this);
    m_threadId = m_thread.get_id();
}

DispatchQueue::~DispatchQueue()
{
    stop();
    if (m_thread.joinable()) {
        if (isCurrent())
            m_thread.detach(); // the last owner let go inside one of its blocks
        else
            m_thread.join();
    }
}

void DispatchQueue::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_blocks.clear();
        m_timers.clear();
    }
    m_wake.notify_all();
}

bool DispatchQueue::isCurrent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::this_thread::get_id() == m_threadId;
}

bool DispatchQueue::async(Block block)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_all();
    return true;
}

bool DispatchQueue::sync(std::chrono::milliseconds limit)
{
    if (isCurrent())
        return false;
    auto done = std::make_shared<bool>(false);
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    if (!async([done, mutex, cv] {
            std::lock_guard<std::mutex> lock(*mutex);
            *done = true;
            cv->notify_all();
        }))
        return false;
    std::unique_lock<std::mutex> lock(*mutex);
    return cv->wait_for(lock, limit, [&] { return *done; });
}

DispatchQueue::TimerId DispatchQueue::addTimer(uint64_t intervalMs, Block block)
{
    if (intervalMs == 0 || !block)
        return 0;
    TimerId id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return 0;
        id = m_nextTimer++;
        m_timers[id] = Timer{m_clock->NowMs() + intervalMs, intervalMs, std::make_shared<Block>(std::move(block))};
    }
    m_wake.notify_all();
    return id;
}

void DispatchQueue::cancelTimer(TimerId id)
{
    if (id == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(id);
}

void DispatchQueue::fireDue(std::unique_lock<std::mutex>& lock)
{
    for (int round = 0; round < kMaxCatchUp && !m_stopping; ++round) {
        const uint64_t now = m_clock->NowMs();
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.dueMs <= now && (next == m_timers.end() || it->second.dueMs < next->second.dueMs))
                next = it;
        if (next == m_timers.end())
            return;
        next->second.dueMs += next->second.intervalMs;
        const std::shared_ptr<Block> block = next->second.block;
        lock.unlock();
        (*block)();
        lock.lock();
    }
}

void DispatchQueue::run()
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        fireDue(lock);
        if (m_stopping)
            break;
        if (!m_blocks.empty()) {
            Block block = std::move(m_blocks.front());
            m_blocks.pop_front();
            lock.unlock();
            block();
            block = nullptr; // what it captured goes here, outside the lock
            lock.lock();
            continue;
        }
        // Nothing else wakes the thread for a timer: without one it sleeps
        // until the next block (bounded, so a stop is never missed).
        const bool steady = m_clock == ConnectionClock::Steady();
        auto wait = steady ? std::chrono::milliseconds(std::chrono::seconds(60)) : kClockTick;
        const uint64_t now = m_clock->NowMs();
        for (const auto& timer : m_timers)
            if (timer.second.dueMs > now)
                wait = std::min(wait, std::chrono::milliseconds(timer.second.dueMs - now));
        m_wake.wait_for(lock, wait);
    }
}
