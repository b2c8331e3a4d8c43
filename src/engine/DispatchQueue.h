#pragma once

#include "common/ConnectionClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A serial queue with a thread of its own: blocks run one at a time in the
// order they were queued, and repeating timers fire on the same thread, so
// whatever only this queue touches needs no lock. Timers are measured on the
// queue's clock; under a manual clock a test moves the clock and then calls
// sync(), which runs every timer that has come due before it returns.
class DispatchQueue
{
public:
    using Block = std::function<void()>;
    using TimerId = uint64_t;

    explicit DispatchQueue(std::string name, std::shared_ptr<ConnectionClock> clock = ConnectionClock::Steady());
    ~DispatchQueue();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Queues a block; false once the queue has stopped.
    bool async(Block block);
    // Waits until every block queued before it and every timer due now have
    // run; false when the queue stopped or the limit passed first. Never
    // called from the queue's own thread.
    bool sync(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool isCurrent() const;

    // A timer that first fires intervalMs after now, then every intervalMs
    // until cancelled; 0 when the interval is 0 or the queue has stopped.
    TimerId addTimer(uint64_t intervalMs, Block block);
    void cancelTimer(TimerId id);

    // Ends the thread after the block that runs now; later blocks are dropped.
    void stop();

    const std::shared_ptr<ConnectionClock>& clock() const { return m_clock; }

private:
    struct Timer
    {
        uint64_t dueMs = 0;
        uint64_t intervalMs = 0;
        std::shared_ptr<Block> block;
    };

    void run();
    // Runs the timers due by now; called with the lock held, returns with it.
    void fireDue(std::unique_lock<std::mutex>& lock);

    const std::string m_name;
    const std::shared_ptr<ConnectionClock> m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Block> m_blocks;
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextTimer = 1;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};
