#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The wait object of the renderer controller: one waiter, any number of
// wakers. A reply handler ends a wait with StopEvent; the waiting flag and
// the wake-up are kept under one mutex, so a reply that came before the wait
// ends is always seen as a reply, never as a time-out.
class Event
{
public:
    Event(bool firstConstruction = false, bool unused = false);
    virtual ~Event();

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Marks the event as waiting for a reply.
    void StartEvent();
    // Ends a pending wait and wakes every waiter; nothing when not waiting.
    void StopEvent();
    // Waits until a StopEvent or the time has passed; true when woken.
    bool WaitUntilTimeout(int milliseconds);
    // Starts waiting when not yet, then waits up to `slices` slices of `ms`
    // each for StopEvent: 0 when it came, -6528902 (and not waiting) after.
    int WaitUntilResponse(int ms, int slices);
    // The same for a wait armed with StartEvent before the request went out:
    // a reply that came already counts and the event is not armed again.
    int WaitArmed(int ms, int slices);
    bool GetWaitingState() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_firstConstruction;
    bool m_waiting;
    // Counts StopEvent calls that ended a wait; a timed wait ends early when
    // it changes.
    uint64_t m_wakeCount;
};
