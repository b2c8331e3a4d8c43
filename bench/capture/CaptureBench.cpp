// Screen capture on X11: one frame of the extended-display engine, the sound
// queue per chunk, one grab of a 1920 x 1080 screen through shared
// memory against XGetImage, and the frames per second that the capture
// engine delivers at 1280 x 720 while the screen changes 60 times a second.
// Runs its own Xvfb with a 1920 x 1080 screen.
#include "capture/AudioEncoder.h"
#include "capture/DisplayStreamCaptureEngine.h"
#include "capture/EDSDesktop.h"
#include "platform/x11/X11DisplayServer.h"
#include "platform/x11/X11ImageGrabber.h"
#include "xpattern/XPatternClient.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
// An Xvfb of our own, gone with the process.
class PrivateXvfb
{
public:
    PrivateXvfb()
    {
        // The child writes its display number to the pipe given with -displayfd once the server is
        // ready, so the read below also waits for start-up.
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The child keeps only the write end. If exec fails it exits with 127; the parent has
            // closed its own write end, so the read returns 0 and name stays empty.
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   "+extension", "RANDR", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        // One byte of buf is kept free so it stays NUL-terminated for atoi. If fork failed, m_pid
        // is -1 and no read is attempted.
        const ssize_t n = m_pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
        close(fds[0]);
        // For example, a reply of "99\n" gives atoi 99 and name ":99".
        if (n > 0)
            name = ":" + std::to_string(std::atoi(buf));
    }
    ~PrivateXvfb()
    {
        // Terminates and reaps the server. The single instance is a function-local static, so this
        // runs at process exit.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string name;

private:
    pid_t m_pid = -1;
};

PrivateXvfb& xvfb()
{
    // Started by whichever benchmark calls first and shared by every later one; an empty name
    // means start-up failed and each caller skips.
    static PrivateXvfb server;
    return server;
}

void grab(benchmark::State& state, bool shm)
{
    if (xvfb().name.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    XPatternClient pattern(xvfb().name);
    pattern.draw(1);
    Display* display = XOpenDisplay(xvfb().name.c_str());
    {
        // The grabber lives in an inner scope so it is destroyed before XCloseDisplay closes the
        // connection it uses.
        X11ImageGrabber grabber(display, shm, 1920, 1080);
        // A grabber asked for shared memory can come back without it; that run is skipped rather
        // than timed under the wrong label.
        if (grabber.usingShm() != shm) {
            state.SkipWithError("shared memory not available");
        } else {
            for (auto _ : state)
                benchmark::DoNotOptimize(grabber.grab(0, 0, 1920, 1080));
        }
        state.SetLabel(grabber.usingShm() ? "XShmGetImage" : "XGetImage");
    }
    XCloseDisplay(display);
}

void BM_Grab1080Shm(benchmark::State& state)
{
    grab(state, true);
}
void BM_Grab1080GetImage(benchmark::State& state)
{
    grab(state, false);
}

// Atomic because the engine's callback increments it while the benchmark thread resets and reads
// it.
std::atomic<int> g_frames{0};
unsigned long countFrame(CaptureEngine::FRAME_CONTAINER*, void*)
{
    ++g_frames;
    return 0;
}

void BM_CaptureEngine720(benchmark::State& state)
{
    if (xvfb().name.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    auto server = X11DisplayServer::open(xvfb().name, {});
    XPatternClient pattern(xvfb().name);
    pattern.startAnimation(60);
    for (auto _ : state) {
        // The engine is built and torn down inside the single iteration. The counter is reset
        // after mpOpen and before mpStart.
        DisplayStreamCaptureEngine engine(server);
        engine.mpInitialize(0, false);
        engine.mpOpen(&countFrame, nullptr, 1280, 720, nullptr);
        g_frames = 0;
        const auto start = std::chrono::steady_clock::now();
        engine.mpStart();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Frames are read before mpClose, so any delivered while closing are left out; 174 frames
        // over 3.0 s gives 58 frames per second.
        const int frames = g_frames.load();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine.mpClose();
        state.counters["frames_per_second"] = frames / seconds;
    }
    pattern.stopAnimation();
}
// One frame of the extended-display engine's loop: grab 1920 x 1080 with the
// cursor painted in, then the smooth scale to 1280 x 720.
void BM_EDSFrame1080To720(benchmark::State& state)
{
    if (xvfb().name.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    XPatternClient pattern(xvfb().name);
    pattern.draw(2);
    // The display name is set on the class before the desktop is built, and cleared only after the
    // inner scope has destroyed it.
    EDSDesktop::smpSetDisplayName(xvfb().name);
    {
        EDSDesktop desktop;
        const QRect geometry = EDSDesktop::mfGetPrimaryScreenGeometry();
        if (!geometry.isValid())
            state.SkipWithError("the display has no size");
        for (auto _ : state) {
            // Stops the loop if the skip above has not already kept it from running.
            if (!geometry.isValid())
                break;
            EDSScreenGrabberImage image;
            desktop.mfGrabScreen(geometry, false, &image, true);
            const QImage scaled =
                image.mfCreateImage().scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Touching the scaled pixels keeps the grab and the scale from being optimised away.
            benchmark::DoNotOptimize(scaled.constBits());
        }
    }
    EDSDesktop::smpSetDisplayName("");
}

// The sound queue's cost per captured chunk of 11,008 bytes, handed in and taken out.
class QueueOnly : public Reflexon2::AudioEncoder
{
public:
    std::vector<Reflexon2::AUDIO_CODEC_FORMAT> GetSupportedFormatInPriority() override
    {
        return {Reflexon2::AUDIO_CODEC_PCM};
    }
};

void BM_AudioChunkThroughQueue(benchmark::State& state)
{
    QueueOnly encoder;
    // Started before the loop; each iteration hands in one chunk and takes one out, so the queue
    // depth stays steady.
    encoder.Start();
    std::vector<char> chunk(11008, 1);
    for (auto _ : state) {
        encoder.OnAudioEvent(chunk.data(), (unsigned long)chunk.size(), 0);
        benchmark::DoNotOptimize(encoder.GetNextChunk(0).GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
}
} // namespace

// Real time is used for the display benchmarks because part of their work runs in the Xvfb
// process, not in this one.
BENCHMARK(BM_EDSFrame1080To720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AudioChunkThroughQueue);
BENCHMARK(BM_Grab1080Shm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grab1080GetImage)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration only, since each iteration sleeps 3 s; the counter comes from its own steady
// clock.
BENCHMARK(BM_CaptureEngine720)->Iterations(1)->Unit(benchmark::kMillisecond);
