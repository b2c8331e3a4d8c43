#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Milliseconds of the monotonic clock.
uint64_t CTimerGetTickCount();

// A table of software timers fired only from dispatchIfElapsed(). Callbacks run
// without the table lock, so they may start and kill timers.
class CTimer
{
public:
    using Callback = void (*)(void* event, void* userData);
    using Clock = std::function<uint64_t()>;

    struct TimerEvent
    {
        uint64_t lastFired = 0;
        uint64_t interval = 0;
        unsigned interval32 = 0;
        int id = 0;
        Callback callback = nullptr;
        void* userData = nullptr;
        bool singleShot = false;
        bool killed = false;
    };

    // The clock is a seam for tests; the default is CTimerGetTickCount.
    explicit CTimer(Clock clock = Clock());
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    int startTimer(unsigned intervalMs, Callback callback, void* userData, bool singleShot);
    void killTimer(int id);
    void killAllTimers();
    void dispatchIfElapsed();
    size_t heapSize();
    std::map<int, TimerEvent> registeredTimerEvents();

private:
    uint64_t now() const;

    std::map<int, std::unique_ptr<TimerEvent>> _events;
    int _nextId = 1;
    std::mutex _tableMutex;
    std::mutex _dispatchMutex;
    Clock _clock;
};
