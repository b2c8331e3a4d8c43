/*
 * Implements Event with one mutex and one condition variable. StartEvent arms the waiting flag,
 * StopEvent clears it and bumps the wake counter, WaitUntilTimeout waits for the counter to
 * change, and WaitArmed waits in slices for the flag to drop, clearing the flag itself on
 * time-out. The firstConstruction flag is stored but not read here.
 */
#include "dlna/playback/Event.h"

#include "common/PlatformCompat.h"
#include "common/ReceiverWait.h"
#include "dlna/playback/DLNAErrors.h"

#include <chrono>

Event::Event(bool firstConstruction, bool) : m_firstConstruction(firstConstruction), m_waiting(false), m_wakeCount(0)
{
}

Event::~Event() = default;

void Event::StartEvent()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_waiting = true;
}

void Event::StopEvent()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_waiting)
        return;
    m_waiting = false;
    ++m_wakeCount;
    m_cond.notify_all();
}

bool Event::WaitUntilTimeout(int milliseconds)
{
    // A plain timed wait: a nested event loop here would run whatever the
    // presenter does meanwhile, which may reach the waiting object again.
    ReceiverWait::CheckNotWindowThread("dlna::Event::WaitUntilTimeout");
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only a StopEvent after this point ends the wait; earlier ones are already counted in seen.
    uint64_t seen = m_wakeCount;
    return m_cond.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                           [&] { return m_wakeCount != seen; });
}

int Event::WaitUntilResponse(int ms, int slices)
{
    StartEvent();
    return WaitArmed(ms, slices);
}

int Event::WaitArmed(int ms, int slices)
{
    ReceiverWait::CheckNotWindowThread("dlna::Event::WaitArmed");
    for (int i = 0; i < slices; ++i) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before sleeping, so a reply that came before this slice returns
        // at once.
        if (m_cond.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return !m_waiting; }))
            return DLNA_OK;
    }
    // A StopEvent between the last slice and this lock still counts as a reply; on time-out the
    // flag is cleared so a late StopEvent does nothing.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_waiting)
        return DLNA_OK;
    m_waiting = false;
    m_cond.notify_all();
    return DLNA_ERR_ACTION_TIMEOUT;
}

bool Event::GetWaitingState() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting;
}
