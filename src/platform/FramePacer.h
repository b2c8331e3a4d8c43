#pragma once

#include <chrono>

// When the frames of a source that sends as it likes go on: at most one per
// interval on average, the newest frame winning. Due times step by the
// interval from the first frame, not from the one before, so a source that
// sends about as often as the interval, a little unevenly, gets all its
// frames through: one that comes up to half an interval before its turn goes
// at once, an earlier one waits for its turn. A source slower than the
// interval moves the steps to its own frames, so no turns pile up while it is
// slow and a burst after a pause is not let through whole. Two frames never go
// out closer than half an interval.
//
// Not thread-safe: one thread (the stream's) offers and takes.
class FramePacer
{
public:
    using Clock = std::chrono::steady_clock;

    // interval <= 0: every frame goes at once.
    explicit FramePacer(std::chrono::microseconds interval = std::chrono::microseconds(0));

    // Forgets the schedule and any waiting frame; the next frame goes at once.
    void reset();
    // A new frame came at now; one still waiting is replaced by it.
    void offer(Clock::time_point now);
    // True when a frame waits and its turn has come at now: it is then
    // taken (goes out now) and the next turn set.
    bool take(Clock::time_point now);
    bool waiting() const { return m_waiting; }
    // When the waiting frame may go.
    Clock::time_point dueAt() const { return m_next - m_tolerance; }

private:
    const Clock::duration m_interval;
    const Clock::duration m_tolerance;
    bool m_started = false;
    bool m_waiting = false;
    // The turn of the next frame on the schedule.
    Clock::time_point m_next;
};
