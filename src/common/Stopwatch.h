#pragma once

#include <QElapsedTimer>

// Monotonic time since construction.
class Stopwatch
{
public:
    Stopwatch();
    long long getElapsed() const; // nanoseconds

private:
    QElapsedTimer m_timer;
};
