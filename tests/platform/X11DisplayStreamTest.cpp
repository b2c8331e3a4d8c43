#include "platform/x11/X11DisplayServer.h"
#include "xpattern/XPatternClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// Records what a display stream delivers.
class FrameRecorder
{
public:
    PlatformDisplayStream::FrameHandler handler()
    {
        return [this](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (status == PlatformDisplayStream::FrameStatus::Stopped) {
                ++m_stopped;
            } else {
                ++m_frames;
                m_last = std::move(surface);
                m_times.push_back(std::chrono::steady_clock::now());
            }
            m_changed.notify_all();
        };
    }

    // The limits are generous: Xvfb and the stream thread share a loaded
    // machine with the rest of the suite.
    // Waits (bounded) until at least count frames have arrived.
    bool waitFrames(int count, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_frames >= count; });
    }
    // Waits (bounded) until the newest frame shows what the test expects: a
    // frame captured while the screen was still changing may come first.
    bool waitLast(const std::function<bool(const PlatformSurface&)>& shows, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_last && shows(*m_last); });
    }
    // Waits (bounded) until no frame has come for the quiet time, so that the
    // frames still in flight are through.
    bool waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (std::chrono::steady_clock::now() < end) {
            const int seen = m_frames;
            if (!m_changed.wait_for(lock, quiet, [&] { return m_frames != seen; }))
                return true;
        }
        return false;
    }
    bool waitStopped(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_stopped > 0; });
    }
    int frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    int stopped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }
    std::vector<std::chrono::steady_clock::time_point> times()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    std::shared_ptr<const PlatformSurface> last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    int m_stopped = 0;
    std::shared_ptr<const PlatformSurface> m_last;
    std::vector<std::chrono::steady_clock::time_point> m_times; // when each frame came
};

uint32_t rgbAt(const PlatformSurface& s, int x, int y)
{
    const uint8_t* p = s.baseAddress() + size_t(y) * s.bytesPerRow + size_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

std::string gapsMs(const std::vector<std::chrono::steady_clock::time_point>& times)
{
    std::string out;
    for (size_t i = 1; i < times.size(); ++i)
        out += " " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count());
    return out;
}

struct Backend
{
    const char* name;
    X11DisplayServer::Options options;
};

void PrintTo(const Backend& backend, std::ostream* os)
{
    *os << backend.name;
}

class X11DisplayStreamTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        server = X11DisplayServer::open("", GetParam().options);
        ASSERT_TRUE(server) << "tests run under Xvfb: DISPLAY must be set";
        ASSERT_TRUE(pattern.ok());
        // The pointer is parked in a corner away from the sampled points.
        pattern.movePointer(pattern.width() - 1, pattern.height() - 1);
    }

    std::shared_ptr<X11DisplayServer> server;
    XPatternClient pattern;
};
} // namespace

TEST(X11DisplayServerTest, ListsTheScreenAsMainDisplay)
{
    auto server = X11DisplayServer::open("", {});
    ASSERT_TRUE(server);
    XPatternClient pattern;
    const uint32_t main = server->mainDisplayID();
    const auto list = server->activeDisplayList(256);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), main);
    EXPECT_TRUE(server->activeDisplayList(0).empty());
    EXPECT_EQ(server->displayPixelsWide(main), pattern.width());
    EXPECT_EQ(server->displayPixelsHigh(main), pattern.height());
    EXPECT_EQ(server->displayPixelEncoding(main), "--------RRRRRRRRGGGGGGGGBBBBBBBB");

    EXPECT_EQ(server->displayPixelsWide(0xdeadbeef), 0);
    EXPECT_EQ(server->displayPixelEncoding(0xdeadbeef), "");
    FrameRecorder recorder;
    EXPECT_FALSE(server->createDisplayStream(0xdeadbeef, 64, 64, {}, recorder.handler()));
    EXPECT_FALSE(server->createDisplayStream(main, 0, 64, {}, recorder.handler()));
    EXPECT_FALSE(server->createDisplayStream(main, 64, 1 << 20, {}, recorder.handler()));
}

TEST(X11DisplayServerTest, NoServerForAMissingDisplay)
{
    EXPECT_FALSE(X11DisplayServer::open(":4321", {}));
}

TEST_P(X11DisplayStreamTest, DeliversTheChangingScreenAndNothingWhileStill)
{
    pattern.draw(1);
    FrameRecorder recorder;
    const int w = pattern.width(), h = pattern.height();
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, {}, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.waitFrames(1));
    auto first = recorder.last();
    ASSERT_EQ(first->width, w);
    ASSERT_EQ(first->height, h);
    for (int y : {5, 30, h / 2, h - 40})
        for (int x : {3, w / 3, w - 50})
            EXPECT_EQ(rgbAt(*first, x, y), XPatternClient::colourAt(1, x, y, w, h)) << x << "," << y;
    EXPECT_EQ(first->baseAddress()[3], 0xff) << "alpha is opaque";

    // A still screen gives no further frames.
    ASSERT_TRUE(recorder.waitQuiet(300ms)) << "frames keep coming from a still screen";
    const int settled = recorder.frames();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(recorder.frames(), settled);

    // A changed screen shows up with the new content.
    pattern.draw(2);
    ASSERT_TRUE(recorder.waitFrames(settled + 1));
    const uint32_t changed = XPatternClient::colourAt(2, w / 3, h - 40, w, h);
    EXPECT_TRUE(recorder.waitLast([&](const PlatformSurface& s) { return rgbAt(s, w / 3, h - 40) == changed; }))
        << std::hex << rgbAt(*recorder.last(), w / 3, h - 40) << " instead of " << changed;

    // An animation keeps frames coming.
    pattern.startAnimation(30);
    EXPECT_TRUE(recorder.waitFrames(recorder.frames() + 20));
    pattern.stopAnimation();

    stream->stop();
    EXPECT_TRUE(recorder.waitStopped());
    stream.reset();
    EXPECT_EQ(recorder.stopped(), 1);
}

// Frames go on a schedule from the first one rather than one interval after
// the grab before (the schedule itself is FramePacer's, tested there on its
// own timeline); here the stream still holds a screen that changes faster
// than the interval to about one frame per interval. Hand-over times carry
// each grab's length, which on a loaded machine can stall a few hundred
// milliseconds, so only the average spacing over 20 frames is looked at: a
// stream at twice the cap would hand over every half interval, an unpaced
// one every 17 ms.
TEST_P(X11DisplayStreamTest, AFasterScreenIsHeldToTheInterval)
{
    constexpr auto kInterval = 200ms;
    FrameRecorder recorder;
    const int w = pattern.width(), h = pattern.height();
    PlatformDisplayStream::Properties properties;
    properties.minimumIntervalUs = std::chrono::microseconds(kInterval).count();
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, properties, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.waitFrames(1));
    pattern.startAnimation(60);
    ASSERT_TRUE(recorder.waitFrames(recorder.frames() + 20));
    pattern.stopAnimation();
    stream->stop();
    EXPECT_TRUE(recorder.waitStopped());
    const auto times = recorder.times();
    ASSERT_GE(times.size(), 21u);
    // From the first frame of the animation on.
    const auto spacing = (times.back() - times[1]) / (times.size() - 2);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(spacing).count(), (kInterval * 9 / 10).count())
        << "ms apart on average; gaps (ms):" << gapsMs(times);
}

// A change that comes once half an interval has passed since the frame
// before goes at once: held to a whole interval from that frame, a
// presenter's small change would wait for as long as a whole screen's.
// The interval is long so that a loaded machine (a late wake-up, a slow
// grab) stays well inside the margin between the two.
TEST_P(X11DisplayStreamTest, AChangeHalfAnIntervalAfterTheLastFrameGoesAtOnce)
{
    constexpr auto kInterval = 3000ms;
    pattern.draw(2);
    FrameRecorder recorder;
    const int w = pattern.width(), h = pattern.height();
    PlatformDisplayStream::Properties properties;
    properties.minimumIntervalUs = std::chrono::microseconds(kInterval).count();
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, properties, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.waitFrames(1));
    // Changed 0.55 of an interval after the newest frame; a frame that came
    // meanwhile (the screen settling) starts the wait again.
    auto before = recorder.times().back();
    for (int tries = 0; tries < 5; ++tries) {
        std::this_thread::sleep_until(before + kInterval * 55 / 100);
        if (recorder.times().back() == before)
            break;
        before = recorder.times().back();
    }
    const int frames = recorder.frames();
    pattern.paint(0x3366cc, 0, h / 2 - 20, w, 40);
    ASSERT_TRUE(recorder.waitLast([&](const PlatformSurface& s) { return rgbAt(s, w / 3, h / 2) == 0x3366ccu; }));
    const auto times = recorder.times();
    ASSERT_GT(int(times.size()), frames);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(times[size_t(frames)] - before);
    EXPECT_LT(after.count(), (kInterval * 8 / 10).count()) << "ms from the frame before to the change's";
    stream->stop();
    EXPECT_TRUE(recorder.waitStopped());
}

// A program that changes two places at once (a clock and a progress bar on
// a slide) draws them one right after the other. Both leave in one frame:
// one of the first alone would be followed by one of the second at the
// next turn, and the program's next picture would wait for the turn after.
// The wait between the two is a fraction of a millisecond; on a loaded
// machine the drawing thread is sometimes held up longer than the stream
// waits, so a few rounds may split.
TEST_P(X11DisplayStreamTest, ChangesDrawnTogetherLeaveInOneFrame)
{
    if (!GetParam().options.useDamage)
        GTEST_SKIP() << "without Damage the screen is compared on a poll";
    pattern.draw(1);
    const int w = pattern.width(), h = pattern.height();
    const int topY = h / 4, bottomY = 3 * h / 4;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<uint32_t, uint32_t>> seen; // each frame's two places
    auto handler = [&](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
        if (status != PlatformDisplayStream::FrameStatus::Complete || !surface)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(rgbAt(*surface, w / 2, topY + 8), rgbAt(*surface, w / 2, bottomY + 8));
        arrived.notify_all();
    };
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, {}, handler);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return !seen.empty(); }));
    }
    constexpr int kRounds = 10;
    int split = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Well past the turn of the frame before, so the first change goes at once.
        std::this_thread::sleep_for(100ms);
        const uint32_t colour = 0x102030u * uint32_t(round + 1) + 0x0a0000u;
        size_t from = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            from = seen.size();
        }
        pattern.paint(colour, 0, topY, w, 16);
        std::this_thread::sleep_for(300us);
        pattern.paint(colour, 0, bottomY, w, 16);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return seen.back().second == colour; })) << round;
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].first == colour && seen[i].second != colour) {
                ++split;
                break;
            }
    }
    EXPECT_LE(split, 3) << "of " << kRounds << " changes drawn together, " << split << " left in two frames";
    stream->stop();
}

TEST_P(X11DisplayStreamTest, ScalesToTheOutputSize)
{
    pattern.draw(3);
    FrameRecorder recorder;
    const int w = pattern.width(), h = pattern.height();
    auto stream = server->createDisplayStream(server->mainDisplayID(), w / 2, h / 2, {}, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.waitFrames(1));
    auto frame = recorder.last();
    ASSERT_EQ(frame->width, w / 2);
    ASSERT_EQ(frame->height, h / 2);
    // Sample well inside areas of one colour, away from edges.
    for (int y : {h / 16, h / 2 + 10, h - h / 16})
        EXPECT_EQ(rgbAt(*frame, w / 8, y / 2), XPatternClient::colourAt(3, w / 4, y, w, h)) << y;
}

TEST_P(X11DisplayStreamTest, DrawsTheCursorAndFollowsIt)
{
    pattern.draw(4);
    pattern.setSolidCursor(0xff0000);
    pattern.movePointer(200, 300);
    FrameRecorder recorder;
    const int w = pattern.width(), h = pattern.height();
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, {}, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.waitFrames(1));
    EXPECT_EQ(rgbAt(*recorder.last(), 205, 305), 0xff0000u);

    // Moving the pointer over a still screen is a change.
    ASSERT_TRUE(recorder.waitQuiet(100ms));
    const int before = recorder.frames();
    pattern.movePointer(400, 500);
    ASSERT_TRUE(recorder.waitFrames(before + 1));
    EXPECT_TRUE(recorder.waitLast([](const PlatformSurface& s) { return rgbAt(s, 405, 505) == 0xff0000u; }))
        << "no frame shows the cursor where it moved";
    auto frame = recorder.last();
    EXPECT_EQ(rgbAt(*frame, 405, 505), 0xff0000u);
    EXPECT_EQ(rgbAt(*frame, 205, 305), XPatternClient::colourAt(4, 205, 305, w, h));

    // A new shape where the pointer rests is a change too, drawn as it is now.
    ASSERT_TRUE(recorder.waitQuiet(100ms));
    pattern.setSolidCursor(0x00ff00);
    EXPECT_TRUE(recorder.waitLast([](const PlatformSurface& s) { return rgbAt(s, 405, 505) == 0x00ff00u; }))
        << "no frame shows the new shape";
}

// Frames are handed on in the memory they were grabbed into: one a consumer
// still holds must keep its picture while newer frames come, and stay
// readable after the stream is gone.
TEST_P(X11DisplayStreamTest, AHeldFrameKeepsItsPictureAndOutlivesTheStream)
{
    pattern.draw(6);
    FrameRecorder recorder;
    const int w = pattern.width(), h = pattern.height();
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, {}, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.waitLast([&](const PlatformSurface& s) {
        return rgbAt(s, w / 3, h / 2) == XPatternClient::colourAt(6, w / 3, h / 2, w, h);
    }));
    const std::shared_ptr<const PlatformSurface> held = recorder.last();
    const int points[][2] = {{5, 30}, {w / 3, h / 2}, {w - 50, h - 40}};
    auto showsPattern = [&](const PlatformSurface& s, int n) {
        for (const auto& p : points)
            if (rgbAt(s, p[0], p[1]) != XPatternClient::colourAt(n, p[0], p[1], w, h))
                return false;
        return true;
    };
    ASSERT_TRUE(showsPattern(*held, 6));

    // Enough new frames to go round every buffer the stream keeps.
    for (int n = 7; n < 13; ++n) {
        pattern.draw(n);
        ASSERT_TRUE(recorder.waitLast([&](const PlatformSurface& s) { return showsPattern(s, n); })) << n;
    }
    EXPECT_TRUE(showsPattern(*held, 6)) << "a held frame was written over";

    stream->stop();
    ASSERT_TRUE(recorder.waitStopped());
    stream.reset();
    EXPECT_TRUE(showsPattern(*held, 6)) << "a held frame went with its stream";
}

TEST_P(X11DisplayStreamTest, RestartsAfterStop)
{
    pattern.draw(5);
    FrameRecorder recorder;
    auto stream = server->createDisplayStream(server->mainDisplayID(), 320, 200, {}, recorder.handler());
    ASSERT_TRUE(stream);
    for (int round = 1; round <= 3; ++round) {
        const int before = recorder.frames();
        ASSERT_EQ(stream->start(), 0);
        EXPECT_EQ(stream->start(), 0) << "already started";
        ASSERT_TRUE(recorder.waitFrames(before + 1)) << "a restarted stream sends its first frame";
        stream->stop();
        stream->stop();
        ASSERT_TRUE(recorder.waitStopped());
    }
    stream.reset();
    EXPECT_EQ(recorder.stopped(), 3);
}

// Each frame at the display's size says which rows changed since the one
// before it, so a consumer that kept that one redoes only those rows.
TEST_P(X11DisplayStreamTest, EachFrameNamesTheRowsThatChangedSinceTheLast)
{
    pattern.draw(1);
    const int w = pattern.width(), h = pattern.height();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<FrameChanges> seen;
    uint32_t lastBand = 0;
    auto handler = [&](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
        if (status != PlatformDisplayStream::FrameStatus::Complete || !surface)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(surface->changes);
        lastBand = rgbAt(*surface, w / 2, h / 2);
        arrived.notify_all();
    };
    auto stream = server->createDisplayStream(server->mainDisplayID(), w, h, {}, handler);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return !seen.empty(); }));
        EXPECT_NE(seen.front().id, 0u);
        EXPECT_EQ(seen.front().basedOn, 0u) << "the first frame is new throughout";
    }

    const int top = h / 2 - 20, bottom = h / 2 + 20;
    pattern.paint(0x123456, 0, top, w, bottom - top);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return lastBand == 0x123456u; }));
    }
    stream->stop();
    stream.reset();
    FrameChanges since;
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].basedOn, seen[i - 1].id) << "frame " << i << " is based on the one before";
        since.addRows(seen[i].rows);
    }
    ASSERT_FALSE(since.rows.empty());
    auto covered = [&](int row) {
        for (const auto& span : since.rows)
            if (row >= span.first && row < span.second)
                return true;
        return false;
    };
    EXPECT_TRUE(covered(top) && covered(bottom - 1) && covered(h / 2));
    EXPECT_FALSE(covered(10) || covered(top - 30)) << "rows far from the change and the pointer stay out";
}

INSTANTIATE_TEST_SUITE_P(Backends, X11DisplayStreamTest,
                         ::testing::Values(Backend{"ShmDamage", {true, true}}, Backend{"GetImageDamage", {false, true}},
                                           Backend{"ShmCompare", {true, false}},
                                           Backend{"GetImageCompare", {false, false}}),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });
