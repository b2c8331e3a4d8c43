/*
 * Starts a monotonic Qt timer on construction and reads elapsed nanoseconds from it.
 */
#include "common/Stopwatch.h"

Stopwatch::Stopwatch()
{
    m_timer.start();
}

long long Stopwatch::getElapsed() const
{
    return m_timer.nsecsElapsed();
}
