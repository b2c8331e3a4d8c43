// The portal stream's pacing on frame timestamps: the stream's loop is played
// here as the pacer sees it (a frame offered as it comes, a waiting one taken
// when the loop wakes for its turn, a little late), so no test waits on a clock.
#include "platform/FramePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using Clock = FramePacer::Clock;

constexpr double kIntervalMs = 33.0;

Clock::time_point at(double ms)
{
    return Clock::time_point() + std::chrono::microseconds(int64_t(std::llround(ms * 1000)));
}

double msOf(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

struct Played
{
    std::vector<double> sent; // when frames went out
    size_t atOnce = 0; // frames that went out as they came
};

// Frames that came at these times, the loop waking wakeLateMs after a
// waiting frame's turn.
Played play(const std::vector<double>& arrivals, double intervalMs = kIntervalMs, double wakeLateMs = 1)
{
    FramePacer pacer(std::chrono::microseconds(int64_t(intervalMs * 1000)));
    Played played;
    auto wakeForWaiting = [&](double before) {
        const double wake = msOf(pacer.dueAt()) + wakeLateMs;
        if (pacer.waiting() && wake < before && pacer.take(at(wake)))
            played.sent.push_back(wake);
    };
    for (double t : arrivals) {
        wakeForWaiting(t);
        pacer.offer(at(t));
        if (pacer.take(at(t))) {
            played.sent.push_back(t);
            ++played.atOnce;
        }
    }
    wakeForWaiting(1e12);
    return played;
}

// A painter at `fps` on a compositor that shows (and casts) a change at its
// next 60 Hz refresh, plus jitter from a fixed sequence within +-jitterMs.
std::vector<double> painted(double fps, int frames, double jitterMs = 0)
{
    static const double kNoise[] = {0.3, -0.8, 0.9, -0.1, 0.6, -0.95, 0.2, -0.4, 0.75, -0.6, 0.05, -0.3};
    const double refresh = 1000.0 / 60;
    std::vector<double> out;
    for (int k = 0; k < frames; ++k) {
        const double shown = std::ceil((k * 1000.0 / fps + 0.5) / refresh) * refresh;
        const double t = shown + jitterMs * kNoise[k % 12];
        out.push_back(out.empty() ? t : std::max(t, out.back() + 0.5));
    }
    return out;
}

std::vector<double> every(double gapMs, int frames, double from = 0)
{
    std::vector<double> out;
    for (int k = 0; k < frames; ++k)
        out.push_back(from + k * gapMs);
    return out;
}

std::vector<double> late(std::vector<double> arrivals, size_t which, double byMs)
{
    arrivals[which] += byMs;
    return arrivals;
}

std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(FramePacer, AnUnevenSourceNearTheIntervalGetsEveryFrameThroughAtOnceAndAFasterOneIsCapped)
{
    constexpr size_t kAny = size_t(-1);
    struct Case
    {
        const char* name;
        std::vector<double> arrivals;
        size_t sent;
        size_t atOnce; // of those, sent the moment they came
    };
    const Case cases[] = {
        // Around 30 fps, with the compositor's refresh and the copy's jitter
        // (a frame 31 ms after the one before, the next 36 ms after it): no
        // frame is lost or held back. Measured from the frame before, most
        // would wait for their interval and some would be replaced.
        {"29.3 fps painter at 60 Hz, jittered", painted(29.3, 300, 6), 300, 300},
        {"30 fps painter at 60 Hz, jittered", painted(30, 300, 4), 300, 300},
        {"29.3 fps painter, jitter of a loaded machine", painted(29.3, 300, 10), 300, 270},
        // A late frame with the next right behind it, then a source exactly
        // at the interval, then one frame early.
        {"late pair, then on the interval",
         every(33.3, 10) + std::vector<double>{10 * 33.3 + 20, 10 * 33.3 + 24} + every(33.0, 200, 12 * 33.3) +
             std::vector<double>{12 * 33.3 + 199 * 33.0 + 15},
         213, kAny},
        // The X11 capture's case: a change grabbed 12 ms late once (a busy
        // server), then a 29.3 fps painter. Stepping from the late grab would
        // hold the next dozen changes back by up to 11 ms each.
        {"one late grab, then 29.3 fps", late(every(1000.0 / 29.3, 100), 10, 12), 100, 100},
        {"slower than the interval", every(50, 100), 100, 100},
        // Twice the cap: one per interval, the newest at each turn.
        {"60 fps source", every(1000.0 / 60, 600), 304, kAny},
        // A burst after a pause does not go out whole: the first at once,
        // the newest of the rest at the next turn.
        {"burst after a pause", every(33.3, 30) + every(1, 6, 30 * 33.3 + 1000), 32, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = play(c.arrivals);
        const std::vector<double>& sent = played.sent;
        EXPECT_EQ(sent.size(), c.sent);
        if (c.atOnce != kAny) {
            EXPECT_GE(played.atOnce, c.atOnce);
        }
        // Never two within half an interval, and no more than one per
        // interval over the whole run.
        for (size_t i = 1; i < sent.size(); ++i)
            ASSERT_GE(sent[i] - sent[i - 1], kIntervalMs / 2 - 0.01) << "frames " << i - 1 << " and " << i;
        if (sent.size() > 1) {
            EXPECT_LE(double(sent.size() - 1), (sent.back() - sent.front()) / kIntervalMs + 1);
        }
    }
}

TEST(FramePacer, WakingLateForATurnDoesNotShiftTheSchedule)
{
    // A source exactly at the interval, the loop waking 5 ms after each
    // waiting frame's turn: the turns stay where they were, so none is lost.
    const std::vector<double> arrivals = every(33.0, 300, 0);
    EXPECT_EQ(play(arrivals, kIntervalMs, 5).sent.size(), arrivals.size());
    EXPECT_EQ(play(painted(29.3, 300, 6), kIntervalMs, 10).sent.size(), 300u);
    // A frame that comes more than half an interval before its turn waits for it.
    const std::vector<double> early = {0, 10, 60};
    const std::vector<double> sent = play(early, kIntervalMs, 0).sent;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_DOUBLE_EQ(sent[1], kIntervalMs / 2);
    EXPECT_DOUBLE_EQ(sent[2], 60) << "half an interval before its turn goes at once";
}

TEST(FramePacer, NoIntervalSendsEveryFrameAtOnceAndResetForgetsTheWaitingFrame)
{
    const std::vector<double> arrivals = every(2, 50);
    EXPECT_EQ(play(arrivals, 0).sent, arrivals);

    FramePacer pacer(std::chrono::milliseconds(33));
    pacer.offer(at(0));
    EXPECT_TRUE(pacer.take(at(0)));
    pacer.offer(at(5));
    EXPECT_FALSE(pacer.take(at(5)));
    EXPECT_TRUE(pacer.waiting());
    pacer.reset();
    EXPECT_FALSE(pacer.waiting());
    EXPECT_FALSE(pacer.take(at(100))) << "nothing waits after a reset";
    pacer.offer(at(6));
    EXPECT_TRUE(pacer.take(at(6))) << "the first frame after a reset goes at once";
}
