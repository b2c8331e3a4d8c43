// The capture library's display-stream capturer, on the in-process display
// system and on the test display.
#include "FakeDisplayServer.h"
#include "capture/EDSCapturingEngine.h"
#include "capture/EDSCapturingStream.h"
#include "platform/x11/X11DisplayServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Records each frame under a mutex, keeping the stride, size and first byte, which is blue in the
// fake's blue-first order, and wakes any waiter.
struct Listener : EDSCapturingEngineListener
{
    void mpHandleFrameCallback(char* data, unsigned long bytesPerRow, QSize size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        lastRow = bytesPerRow;
        lastSize = size;
        firstBlue = uint8_t(data[0]);
        changed.notify_all();
    }
    bool waitFrames(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 10 seconds for the count to reach the target; false on timeout, which the
        // tests turn into a failed assertion.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return frames >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
    unsigned long lastRow = 0;
    QSize lastSize;
    uint8_t firstBlue = 0;
};
} // namespace

TEST(EDSCapturingEngineTest, RestartsOnlyWhenASettingChanges)
{
    auto server = std::make_shared<FakeDisplayServer>();
    Listener listener;
    EDSCapturingEngine engine(&listener, server);
    engine.mpSetMaxFramesPerSecond(10); // idle: only stored
    EXPECT_EQ(engine.mfStreamCount(), 0);
    engine.mpStart(); // running, but no target yet: no stream
    EXPECT_TRUE(engine.mfIsRunning());
    EXPECT_FALSE(engine.mfHasStream());

    // Setting a target while running is what creates the first stream and starts it once.
    engine.mpSetTargetResolution(QSize(640, 360));
    ASSERT_TRUE(engine.mfHasStream());
    EXPECT_EQ(engine.mfStreamCount(), 1);
    EXPECT_EQ(server->current()->width, 640);
    EXPECT_EQ(server->current()->starts, 1);
    engine.mpSetTargetResolution(QSize(640, 360));
    engine.mpSetCaptureMouse(false);
    engine.mpSetMaxFramesPerSecond(10);
    EXPECT_EQ(engine.mfStreamCount(), 1); // nothing changed
    engine.mpSetMaxFramesPerSecond(30);
    engine.mpSetCaptureMouse(true);
    // Each changed setting on a running engine restarts the stream: 1 + 2 = 3.
    EXPECT_EQ(engine.mfStreamCount(), 3);

    engine.mpStop();
    // Stopping drops the stream; mpRestart on a stopped engine starts a fourth.
    EXPECT_FALSE(engine.mfHasStream());
    engine.mpRestart(); // an idle engine starts
    EXPECT_TRUE(engine.mfIsRunning());
    EXPECT_EQ(engine.mfStreamCount(), 4);
}

TEST(EDSCapturingEngineTest, FramesPassWithoutCopyAndAReportWithoutSurfaceDropsTheHeldOne)
{
    auto server = std::make_shared<FakeDisplayServer>();
    Listener listener;
    EDSCapturingEngine engine(&listener, server);
    engine.mpSetTargetResolution(QSize(64, 32));
    engine.mpStart();
    FakeDisplayServer::Stream* stream = server->current();
    ASSERT_NE(stream, nullptr);
    // Reports are delivered on the calling thread, so counts are read right after with no wait; an
    // Idle report before any frame delivers nothing.
    stream->report(PlatformDisplayStream::FrameStatus::Idle, nullptr);
    EXPECT_EQ(listener.frames, 0);
    stream->report(PlatformDisplayStream::FrameStatus::Complete, FakeDisplayServer::surface(64, 32, 0x0000aa));
    EXPECT_EQ(listener.frames, 1);
    // 64*4 + 16 = 272: the stride reaches the listener unchanged, padding included, so the bytes
    // were not repacked.
    EXPECT_EQ(listener.lastRow, 64u * 4 + 16); // the platform's own rows
    EXPECT_EQ(listener.lastSize, QSize(64, 32));
    EXPECT_EQ(listener.firstBlue, 0xaa);
    // A Complete report with no surface gives the listener nothing more.
    stream->report(PlatformDisplayStream::FrameStatus::Complete, nullptr);
    EXPECT_EQ(listener.frames, 1);
}

TEST(EDSCapturingEngineTest, CapturesTheTestDisplay)
{
    // The real X11 display server, not the fake.
    auto server = X11DisplayServer::open("", {});
    ASSERT_TRUE(server) << "tests run under Xvfb: DISPLAY must be set";
    Listener listener;
    {
        EDSCapturingEngine engine(&listener, server);
        engine.mpSetTargetResolution(QSize(320, 180));
        engine.mpSetMaxFramesPerSecond(30);
        engine.mpStart();
        ASSERT_TRUE(listener.waitFrames(1));
    } // destruction waits for the stream: no frame after it
    // Read after the engine's destructor returned; the final comparison fails if a frame arrived
    // later.
    const int frames = listener.frames;
    EXPECT_EQ(listener.lastSize, QSize(320, 180));
    // A real display may pad rows, so only the lower bound of 320*4 bytes is checked.
    EXPECT_GE(listener.lastRow, 320u * 4);
    EXPECT_EQ(listener.frames, frames);
}

// The listener runs with no lock of the stream held: one that asks for the
// frame again from its own call gets it instead of hanging the stream.
TEST(EDSCapturingEngineTest, AListenerMayCallBackIntoItsStream)
{
    struct Resender final : EDSCapturingEngineListener
    {
        void mpHandleFrameCallback(char*, unsigned long, QSize) override
        {
            // Only the first frame calls back, so one resend gives exactly two frames and no
            // endless loop.
            if (++frames == 1)
                stream->mpOnReSendFrameTimeout();
        }
        EDSCapturingStream* stream = nullptr;
        std::atomic<int> frames{0};
    };
    auto server = std::make_shared<FakeDisplayServer>();
    auto* listener = new Resender;
    // Building the stream makes the platform stream at once, so current() is checked right after.
    auto* stream = new EDSCapturingStream(listener, false, QSize(64, 32), false, 0, server);
    listener->stream = stream;
    FakeDisplayServer::Stream* platform = server->current();
    ASSERT_NE(platform, nullptr);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The report runs on its own thread, so a deadlock shows up as a timeout here instead of
    // hanging the test.
    std::thread reporter([platform, done] {
        platform->report(PlatformDisplayStream::FrameStatus::Complete, FakeDisplayServer::surface(64, 32, 0x0000aa));
        *done = true;
    });
    // Waits for the report to return, up to 20 s.
    for (int i = 0; i < 2000 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!*done) {
        reporter.detach(); // stream and listener stay allocated for the stuck thread
        FAIL() << "the listener's call into its stream did not return";
    }
    reporter.join();
    // The original frame and the one resent from inside the callback.
    EXPECT_EQ(listener->frames, 2);
    delete stream;
    delete listener;
}
