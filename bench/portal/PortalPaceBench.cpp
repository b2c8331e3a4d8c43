// Portal pacing: what the screen-cast portal of a real Wayland compositor
// sends to our PipeWire stream against what goes on. A painter changes the
// screen at a set rate (an X client under Xwayland, so the compositor damages
// and the portal sends a buffer per change).
//
// --mode stream: the portal's display stream alone, its handler timing every
//   frame it hands on (--interval 0 shows the portal's own timing).
// --mode engine: the engine's sender in a child process mirrors the screen to
//   a fake native receiver that counts pictures; the stream's own count of
//   the portal's buffers comes from its log line at the end.
//
// Needs a Wayland session with the screen-cast portal and Xwayland: run.sh
// beside this file starts a private one (sway headless, xdg-desktop-portal,
// xdg-desktop-portal-wlr, PipeWire) and runs this program inside it.
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "common/ICConsoleLogger.h"
#include "common/ICLoggerModel.h"
#include "engine/DesktopClient.h"
#include "platform/PlatformBackend.h"
#include "platform/portal/PipeWireDisplayStream.h"
#include "platform/portal/PortalDisplayServer.h"
#include "platform/portal/PortalSession.h"

#include <QCoreApplication>

#include <X11/Xlib.h>

// After the toolkit: X11 defines names it uses.
#include "ScreenPainter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using benchsupport::loadAverage;

// The first seconds (session start, first key frame) are not measured.
constexpr int kWarmupMs = 3000;
// The engine's frame rate cap.
constexpr double kCapFps = 30.0;
// The sender's exit code when the engine chose X11.
constexpr int kNoPortal = 5;

// Milliseconds from one steady-clock point to another, as a double; negative if to is the earlier
// one.
double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Changes the whole screen's picture at a steady rate: a full-screen window
// whose colour bar moves, so every paint damages the output.
class Painter : public benchsupport::ScreenPainter
{
public:
    // Gives the window the same background value that paint() clears to first.
    Painter() : ScreenPainter(0x404040) { }
    // Stops the thread here, while paint() still resolves to this class. The base destructor's
    // second stop() then finds nothing to join.
    ~Painter() override { stop(); }
    // Read from the main thread while the painter thread increments it, hence the atomic.
    uint64_t paints() const { return m_paints; }

private:
    // Clears the whole window, then draws one full-height bar. Both its position and its colour
    // follow the paint count, so every paint changes the output.
    void paint() override
    {
        const int band = std::max(8, m_width / 16);
        // The bar moves 8 pixels a paint and wraps at the width. At width 1920 it is 120 wide, and
        // paint 250 puts it at 2000 % 1920 = 80.
        const int x = int((m_paints * 8) % uint64_t(m_width));
        XSetForeground(m_display, m_gc, 0x404040);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, unsigned(m_width), unsigned(m_height));
        XSetForeground(m_display, m_gc, 0x20c0ff ^ (unsigned(m_paints) * 0x010305));
        XFillRectangle(m_display, m_window, m_gc, x, 0, unsigned(band), unsigned(m_height));
        // Waits until the X server has handled both fills, so only a paint that reached the server
        // is counted.
        XSync(m_display, False);
        ++m_paints;
    }

    std::atomic<uint64_t> m_paints{0};
};

// Times of events, kept for the summary.
struct Arrivals
{
    std::mutex mutex;
    std::vector<Clock::time_point> times;

    // Stamps the current time. It is called from the stream handler or the receiver's video sink
    // on their own threads, hence the lock.
    void add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
    }
    // Copies the times at or after from, in the order they were added. Callers cut off anything
    // past their own end point.
    std::vector<Clock::time_point> since(Clock::time_point from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Clock::time_point> out;
        for (auto t : times)
            if (t >= from)
                out.push_back(t);
        return out;
    }
};

// Count, rate and the spread of the gaps between events.
void describe(const char* what, const std::vector<Clock::time_point>& times, double spanMs)
{
    // Gaps need two or more times; with fewer, every gap figure prints as 0.
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(msSince(times[i - 1], times[i]));
    std::sort(gaps.begin(), gaps.end());
    // Picks the entry at index floor(q × (n − 1)): with 11 gaps, p90 is gaps[9], and q of 0 and 1
    // give the minimum and maximum.
    auto at = [&gaps](double q) { return gaps.empty() ? 0.0 : gaps[size_t(q * double(gaps.size() - 1))]; };
    // Each comparison adds 0 or 1, so these count gaps under 25 ms and over 42 ms.
    size_t under25 = 0, over42 = 0;
    for (double g : gaps) {
        under25 += g < 25;
        over42 += g > 42;
    }
    // The rate is the count of times over the span, not the count of gaps: 900 times in 30000 ms
    // gives 30.00 fps.
    std::printf("%-10s %6zu in %.1f s = %.2f fps; gaps ms min %.1f p10 %.1f median %.1f p90 %.1f max %.1f; "
                "%zu under 25 ms, %zu over 42 ms\n",
                what, times.size(), spanMs / 1000, 1000.0 * double(times.size()) / spanMs, at(0), at(0.1), at(0.5),
                at(0.9), at(1), under25, over42);
}

// The display stream alone: every frame it hands on is timed.
int runStream(int seconds, int64_t intervalUs, const std::string& timesFile)
{
    // Asks for video only, with no input. The portal gets 30 s to answer, and the session must
    // reach Ready within 30 s or the run ends with exit 1.
    PortalSession::Options options;
    options.withInput = false;
    options.answerTimeout = std::chrono::seconds(30);
    auto session = std::make_shared<PortalSession>(options);
    if (session->waitSettled(std::chrono::seconds(30)) != PortalSession::State::Ready) {
        std::fprintf(stderr, "the portal session did not start: %s\n", PortalSession::stateName(session->state()));
        return 1;
    }
    PortalDisplayServer server(session);
    // Display 1's size sets the stream's size.
    const int width = server.displayPixelsWide(1), height = server.displayPixelsHigh(1);
    PlatformDisplayStream::Properties properties;
    // The stream's minimum interval from --interval; per --help, 0 shows the portal's own timing.
    properties.minimumIntervalUs = intervalUs;
    properties.opaque = false;
    Arrivals frames;
    auto stream = server.createDisplayStream(
        1, width, height, properties,
        [&frames](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
            // Only complete frames that carry a surface are timed.
            if (status == PlatformDisplayStream::FrameStatus::Complete && surface)
                frames.add();
        });
    // The cast reaches the PipeWire counters. Any other stream type, or a failed start, ends the
    // run with exit 1.
    auto* pipewire = dynamic_cast<PipeWireDisplayStream*>(stream.get());
    if (!pipewire || stream->start() != 0) {
        std::fprintf(stderr, "the display stream did not start\n");
        return 1;
    }
    // The warm-up runs but is not measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(kWarmupMs));
    const auto from = Clock::now();
    // Counters are read at both ends of the window, and every printed figure is a difference, so
    // warm-up activity drops out.
    const uint64_t seen = pipewire->buffersSeen(), skipped = pipewire->buffersSkipped(),
                   replaced = pipewire->framesReplaced(), delivered = pipewire->framesDelivered();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto to = Clock::now();
    const uint64_t seenNow = pipewire->buffersSeen(), skippedNow = pipewire->buffersSkipped(),
                   replacedNow = pipewire->framesReplaced(), deliveredNow = pipewire->framesDelivered();
    // The stream is released before the report; frame times past to are trimmed just below.
    stream.reset();
    const double span = msSince(from, to);
    std::vector<Clock::time_point> measured = frames.since(from);
    while (!measured.empty() && measured.back() > to)
        measured.pop_back();
    // With --times, each measured frame time is written in ms from from, one per line.
    if (!timesFile.empty()) {
        std::ofstream out(timesFile);
        for (auto t : measured)
            out << msSince(from, t) << "\n";
    }
    std::printf("stream %dx%d, minimum interval %lld us, %.1f s measured\n", width, height, (long long)intervalUs,
                span / 1000);
    // "Reached too late" is the change in skipped buffers over the window.
    std::printf("portal     %6llu buffers = %.2f fps (%llu reached too late)\n", (unsigned long long)(seenNow - seen),
                1000.0 * double(seenNow - seen) / span, (unsigned long long)(skippedNow - skipped));
    describe("handed on", measured, span);
    // Expected frames are the portal's buffers, capped at 30 fps. For example, 1000 buffers in 30
    // s against a cap of 900 gives 900.
    const double expected = std::min(double(seenNow - seen), kCapFps * span / 1000);
    // ratio is handed-on frames over buffers, and ratio_to_cap is handed-on frames over that
    // expectation. Both denominators are raised to at least 1, so a silent portal causes no
    // division by zero.
    std::printf("RESULT mode=stream interval_us=%lld portal=%llu handed_on=%llu replaced=%llu ratio=%.3f "
                "ratio_to_cap=%.3f load=%s\n",
                (long long)intervalUs, (unsigned long long)(seenNow - seen),
                (unsigned long long)(deliveredNow - delivered), (unsigned long long)(replacedNow - replaced),
                double(deliveredNow - delivered) / double(std::max<uint64_t>(seenNow - seen, 1)),
                double(deliveredNow - delivered) / std::max(expected, 1.0), loadAverage().c_str());
    return 0;
}

// The engine's sender process: logs in, mirrors until told to stop, then
// writes its counts and the stream's closing log line.
std::mutex g_logMutex;
// The latest matching stream log line. keepStreamLine writes it and engineChild reads it, both
// under g_logMutex.
std::string g_streamLine;

// Keeps only messages that contain both phrases; each new match replaces the one before it.
void keepStreamLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (!message.contains(QLatin1String("PipeWireDisplayStream: node")) ||
        !message.contains(QLatin1String("buffers in")))
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_streamLine = message.toStdString();
}

// Runs in the forked child. control carries one byte to start and one to stop; result carries the
// counts back. Qt, the logger and the client exist only in this process.
int engineChild(int control, int result, const std::string& address)
{
    int argc = 1;
    char name[] = "bench_portal_sender";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(keepStreamLine);
    auto* sink = new ICConsoleLogger;
    sink->mpSetLogLevel(ICLoggerModel::LogInfo);
    ICLoggerModel::smfGetInstance()->mpRegisterObserver(sink, true);
    // Returns kNoPortal before touching control, so the parent can report a skip.
    if (PlatformBackend::current().kind != PlatformBackend::Kind::Portal)
        return kNoPortal;
    // Blocks until the go byte, which the parent sends only once the fake receiver is listening.
    char c = 0;
    if (read(control, &c, 1) != 1)
        return 1;
    DesktopClient client(nullptr, false);
    client.setAudioProjecton(false);
    // Logs in to the fake receiver at address; having no current device afterwards means the login
    // failed, giving exit 2.
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    if (!client.currentDevice())
        return 2;
    client.startMirroring(client.currentDevice());
    // Mirrors until the stop byte; end of file or a read error gives exit 3 instead.
    if (read(control, &c, 1) != 1)
        return 3;
    client.stopMirroring(client.currentDevice());
    // The stream's line is logged as its thread ends; the sink has a thread of its own.
    for (int i = 0; i < 200; ++i) {
        {
            // Polls every 10 ms, up to 200 times (2 s), for the stream's closing line. The text is
            // sent even without it, and the parent then reports no count.
            std::lock_guard<std::mutex> lock(g_logMutex);
            if (!g_streamLine.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first line is frames sent and dropped, separated by a space, which the parent's first
    // sscanf reads.
    std::string text = std::to_string(client.framesSent()) + " " + std::to_string(client.framesDropped()) + "\n";
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        text += g_streamLine;
    }
    if (write(result, text.data(), text.size()) < 0)
        return 4;
    // Closing result before logout lets the parent's read loop reach end of file without waiting
    // for the logout.
    close(result);
    client.logout(client.currentDevice());
    return 0;
}

// Parent side: forks the sender, serves it with the fake receiver, then parses and prints what the
// child returns.
int runEngine(int seconds, const std::string& address)
{
    int control[2], result[2];
    if (pipe(control) != 0 || pipe(result) != 0)
        return 1;
    // The child closes the pipe ends it does not use. It leaves through _exit, so the parent's
    // static destructors and atexit handlers do not run in it.
    const pid_t pid = fork();
    if (pid == 0) {
        close(control[1]);
        close(result[0]);
        _exit(engineChild(control[0], result[1], address));
    }
    // The parent closes the child's ends; otherwise the read on result[0] would never see end of
    // file.
    close(control[0]);
    close(result[1]);

    Arrivals pictures;
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = 1000;
    options.keepPayloads = false;
    options.hashPayloads = false;
    // Each picture the receiver gets is timed; payloads are neither kept nor hashed.
    options.videoSink = [&pictures](const char*, size_t) { pictures.add(); };
    fakenative::FakeNativeReceiver fake(options);
    fakenative::RpcOptions rpcOptions;
    rpcOptions.supportedCiphers = 1;
    fakenative::FakeNativeRpc rpc(fake, rpcOptions);
    // On a failed bind, the child is still blocked waiting for its go byte, so it is terminated
    // and reaped before returning.
    if (!fake.Start()) {
        std::fprintf(stderr, "the receiver could not bind %s\n", address.c_str());
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    // begin comes before the go byte, so the whole-run count includes login and warm-up.
    const auto begin = Clock::now();
    const char go = 'g';
    if (write(control[1], &go, 1) != 1)
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWarmupMs));
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto to = Clock::now();
    const char stop = 's';
    std::string text;
    // After the stop byte, reads until the child closes result. If the child has already exited,
    // the write fails with EPIPE and the exit status below decides the outcome.
    if (write(control[1], &stop, 1) == 1) {
        char buffer[512];
        ssize_t n;
        while ((n = read(result[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(control[1]);
    close(result[0]);
    fake.Stop();
    // An exit code of kNoPortal means the engine did not pick the portal; this is a skip and
    // returns 0.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPortal) {
        std::printf("skipped: the engine did not choose the screen-cast portal\n");
        return 0;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the sender failed (exit %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 1;
    }
    // all spans the whole run from begin; measured starts at from and is trimmed at to.
    const std::vector<Clock::time_point> all = pictures.since(begin);
    std::vector<Clock::time_point> measured = pictures.since(from);
    while (!measured.empty() && measured.back() > to)
        measured.pop_back();
    unsigned long long sent = 0, dropped = 0, buffers = 0, bufferMs = 0, late = 0, handedOn = 0, replaced = 0;
    std::sscanf(text.c_str(), "%llu %llu", &sent, &dropped);
    // Finds the stream's line by its "sent " phrase; the line must yield all five numbers or the
    // run fails.
    const size_t at = text.find("sent ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at,
                    "sent %llu buffers in %llu ms (%llu reached too late), %llu frames went on, %llu replaced",
                    &buffers, &bufferMs, &late, &handedOn, &replaced) != 5) {
        std::fprintf(stderr, "no count from the portal stream in the sender's log\n");
        return 1;
    }
    std::printf("portal     %6llu buffers in %.1f s = %.2f fps (%llu reached too late)\n", buffers,
                double(bufferMs) / 1000, bufferMs ? 1000.0 * double(buffers) / double(bufferMs) : 0.0, late);
    std::printf("stream     %6llu frames handed on, %llu replaced before due\n", handedOn, replaced);
    std::printf("engine     %6llu sent, %llu dropped at capture\n", sent, dropped);
    std::printf("receiver   %6zu pictures over the whole run\n", all.size());
    describe("receiver", measured, msSince(from, to));
    // Zero when the stream's line reported 0 ms, which avoids a division by zero.
    const double portalFps = bufferMs ? 1000.0 * double(buffers) / double(bufferMs) : 0.0;
    const double receiverFps = 1000.0 * double(measured.size()) / msSince(from, to);
    // ratio is whole-run pictures over the portal's buffers. ratio_to_cap is the measured receiver
    // rate over the lower of the portal rate and the 30 fps cap, floored at 1. For example, a 29.3
    // fps portal and a 28 fps receiver give 0.956.
    std::printf("RESULT mode=engine portal=%llu portal_fps=%.2f handed_on=%llu sent=%llu received=%zu "
                "received_fps=%.2f ratio=%.3f ratio_to_cap=%.3f load=%s\n",
                buffers, portalFps, handedOn, sent, all.size(), receiverFps,
                double(all.size()) / double(std::max<unsigned long long>(buffers, 1)),
                receiverFps / std::max(std::min(portalFps, kCapFps), 1.0), loadAverage().c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::string mode = "engine";
    int seconds = 30;
    double paintFps = 29.3;
    int64_t intervalUs = 33000;
    std::string address = "127.0.19.1";
    std::string timesFile;
    // --help takes effect only as the first argument.
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("bench_portal [--mode engine|stream] [--seconds 30] [--paint-fps 29.3] [--interval 33000]\n"
                    "             [--address 127.0.19.1] [--times FILE]\n"
                    "Measures, on a real Wayland compositor, the buffers the screen-cast portal sends to our\n"
                    "stream against the frames the stream hands on (stream) or the pictures a fake native\n"
                    "receiver gets from the engine (engine). --interval: the stream's minimum interval (stream\n"
                    "mode; 0 shows the portal's own timing). --times: the stream mode writes the time of\n"
                    "every frame handed on (ms, one a line) there. Run it through run.sh, which starts a private\n"
                    "headless session; it needs the Debian packages sway, xwayland, xdg-desktop-portal,\n"
                    "xdg-desktop-portal-wlr, pipewire and wireplumber, and skips without them.\n");
        return 0;
    }
    // Arguments are read as key-value pairs. Unknown keys are ignored, a final key with no value
    // is dropped, and --seconds is at least 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--mode")
            mode = argv[i + 1];
        else if (key == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--paint-fps")
            paintFps = std::atof(argv[i + 1]);
        else if (key == "--interval")
            intervalUs = std::atoll(argv[i + 1]);
        else if (key == "--address")
            address = argv[i + 1];
        else if (key == "--times")
            timesFile = argv[i + 1];
    }
    // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
    // ending the program.
    signal(SIGPIPE, SIG_IGN);
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) {
        std::printf("skipped: no Wayland session (run bench/portal/run.sh)\n");
        return 0;
    }
    // The engine's sender is forked: Qt and its bus threads start only in the
    // child there, never in the parent before the fork.
    std::unique_ptr<QCoreApplication> app;
    // Only stream mode creates a QCoreApplication in this process, before checking the session bus
    // for the portal.
    if (mode == "stream") {
        app = std::make_unique<QCoreApplication>(argc, argv);
        if (!PortalSession::available()) {
            std::printf("skipped: no screen-cast portal on the session bus\n");
            return 0;
        }
    }
    // The painter runs in both modes; with no X display the run is skipped, returning 0.
    Painter painter;
    if (!painter.ok()) {
        std::printf("skipped: no X display to paint on (Xwayland)\n");
        return 0;
    }
    painter.start(paintFps);
    std::printf("screen %dx%d, painter %.1f fps, %d s measured after %d ms, load average %s\n", painter.width(),
                painter.height(), paintFps, seconds, kWarmupMs, loadAverage().c_str());
    // Flushed before runEngine forks, so the child does not inherit this output in its buffer.
    std::fflush(stdout);
    // Paints are counted from here to the end, warm-up included.
    const uint64_t paintsBefore = painter.paints();
    const auto start = Clock::now();
    const int rc = mode == "stream" ? runStream(seconds, intervalUs, timesFile) : runEngine(seconds, address);
    const double span = msSince(start, Clock::now());
    std::printf("painter    %6llu paints = %.2f fps over the whole run\n",
                (unsigned long long)(painter.paints() - paintsBefore),
                1000.0 * double(painter.paints() - paintsBefore) / span);
    painter.stop();
    return rc;
}
