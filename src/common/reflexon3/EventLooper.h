#pragma once

#include "common/reflexon3/ConditionVariable.h"
#include "common/reflexon3/ReadWriteLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Reflexon3
{

// An event loop on a thread of its own ("EventLooper"). Handlers are
// registered per event number; posting an event queues one event per handler
// of that number, each holding a copy of the handler's callback bound to
// copies of the arguments. Callbacks run only on the loop thread, one at a
// time, in the order the events became ready, and never under the looper's
// own locks: a callback may post, register, cancel and unregister.
// Results: 0 success, -995 already running, -988 no handler.
class EventLooper
{
public:
    static constexpr int kBusy = -995;
    static constexpr int kNoHandler = -988;

    class EventHandlerBase
    {
    public:
        virtual ~EventHandlerBase() = default;
    };

    // Refers to the registrant's callback, which must outlive the registration.
    template <typename... Args>
    class EventHandler : public EventHandlerBase
    {
    public:
        explicit EventHandler(std::function<void(Args...)>* callback) : m_callback(callback) { }
        std::function<void(Args...)>* callback() const { return m_callback; }

    private:
        std::function<void(Args...)>* m_callback;
    };

    class EventBase
    {
    public:
        EventBase(int number, EventHandlerBase* handler, std::function<void()> call)
            : m_number(number), m_handler(handler), m_call(std::move(call))
        {
        }
        virtual ~EventBase() = default;
        // An empty callback throws std::bad_function_call.
        virtual void invoke() { m_call(); }

        int number() const { return m_number; }
        EventHandlerBase* handler() const { return m_handler; }

    private:
        int m_number;
        EventHandlerBase* m_handler;
        std::function<void()> m_call;
    };

    // Made at posting time: later changes of the arguments or of the
    // registration do not reach it. A raw pointer argument is copied as a
    // pointer; pass an EventBuffer to hand over a copy of the bytes.
    template <typename... Args>
    class Event : public EventBase
    {
    public:
        template <typename... Values>
        Event(int number, EventHandler<Args...>* handler, Values&&... values)
            : EventBase(number, handler,
                        [callback = *handler->callback(),
                         args = std::tuple<std::decay_t<Args>...>(std::forward<Values>(values)...)]() mutable {
                            std::apply(callback, args);
                        })
        {
        }
    };

    EventLooper();
    virtual ~EventLooper();
    EventLooper(const EventLooper&) = delete;
    EventLooper& operator=(const EventLooper&) = delete;

    int start();
    // Stops and joins the loop (the running callback finishes first), then
    // drops every queued event and deletes every handler. Called from a
    // callback it cannot join its own thread: the loop then ends after that
    // callback and a later stop() from another thread joins it.
    void stop();

    // Registers `callback` (not owned) for `number`; a null callback is ignored.
    template <typename... Args>
    void regEvent(int number, std::function<void(Args...)>* callback);

    // Queues the event for every handler of `number` whose argument types are
    // Args (deduced from the values, or given explicitly, e.g. for handlers
    // taking const references). -988 when there is none.
    template <typename... Args>
    int postEvent(int number, Args... args);

    // As postEvent, but the events become ready only after `delayMs`.
    template <typename... Args>
    int postDelayedEvent(int number, std::uint32_t delayMs, Args... args);

    // Cancels the number's events and deletes its handlers; 0 always. Once it
    // returns, no callback of those handlers runs (unless called from that
    // very callback, which finishes normally).
    int unregEvent(int number);
    void unregAllEvents();
    // Drops the queued events of one number, ready and delayed.
    void cancelEvents(int number);
    // Drops every ready event; delayed events stay.
    void cancelAllEvents();

protected:
    virtual void task();

private:
    using HandlerList = std::list<std::unique_ptr<EventHandlerBase>>;
    using Clock = std::chrono::steady_clock;

    struct DelayedEvent
    {
        Clock::time_point postedAt;
        std::uint32_t delayMs;
        std::unique_ptr<EventBase> event;
    };

    using EventMaker = std::function<std::unique_ptr<EventBase>(EventHandlerBase*)>;
    // Makes an event for every matching handler of `number` and queues it.
    int queueEvents(int number, bool delayed, std::uint32_t delayMs, const EventMaker& make);

    using EventList = std::vector<std::unique_ptr<EventBase>>;

    // The caller holds the table lock. The removed events are handed back so
    // that their argument copies are destroyed after the locks are released.
    EventList cancelEventsWithoutTableLock(int number);
    EventList cancelAllEventsWithoutTableLock();
    EventList cancelAllDelayedEventsWithoutTableLock();
    // Called without the table lock: waits until no callback of `handlers`
    // runs (unless called from the loop thread), then deletes them.
    void removeEventHandlers(HandlerList& handlers);
    bool onLoopThread() const;

    std::atomic<bool> m_stopped{true};
    std::thread m_thread;
    std::atomic<std::thread::id> m_loopThreadId{};

    std::map<int, HandlerList> m_handlers;
    ReadWriteLock m_tableLock;

    std::deque<std::unique_ptr<EventBase>> m_ready;
    std::mutex m_readyMutex;
    ConditionVariable m_signal;

    std::deque<DelayedEvent> m_delayed;
    std::mutex m_delayedMutex;

    // The handler whose callback runs now, so that unregistering can wait for it.
    std::mutex m_runMutex;
    std::condition_variable m_runDone;
    EventHandlerBase* m_running = nullptr;
};

template <typename... Args>
void EventLooper::regEvent(int number, std::function<void(Args...)>* callback)
{
    if (!callback)
        return;
    auto handler = std::make_unique<EventHandler<Args...>>(callback);
    m_tableLock.wrLock();
    m_handlers[number].push_back(std::move(handler));
    m_tableLock.unlock();
}

template <typename... Args>
int EventLooper::postEvent(int number, Args... args)
{
    return queueEvents(number, false, 0, [&](EventHandlerBase* base) -> std::unique_ptr<EventBase> {
        auto* handler = dynamic_cast<EventHandler<Args...>*>(base);
        if (!handler)
            return nullptr;
        return std::make_unique<Event<Args...>>(number, handler, args...);
    });
}

template <typename... Args>
int EventLooper::postDelayedEvent(int number, std::uint32_t delayMs, Args... args)
{
    return queueEvents(number, true, delayMs, [&](EventHandlerBase* base) -> std::unique_ptr<EventBase> {
        auto* handler = dynamic_cast<EventHandler<Args...>*>(base);
        if (!handler)
            return nullptr;
        return std::make_unique<Event<Args...>>(number, handler, args...);
    });
}

} // namespace Reflexon3
