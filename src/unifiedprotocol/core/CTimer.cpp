/*
 * Keeps timers in a map ordered by id, each record owned by the table, and fires them only when
 * dispatchIfElapsed is called. Start, kill and clear change the table under _tableMutex. killTimer
 * only marks a record, and a later dispatch pass erases it. A pass holds _dispatchMutex
 * throughout, so passes never overlap, and it releases the table lock around each callback.
 */
#include "unifiedprotocol/core/CTimer.h"

#include <chrono>

uint64_t CTimerGetTickCount()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CTimer::CTimer(Clock clock) : _clock(std::move(clock))
{
}

CTimer::~CTimer()
{
    killAllTimers();
}

uint64_t CTimer::now() const
{
    return _clock ? _clock() : CTimerGetTickCount();
}

int CTimer::startTimer(unsigned intervalMs, Callback callback, void* userData, bool singleShot)
{
    std::lock_guard<std::mutex> lock(_tableMutex);
    auto event = std::make_unique<TimerEvent>();
    event->lastFired = now();
    event->interval = intervalMs;
    event->interval32 = intervalMs;
    event->id = _nextId++;
    event->callback = callback;
    event->userData = userData;
    event->singleShot = singleShot;
    const int id = event->id;
    _events[id] = std::move(event);
    return id;
}

void CTimer::killTimer(int id)
{
    std::lock_guard<std::mutex> lock(_tableMutex);
    auto it = _events.find(id);
    if (it != _events.end())
        it->second->killed = true;
}

void CTimer::killAllTimers()
{
    std::lock_guard<std::mutex> lock(_tableMutex);
    _events.clear();
    // Ids restart at 1 only here, so an id can come back after a clear.
    _nextId = 1;
}

size_t CTimer::heapSize()
{
    std::lock_guard<std::mutex> lock(_tableMutex);
    // Records that are marked killed but not yet swept are still counted.
    return _events.size();
}

std::map<int, CTimer::TimerEvent> CTimer::registeredTimerEvents()
{
    std::lock_guard<std::mutex> lock(_tableMutex);
    std::map<int, TimerEvent> copy;
    for (const auto& entry : _events)
        copy[entry.first] = *entry.second;
    return copy;
}

void CTimer::dispatchIfElapsed()
{
    const uint64_t sample = now();
    std::lock_guard<std::mutex> dispatchLock(_dispatchMutex);
    std::unique_lock<std::mutex> lock(_tableMutex);
    // Timers started by a callback of this pass wait for the next one.
    const int firstNewId = _nextId;
    int lastVisited = 0;
    for (;;) {
        // The position is looked up again on each turn because a callback may have erased entries
        // while the lock was released.
        auto it = _events.upper_bound(lastVisited);
        if (it == _events.end())
            break;
        lastVisited = it->first;
        TimerEvent* event = it->second.get();
        if (event->killed) {
            _events.erase(it);
            continue;
        }
        if (event->id >= firstNewId)
            break;
        // Signed difference: a timer added after the sample is never due.
        const int64_t elapsed = static_cast<int64_t>(sample - event->lastFired);
        if (elapsed < static_cast<int64_t>(event->interval))
            continue;

        // The callback gets a copy: the record may be freed while it runs.
        TimerEvent fired = *event;
        const int id = fired.id;
        lock.unlock();
        fired.callback(&fired, fired.userData);
        lock.lock();
        if (_events.empty())
            return;
        auto after = _events.find(id);
        // The pointer check catches a record that was replaced under a reused id after a clear.
        if (after == _events.end() || after->second.get() != event)
            continue;
        if (event->singleShot)
            _events.erase(after);
        else
            event->lastFired = now();
    }
}
