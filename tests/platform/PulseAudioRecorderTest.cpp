// The PulseAudio recorder against a private daemon of the test's own.
#include "platform/PulseTestDaemon.h"
#include "platform/pulse/PulseAudioRecorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
// Each chunk the recorder hands over is copied under the lock, so the test thread can wait for
// chunks and read them afterwards.
struct ChunkSink
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<char>> chunks;
    // The test sets this only after stop() returns, so any handler call counted in lateCalls came
    // after stopping, and the first test expects none.
    std::atomic<bool> closed{false};
    std::atomic<int> lateCalls{0};

    PulseAudioRecorder::ChunkHandler handler()
    {
        return [this](const char* data, size_t bytes) {
            if (closed)
                ++lateCalls;
            std::lock_guard<std::mutex> guard(lock);
            chunks.emplace_back(data, data + bytes);
            arrived.notify_all();
        };
    }

    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        // Gives up after 10 s and returns false, so a silent recorder fails the ASSERT instead of
        // hanging the test.
        return arrived.wait_for(guard, std::chrono::seconds(10), [&] { return chunks.size() >= count; });
    }
};
} // namespace

TEST(PulseAudioRecorderTest, FindsTheDefaultOutputsMonitorAndRecordsWholeChunksUntilStopped)
{
    PulseTestDaemon daemon;
    ASSERT_TRUE(daemon.ready()) << "the private PulseAudio daemon did not start";
    // Starts at 1, not 0, so the later check that it is 0 proves defaultOutputMonitor wrote it.
    int error = 1;
    EXPECT_EQ(PulseAudioRecorder::defaultOutputMonitor(&error), "veylis_test.monitor");
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(PulseAudioRecorder::sourceExists("veylis_test.monitor"));
    EXPECT_FALSE(PulseAudioRecorder::sourceExists("veylis_test.monitor2"));

    ChunkSink sink;
    PulseAudioRecorder recorder;
    // 11008 bytes of 16-bit stereo is 2752 frames of 4 bytes each, a whole number of frames.
    // 11007, in the refused cases below, is not.
    ASSERT_EQ(recorder.start("", {44100, 2, 16}, 11008, sink.handler()), 0);
    EXPECT_TRUE(recorder.running());
    ASSERT_TRUE(sink.waitFor(3));
    recorder.stop();
    sink.closed = true;
    EXPECT_FALSE(recorder.running());
    // Held while reading chunks, because the handler appends to the vector under this same lock.
    std::lock_guard<std::mutex> guard(sink.lock);
    for (const auto& chunk : sink.chunks)
        EXPECT_EQ(chunk.size(), 11008u);
    EXPECT_EQ(sink.lateCalls, 0);
    recorder.stop(); // stopping twice is harmless
}

TEST(PulseAudioRecorderTest, RefusesWhatItCannotRecord)
{
    {
        // Passing false gives a daemon with no null sink, so there is no default output and
        // therefore no monitor to find.
        PulseTestDaemon daemon(false);
        ASSERT_TRUE(daemon.ready()) << "the private PulseAudio daemon did not start";
        int error = 0;
        EXPECT_EQ(PulseAudioRecorder::defaultOutputMonitor(&error), "");
        EXPECT_EQ(error, PulseAudioRecorder::kErrorNoSource);
        PulseAudioRecorder recorder;
        EXPECT_EQ(recorder.start("", {44100, 2, 16}, 11008, [](const char*, size_t) {}),
                  PulseAudioRecorder::kErrorNoSource);
        EXPECT_EQ(recorder.start("nothing.monitor", {44100, 2, 16}, 11008, [](const char*, size_t) {}),
                  PulseAudioRecorder::kErrorNoSource);
        EXPECT_FALSE(recorder.running());
    }
    // Each case must give kErrorBadFormat: 24-bit samples, zero channels, zero rate, a zero chunk,
    // and a chunk that is not a multiple of the 4-byte frame.
    struct Case
    {
        PulseAudioRecorder::Format format;
        size_t chunk;
    } bad[] = {{{44100, 2, 24}, 11008},
               {{44100, 0, 16}, 11008},
               {{0, 2, 16}, 11008},
               {{44100, 2, 16}, 0},
               {{44100, 2, 16}, 11007}};
    PulseAudioRecorder recorder;
    for (const Case& c : bad)
        EXPECT_EQ(recorder.start("", c.format, c.chunk, [](const char*, size_t) {}),
                  PulseAudioRecorder::kErrorBadFormat);
    // No server at the address: never falls back to another daemon.
    setenv("PULSE_SERVER", "unix:/nonexistent/veylis-test-socket", 1);
    // The daemon's destructor has already unset PULSE_SERVER, so the variable now points only at
    // the missing socket.
    int error = 0;
    PulseAudioRecorder::defaultOutputMonitor(&error);
    EXPECT_EQ(error, PulseAudioRecorder::kErrorNoServer);
    unsetenv("PULSE_SERVER");
}
