#include "platform/FramePacer.h"

#include <algorithm>

FramePacer::FramePacer(std::chrono::microseconds interval)
    : m_interval(std::max(interval, std::chrono::microseconds(0))), m_tolerance(m_interval / 2)
{
}

void FramePacer::reset()
{
    m_started = false;
    m_waiting = false;
}

void FramePacer::offer(Clock::time_point now)
{
    m_waiting = true;
    if (!m_started) {
        m_started = true;
        m_next = now;
    }
}

bool FramePacer::take(Clock::time_point now)
{
    if (!m_waiting || now < dueAt())
        return false;
    m_waiting = false;
    // A frame in its turn (or up to half an interval early) keeps the
    // schedule; a late one, from a source slower than the interval, starts it
    // anew from itself.
    m_next = std::max(m_next, now) + m_interval;
    return true;
}
