/*
 * Runs the event loop. A post builds one event per matching handler under the table's read lock
 * and queues it, ready or delayed, with one signal. The loop thread wakes, moves due delayed
 * events to the ready queue, takes one ready event, records its handler as running and calls it
 * outside every lock. Unregistering takes the write lock, drops queued events, removes the
 * handlers and waits until none of them runs.
 */
#include "common/reflexon3/EventLooper.h"

#include "common/CommonLog.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <pthread.h>

namespace Reflexon3
{

EventLooper::EventLooper() = default;

EventLooper::~EventLooper()
{
    stop();
}

int EventLooper::start()
{
    // A thread that is still joinable fails start() with kBusy, even one whose loop ended after a
    // stop() made from a callback.
    if (m_thread.joinable())
        return kBusy;
    m_stopped = false;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "EventLooper");
        // Recorded on the thread itself so that stop() and unregistering called from a callback
        // know not to wait for themselves.
        m_loopThreadId = std::this_thread::get_id();
        task();
    });
    return 0;
}

void EventLooper::stop()
{
    m_stopped = true;
    m_signal.notifyOne();
    if (m_thread.joinable() && !onLoopThread()) {
        m_thread.join();
        m_loopThreadId = std::thread::id();
    }
    // Every handler goes, so every event made for one goes too, delayed ones included.
    unregAllEvents();
}

int EventLooper::unregEvent(int number)
{
    HandlerList removed;
    EventList dropped;
    m_tableLock.wrLock();
    // Queued events are cancelled under the write lock, so once it is released the loop can take
    // none for these handlers.
    dropped = cancelEventsWithoutTableLock(number);
    const auto found = m_handlers.find(number);
    if (found != m_handlers.end()) {
        removed.splice(removed.end(), found->second);
        m_handlers.erase(found);
    }
    m_tableLock.unlock();
    removeEventHandlers(removed);
    return 0;
}

void EventLooper::unregAllEvents()
{
    HandlerList removed;
    EventList dropped;
    m_tableLock.wrLock();
    // Delayed events go with their handlers, so none can run for a gone registrant.
    dropped = cancelAllDelayedEventsWithoutTableLock();
    EventList ready = cancelAllEventsWithoutTableLock();
    std::move(ready.begin(), ready.end(), std::back_inserter(dropped));
    for (auto& entry : m_handlers)
        removed.splice(removed.end(), entry.second);
    m_handlers.clear();
    m_tableLock.unlock();
    removeEventHandlers(removed);
}

void EventLooper::cancelEvents(int number)
{
    m_tableLock.rdLock();
    // Each dropped event keeps its counted wake-up, so the loop may wake to empty queues and
    // simply wait again.
    EventList dropped = cancelEventsWithoutTableLock(number);
    m_tableLock.unlock();
}

void EventLooper::cancelAllEvents()
{
    m_tableLock.rdLock();
    EventList dropped = cancelAllEventsWithoutTableLock();
    m_tableLock.unlock();
}

EventLooper::EventList EventLooper::cancelEventsWithoutTableLock(int number)
{
    EventList dropped;
    {
        std::lock_guard<std::mutex> lock(m_delayedMutex);
        for (auto it = m_delayed.begin(); it != m_delayed.end();) {
            if (it->event->number() == number) {
                dropped.push_back(std::move(it->event));
                it = m_delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        for (auto it = m_ready.begin(); it != m_ready.end();) {
            if ((*it)->number() == number) {
                dropped.push_back(std::move(*it));
                it = m_ready.erase(it);
            } else {
                ++it;
            }
        }
    }
    return dropped;
}

EventLooper::EventList EventLooper::cancelAllEventsWithoutTableLock()
{
    EventList dropped;
    std::lock_guard<std::mutex> lock(m_readyMutex);
    std::move(m_ready.begin(), m_ready.end(), std::back_inserter(dropped));
    m_ready.clear();
    return dropped;
}

EventLooper::EventList EventLooper::cancelAllDelayedEventsWithoutTableLock()
{
    EventList dropped;
    std::lock_guard<std::mutex> lock(m_delayedMutex);
    for (auto& entry : m_delayed)
        dropped.push_back(std::move(entry.event));
    m_delayed.clear();
    return dropped;
}

void EventLooper::removeEventHandlers(HandlerList& handlers)
{
    if (handlers.empty())
        return;
    // On the loop thread the running callback may be the caller itself, so waiting would never
    // end; the handlers are deleted at once, and the running event still holds its own copy of the
    // callback.
    if (!onLoopThread()) {
        std::unique_lock<std::mutex> lock(m_runMutex);
        // m_running changes only under m_runMutex, and each clearing notifies m_runDone, so the
        // predicate is checked again after every callback.
        m_runDone.wait(lock, [&] {
            return std::none_of(handlers.begin(), handlers.end(),
                                [this](const auto& h) { return h.get() == m_running; });
        });
    }
    handlers.clear();
}

bool EventLooper::onLoopThread() const
{
    return m_loopThreadId.load() == std::this_thread::get_id();
}

int EventLooper::queueEvents(int number, bool delayed, std::uint32_t delayMs, const EventMaker& make)
{
    int result = kNoHandler;
    m_tableLock.rdLock();
    const auto found = m_handlers.find(number);
    if (found != m_handlers.end()) {
        for (const auto& handler : found->second) {
            std::unique_ptr<EventBase> event = make(handler.get());
            if (!event)
                continue;
            if (delayed) {
                std::lock_guard<std::mutex> lock(m_delayedMutex);
                m_delayed.push_back(DelayedEvent{Clock::now(), delayMs, std::move(event)});
            } else {
                std::lock_guard<std::mutex> lock(m_readyMutex);
                m_ready.push_back(std::move(event));
            }
            // One wake-up per ready event; for a delayed one it makes the
            // loop bound its wait by the new delay.
            m_signal.notifyOne();
            // Example: number 7 has one handler taking int and one taking std::string;
            // postEvent(7, 5) queues one event, gives one signal and returns 0, while postEvent(7,
            // 5.0) matches neither handler and returns -988.
            result = 0;
        }
    }
    m_tableLock.unlock();
    return result;
}

void EventLooper::task()
{
    unsigned int waitMs = 0; // 0: no delayed event, wait without bound
    while (!m_stopped) {
        if (waitMs != 0)
            m_signal.waitFor(waitMs);
        else
            m_signal.wait();
        if (m_stopped)
            break;

        std::unique_ptr<EventBase> event;
        // The read lock spans taking the event and recording its handler, so an unregister either
        // cancels the event first or finds it running and waits.
        m_tableLock.rdLock();
        waitMs = 0;
        {
            std::lock_guard<std::mutex> delayedLock(m_delayedMutex);
            const Clock::time_point now = Clock::now();
            for (auto it = m_delayed.begin(); it != m_delayed.end();) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->postedAt).count();
                if (elapsed >= static_cast<long long>(it->delayMs)) {
                    {
                        std::lock_guard<std::mutex> readyLock(m_readyMutex);
                        m_ready.push_back(std::move(it->event));
                    }
                    // The event gets its own wake-up like a posted one.
                    m_signal.notifyOne();
                    it = m_delayed.erase(it);
                } else {
                    // Example: a 100 ms event found after 30 ms leaves 70 ms, and another with 50
                    // ms left makes the next wait 50 ms. remaining is at least 1, so a 0 in waitMs
                    // means no delayed event.
                    const auto remaining = static_cast<unsigned int>(it->delayMs - elapsed);
                    waitMs = waitMs == 0 ? remaining : std::min(waitMs, remaining);
                    ++it;
                }
            }
        }
        {
            std::lock_guard<std::mutex> readyLock(m_readyMutex);
            // One event is taken per wake-up; every other ready event still has its own pending
            // signal, so the next wait returns at once.
            if (!m_ready.empty()) {
                event = std::move(m_ready.front());
                m_ready.pop_front();
                std::lock_guard<std::mutex> runLock(m_runMutex);
                m_running = event->handler();
            }
        }
        m_tableLock.unlock();

        // A wake-up with no ready event, such as a delayed post, a timeout or a cancelled event,
        // only recomputes the wait.
        if (!event)
            continue;
        // A callback's failure (an empty callback included) must not end the
        // loop thread; the event counts as delivered.
        try {
            event->invoke();
        } catch (const std::exception& e) {
            COMMON_LOG(LogError, "EventLooper: callback of event %d failed: %s", event->number(), e.what());
        } catch (...) {
            COMMON_LOG(LogError, "EventLooper: callback of event %d failed", event->number());
        }
        // The event and its argument copies go before m_running is cleared, so a waiting
        // unregister returns only after they are destroyed.
        event.reset();
        {
            std::lock_guard<std::mutex> runLock(m_runMutex);
            m_running = nullptr;
        }
        m_runDone.notify_all();
    }
}

} // namespace Reflexon3
