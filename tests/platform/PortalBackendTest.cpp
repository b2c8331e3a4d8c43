// The portal backend against a desktop without a compositor: a private
// PipeWire daemon with a GStreamer test pattern as the screen, and stand-in
// portals on a private session bus (PortalTestDesktop.h).
#include "../capture/CaptureRecorder.h"
#include "../common/RecordingLogSink.h"
#include "../support/DecodedVideo.h"
#include "PortalTestDesktop.h"
#include "capture/ControlInputImp.h"
#include "capture/DisplayStreamCaptureEngine.h"
#include "capture/ExtendDisplayController.h"
#include "capture/H264VideoEncoder.h"
#include "platform/PlatformBackend.h"
#include "platform/portal/PipeWireDisplayStream.h"
#include "platform/portal/PortalDisplayServer.h"
#include "platform/portal/PortalInput.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalVirtualDisplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// The shared desktop: starting PipeWire and its session manager takes a
// while, so all tests of this file use one.
PortalTestDesktop* g_desktop = nullptr;

class PortalBackendTest : public ::testing::Test
{
protected:
    // The desktop is created once before the first test of the suite and deleted after the last.
    // Each test starts the portal it needs with its own options.
    static void SetUpTestSuite() { g_desktop = new PortalTestDesktop; }
    static void TearDownTestSuite()
    {
        delete g_desktop;
        g_desktop = nullptr;
    }

    void SetUp() override
    {
        // No skipping: these tests need the daemons and fail when they are missing.
        ASSERT_TRUE(g_desktop->ready()) << g_desktop->error();
        // The token file sits in the desktop's root. It is removed before each test, so a token
        // saved by an earlier test is never handed back, and a test can check whether a token was
        // written.
        tokenFile = g_desktop->root() + "/restore-token";
        std::remove(tokenFile.c_str());
    }

    // Stopping the portal after each test lets the next test start one with different options, or
    // none at all.
    void TearDown() override { g_desktop->stopPortal(); }

    std::shared_ptr<PortalSession> session(bool withToken = true)
    {
        PortalSession::Options options;
        options.busAddress = g_desktop->busAddress();
        // session(false) passes an empty path, so that session neither reads nor saves a restore
        // token.
        options.restoreTokenFile = withToken ? tokenFile : std::string();
        options.callTimeout = 10s;
        options.answerTimeout = 30s;
        return std::make_shared<PortalSession>(options);
    }

    // Calls of that name, as recorded JSON.
    static std::vector<std::string> callsNamed(const std::string& prefix)
    {
        std::vector<std::string> result;
        for (const std::string& c : g_desktop->calls())
            if (c.compare(0, prefix.size() + 2, "[\"" + prefix) == 0)
                result.push_back(c);
        return result;
    }

    std::string tokenFile;
};

// Frames of a display stream, kept for the test thread.
struct StreamRecorder
{
    std::mutex mutex;
    std::condition_variable changed;
    // frames, stopped and last are written on the stream's thread and read by the test, so they
    // are only touched under mutex.
    int frames = 0;
    int stopped = 0;
    std::shared_ptr<const PlatformSurface> last;

    PlatformDisplayStream::FrameHandler handler()
    {
        return [this](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
            std::lock_guard<std::mutex> lock(mutex);
            // A Stopped status counts as a stop whether or not a surface comes with it. Any other
            // status counts as a frame only when it carries a surface. Every call notifies, so
            // waiters re-check their predicate.
            if (status == PlatformDisplayStream::FrameStatus::Stopped)
                ++stopped;
            else if (surface) {
                ++frames;
                last = surface;
            }
            changed.notify_all();
        };
    }
    template <typename Pred>
    bool wait(Pred pred, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate runs under the lock and is given the recorder itself. The result is false
        // if it still fails after the limit, 20 s by default.
        return changed.wait_for(lock, limit, [&] { return pred(*this); });
    }
};

// The seven colour bars of the pattern's upper part, as R, G, B.
const uint8_t kBars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

// Whether the picture shows the bars: the centre of each, a third of the way
// down, within a small tolerance for scaling and colour conversion; opaque
// unless the consumer said it ignores the fourth byte.
::testing::AssertionResult showsBars(const uint8_t* pixels, int width, int height, int stride, bool opaque = true)
{
    // The bars are sampled a third of the way down. For a 160×120 frame that is row 40.
    const int y = height / 3;
    for (int bar = 0; bar < 7; ++bar) {
        // This is the centre of bar n when the width is split into seven bars. For a width of 160,
        // bar 0 is at x = 11 and bar 6 at x = 13 × 160 / 14 = 148.
        const int x = (2 * bar + 1) * width / 14;
        const uint8_t* px = pixels + size_t(y) * stride + size_t(x) * 4;
        // Pixels are 4 bytes in B, G, R, A order, so colour c (R = 0) is read from byte 2 - c.
        // Each channel may differ from the bar's value by at most 24.
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(px[2 - c]) - int(kBars[bar][c])) > 24)
                return ::testing::AssertionFailure() << "bar " << bar << " at (" << x << ", " << y << ") is B,G,R "
                                                     << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        // The fourth byte must be 0xff unless the caller passed opaque = false.
        if (opaque && px[3] != 0xff)
            return ::testing::AssertionFailure() << "pixel not opaque";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Each row gives the setting, whether the session is Wayland, and what the portal probe would
// answer. It also gives the kind expected and whether the probe may be asked at all. The probe
// sets asked, so the test checks that the probe is used only where the row says it is.
TEST(PlatformBackendChoice, WaylandWithPortalUsesThePortalsAndTheSettingWins)
{
    struct Case
    {
        const char* forced;
        bool wayland;
        bool portal;
        PlatformBackend::Kind expected;
        bool asksPortal;
    };
    using K = PlatformBackend::Kind;
    // An empty setting probes for the portal only under Wayland. "x11" and "portal" win without
    // probing, and "portal" wins even with neither Wayland nor a portal. The unknown "bogus"
    // behaves like an empty setting.
    const Case cases[] = {
        {"", false, true, K::X11, false},
        {"", true, true, K::Portal, true},
        {"", true, false, K::X11, true},
        {"x11", true, true, K::X11, false},
        {"portal", false, false, K::Portal, false},
        {"bogus", true, true, K::Portal, true},
    };
    for (const Case& c : cases) {
        bool asked = false;
        const PlatformBackend::Choice choice = PlatformBackend::decide(c.forced, c.wayland, [&] {
            asked = true;
            return c.portal;
        });
        EXPECT_EQ(choice.kind, c.expected) << c.forced << " " << c.wayland << " " << c.portal;
        EXPECT_EQ(asked, c.asksPortal) << c.forced << " " << c.wayland;
        // Every choice must carry a reason, whichever way it went.
        EXPECT_FALSE(choice.reason.empty());
    }
    EXPECT_NE(PlatformBackend::decide("bogus", false, {}).reason.find("bogus"), std::string::npos)
        << "an unknown setting is named in the log";
}

TEST_F(PortalBackendTest, SessionHandsOverTheScreenAndItsFramesShowThePattern)
{
    ASSERT_TRUE(g_desktop->startPortal()) << g_desktop->error();
    EXPECT_TRUE(PortalSession::available(g_desktop->busAddress()));
    auto portal = session();
    ASSERT_EQ(portal->waitSettled(30s), PortalSession::State::Ready);
    const auto streams = portal->streams();
    ASSERT_EQ(streams.size(), 1u);
    // The single stream must be the PipeWire node that the test desktop publishes.
    EXPECT_EQ(streams[0].nodeId, g_desktop->node());
    EXPECT_EQ(portal->devices(), PortalSession::kKeyboard | PortalSession::kPointer);
    EXPECT_TRUE(portal->cursorEmbedded());

    // One remote-desktop session that also casts the monitor, cursor embedded,
    // kept until the presenter revokes it.
    const auto devices = callsNamed("org.freedesktop.portal.RemoteDesktop.SelectDevices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0].find("\"types\": 3"), std::string::npos) << devices[0];
    EXPECT_NE(devices[0].find("\"persist_mode\": 2"), std::string::npos) << devices[0];
    const auto sources = callsNamed("org.freedesktop.portal.ScreenCast.SelectSources");
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_NE(sources[0].find("\"cursor_mode\": 2"), std::string::npos) << sources[0];
    EXPECT_NE(sources[0].find("\"types\": 1"), std::string::npos) << sources[0];
    EXPECT_EQ(callsNamed("org.freedesktop.portal.RemoteDesktop.Start").size(), 1u);
    EXPECT_EQ(callsNamed("org.freedesktop.portal.ScreenCast.OpenPipeWireRemote").size(), 1u);

    // The server is held in a unique_ptr so that it can be released before the session further
    // down. The Close call is counted only after both are gone.
    auto owner = std::make_unique<PortalDisplayServer>(portal);
    PortalDisplayServer& server = *owner;
    // The portal session exposes one display, with id 1, at the test desktop's size. Any other id
    // reads as zero pixels wide.
    EXPECT_EQ(server.mainDisplayID(), 1u);
    EXPECT_EQ(server.activeDisplayList(256), std::vector<uint32_t>{1});
    EXPECT_EQ(server.displayPixelsWide(1), PortalTestDesktop::kWidth);
    EXPECT_EQ(server.displayPixelsHigh(1), PortalTestDesktop::kHeight);
    EXPECT_EQ(server.displayPixelsWide(2), 0);
    EXPECT_EQ(server.displayPixelEncoding(1), "--------RRRRRRRRGGGGGGGGBBBBBBBB");
    // An unknown display and a zero width are both refused without creating a stream.
    EXPECT_FALSE(server.createDisplayStream(2, 320, 240, {}, [](auto, auto) {})) << "no such display";
    EXPECT_FALSE(server.createDisplayStream(1, 0, 240, {}, [](auto, auto) {}));

    // Scaled down, and stopped exactly once; a stop we asked for is no fault.
    auto journal = std::make_shared<LogJournal>();
    // The sink records debug messages and above into journal. logged() lets pending Qt events run
    // before each snapshot, then searches for an entry with that level and text.
    ICLoggerModel::smfGetInstance()->mpRegisterObserver(new RecordingLogSink(ICLoggerModel::LogDebug, journal), false);
    auto logged = [&journal](ICLoggerModel::ICLoggerModelLogLevel level, const char* text) {
        QCoreApplication::processEvents();
        for (const ICLoggerItem& item : journal->snapshot())
            if (item.mfGetLogLevel() == level && item.mfGetLogMessage().contains(QLatin1String(text)))
                return true;
        return false;
    };
    for (auto size : {std::make_pair(160, 120)}) {
        StreamRecorder recorder;
        auto stream = server.createDisplayStream(1, size.first, size.second, {}, recorder.handler());
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->start(), 0);
        // Waits for three frames, so the frame read below comes from a running stream and not from
        // its start.
        ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.frames >= 3; })) << "no frames from the node";
        std::shared_ptr<const PlatformSurface> frame;
        {
            // last is copied under the lock because the handler may replace it from the stream's
            // thread at any moment.
            std::lock_guard<std::mutex> lock(recorder.mutex);
            frame = recorder.last;
        }
        ASSERT_EQ(frame->width, size.first);
        ASSERT_EQ(frame->height, size.second);
        EXPECT_TRUE(showsBars(frame->baseAddress(), frame->width, frame->height, frame->bytesPerRow));
        stream->stop();
        // The stop must be reported once. After stream.reset() the count must still be 1, so
        // destroying a stopped stream sends no second Stopped.
        ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.stopped == 1; }));
        stream.reset();
        EXPECT_EQ(recorder.stopped, 1);
        // The log line can arrive after the stop, so the test polls every 10 ms for up to 10 s
        // before it checks.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!logged(ICLoggerModel::LogInfo, "the stream stopped") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(logged(ICLoggerModel::LogInfo, "the stream stopped"));
        EXPECT_FALSE(logged(ICLoggerModel::LogWarn, "the stream ended"));
    }

    // The presenter is not asked again: the next session hands the token back.
    std::ifstream token(tokenFile);
    std::string saved;
    token >> saved;
    EXPECT_EQ(saved, "mock-token-1");
    owner.reset();
    portal.reset();
    // Releasing the server and then the session must close the portal session exactly once.
    EXPECT_EQ(callsNamed("org.freedesktop.portal.Session.Close").size(), 1u) << "the session is closed on exit";
    auto again = session();
    ASSERT_EQ(again->waitSettled(30s), PortalSession::State::Ready);
    const auto second = callsNamed("org.freedesktop.portal.RemoteDesktop.SelectDevices");
    ASSERT_EQ(second.size(), 2u);
    // The second session reads the saved token and sends it back in its second SelectDevices call.
    EXPECT_NE(second[1].find("\"restore_token\": \"mock-token-1\""), std::string::npos) << second[1];
}

// A portal that sends about as fast as the minimum interval allows gets
// nearly every buffer through: one that comes a little early goes out when
// its interval is due, not at the loop's next turn or with the next buffer.
TEST_F(PortalBackendTest, EarlyBuffersGoOutWhenDueSoThePortalsRateArrives)
{
    ASSERT_TRUE(g_desktop->startPortal()) << g_desktop->error();
    // session(false) keeps this test from reading or writing the restore token.
    auto server = std::make_shared<PortalDisplayServer>(session(false));
    ASSERT_EQ(server->session()->waitSettled(30s), PortalSession::State::Ready);
    StreamRecorder recorder;
    PlatformDisplayStream::Properties properties;
    // An interval just under the pattern's period means nearly every buffer is due when it comes.
    properties.minimumIntervalUs = 33000; // the test pattern sends every 33.3 ms
    auto stream = server->createDisplayStream(1, 320, 240, properties, recorder.handler());
    ASSERT_TRUE(stream);
    // The PipeWire stream is needed for its counters, which the generic stream interface does not
    // offer.
    auto* pipewire = dynamic_cast<PipeWireDisplayStream*>(stream.get());
    ASSERT_NE(pipewire, nullptr);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.frames >= 5; })) << "no frames from the node";
    // The counters are taken after five frames, so start-up is left out of the share measured
    // below.
    const uint64_t seen = pipewire->buffersSeen(), delivered = pipewire->framesDelivered();
    const uint64_t skipped = pipewire->buffersSkipped(), replacedBefore = pipewire->framesReplaced();
    ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.frames >= 95; }, 60s))
        << pipewire->buffersSeen() - seen << " buffers seen";
    // Buffers the stream's thread came too late for (a starved machine) are
    // not the held-back delivery's to pass on.
    const uint64_t reached = pipewire->buffersSeen() - seen - (pipewire->buffersSkipped() - skipped);
    const double share = double(pipewire->framesDelivered() - delivered) / double(reached);
    const uint64_t replaced = pipewire->framesReplaced() - replacedBefore;
    stream->stop();
    ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.stopped == 1; }));
    // Now and then two buffers come within one interval. An early buffer held
    // until the loop's next turn or the next buffer passed on about two in three.
    EXPECT_GE(share, 0.85) << replaced << " frames replaced before they were due";
    // The share is written into the test report as well as checked.
    RecordProperty("delivered_share", std::to_string(share));
}

TEST_F(PortalBackendTest, CaptureEngineFramesMakeADecodableH264Stream)
{
    ASSERT_TRUE(g_desktop->startPortal()) << g_desktop->error();
    auto server = std::make_shared<PortalDisplayServer>(session(false));
    // The engine is made while the presenter still chooses: nothing waits.
    DisplayStreamCaptureEngine engine(server);
    // Initialisation happens before the session settles; its size is read only after the wait
    // below.
    engine.mpInitialize(0, false);
    ASSERT_EQ(server->session()->waitSettled(30s), PortalSession::State::Ready);
    int w = 0, h = 0;
    engine.mpGetWindowSize(w, h);
    EXPECT_EQ(w, PortalTestDesktop::kWidth);
    EXPECT_EQ(h, PortalTestDesktop::kHeight);
    unsigned short bpp = 0;
    engine.mpGetWindowBpp(bpp);
    EXPECT_EQ(bpp, 32);

    // 640×480 differs from the desktop's own size, so the engine has to scale. The callback checks
    // every kept frame against this size.
    constexpr int kFrames = 30, kWidth = 640, kHeight = 480;
    // The callback only keeps the frames: a consumer that encodes inside it
    // falls behind the test pattern, whose sink then stops providing for good
    // once its few buffers are all taken.
    std::vector<std::vector<unsigned char>> sources;
    bool wrongSize = false;
    CaptureRecorder recorder;
    // Frames past the first 30 are dropped. wrongSize stays true once any kept frame has the wrong
    // size.
    recorder.onFrame = [&](const CaptureEngine::FRAME_CONTAINER& frame) {
        if (int(sources.size()) >= kFrames)
            return;
        wrongSize = wrongSize || frame.width != kWidth || frame.height != kHeight;
        sources.emplace_back(frame.data, frame.data + frame.size);
    };
    engine.mpOpen(&CaptureRecorder::callback, &recorder, kWidth, kHeight, nullptr);
    engine.mpStart();
    ASSERT_TRUE(recorder.waitFrames(kFrames, 60s));
    // Capture is closed before encoding, so no more frames arrive while sources is read.
    engine.mpClose();
    ASSERT_FALSE(wrongSize);
    ASSERT_EQ(int(sources.size()), kFrames);
    H264VideoEncoder encoder;
    // out is one raw BGRA frame in size and serves as the largest buffer an encoded frame may
    // fill.
    std::vector<unsigned char> stream, out(size_t(kWidth) * kHeight * 4);
    for (size_t n = 0; n < sources.size(); ++n) {
        unsigned int size = 0;
        int width = kWidth, height = kHeight;
        // Only the first frame is a key frame, so the joined stream can be decoded from its start.
        VideoEncoder::FrameType type = n == 0 ? VideoEncoder::FRAME_KEY : VideoEncoder::FRAME_ORDINARY;
        ASSERT_TRUE(
            encoder.mpEncodeFrame(sources[n].data(), out.data(), unsigned(out.size()), &size, width, height, type));
        stream.insert(stream.end(), out.begin(), out.begin() + size);
    }
    // The engine's frames do not promise an alpha byte, so only the colours of the last kept frame
    // are checked.
    EXPECT_TRUE(showsBars(sources.back().data(), kWidth, kHeight, kWidth * 4, false));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath("capture.h264"), output = dir.filePath("decoded.bgra");
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(stream.data()), qint64(stream.size()));
    file.close();
    QProcess ffmpeg;
    // ffmpeg decodes the raw H.264 to BGRA. Passthrough keeps it from dropping or repeating
    // frames, so the file must hold exactly 30 frames.
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-nostdin", "-f", "h264", "-i", input, "-fps_mode", "passthrough", "-f", "rawvideo",
                  "-pix_fmt", "bgra", output});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000)) << "ffmpeg did not finish";
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile decoded(output);
    ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(size_t(decoded.size()), frameBytes * kFrames);
    // The first, middle (15) and last frames are compared with what was encoded, each needing a
    // PSNR of at least 30 dB.
    for (int k : {0, kFrames / 2, kFrames - 1}) {
        ASSERT_TRUE(decoded.seek(qint64(frameBytes) * k));
        const QByteArray picture = decoded.read(qint64(frameBytes));
        const double db = psnr(reinterpret_cast<const unsigned char*>(picture.constData()), sources[size_t(k)].data(),
                               size_t(kWidth) * kHeight);
        EXPECT_GE(db, 30.0) << "frame " << k;
        RecordProperty("psnr_frame_" + std::to_string(k), std::to_string(db));
    }
}

TEST_F(PortalBackendTest, RefusalOrNoPortalEndsCaptureAndInputWithTheirFailures)
{
    // No portal on the bus at all.
    {
        // No portal is running here, because TearDown of the previous test stopped it.
        EXPECT_FALSE(PortalSession::available(g_desktop->busAddress()));
        auto portal = session();
        EXPECT_EQ(portal->waitSettled(30s), PortalSession::State::Failed);
    }
    // A portal that never answers in time.
    {
        // The portal delays each answer by 60 s. With a 500 ms call timeout, the session must
        // settle as Failed within the 30 s wait.
        ASSERT_TRUE(g_desktop->startPortal({"--answer-delay-ms", "60000"})) << g_desktop->error();
        PortalSession::Options options;
        options.busAddress = g_desktop->busAddress();
        options.callTimeout = 500ms;
        PortalSession portal(options);
        EXPECT_EQ(portal.waitSettled(30s), PortalSession::State::Failed);
    }
    // The 300 ms delay before refusing leaves time to create and start a stream while the answer
    // is still pending.
    ASSERT_TRUE(g_desktop->startPortal({"--refuse", "--answer-delay-ms", "300"})) << g_desktop->error();
    auto portal = session();
    PortalDisplayServer server(portal);
    // A stream made while the presenter decides ends without a frame.
    StreamRecorder early;
    auto stream = server.createDisplayStream(1, 320, 240, {}, early.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_EQ(portal->waitSettled(30s), PortalSession::State::Refused);
    ASSERT_TRUE(early.wait([](StreamRecorder& r) { return r.stopped == 1; }));
    EXPECT_EQ(early.frames, 0);
    // A start on a refused session returns 2. A second stream is not created, and the display
    // reads as zero wide.
    EXPECT_EQ(stream->start(), 2) << "a refused session cannot be started";
    EXPECT_FALSE(server.createDisplayStream(1, 320, 240, {}, early.handler()));
    EXPECT_EQ(server.displayPixelsWide(1), 0);

    // Input without a session sharing started fails and starts none.
    PortalInput idle(PortalInput::SessionSource([] { return std::shared_ptr<PortalSession>(); }));
    int x = 0, y = 0;
    EXPECT_FALSE(idle.pointerPosition(x, y));
    EXPECT_FALSE(idle.movePointer(10, 10));
    EXPECT_FALSE(idle.key(0x61, true));
    EXPECT_TRUE(idle.displays().empty());

    PortalInput input(portal);
    EXPECT_FALSE(input.pointerPosition(x, y));
    EXPECT_FALSE(input.movePointer(10, 10));
    EXPECT_FALSE(input.key(0x61, true));
    // Neither input object may have reached the portal with any Notify call.
    EXPECT_EQ(callsNamed("Notify").size(), 0u);
    // The refused session is closed once, and no restore token file is written.
    EXPECT_EQ(callsNamed("org.freedesktop.portal.Session.Close").size(), 1u) << "the refused session is closed";
    std::ifstream token(tokenFile);
    EXPECT_FALSE(token.good()) << "no token from a refusal";
}

TEST_F(PortalBackendTest, ClosedSessionStopsTheStreamAndTheInput)
{
    ASSERT_TRUE(g_desktop->startPortal()) << g_desktop->error();
    auto portal = session(false);
    PortalDisplayServer server(portal);
    ASSERT_EQ(portal->waitSettled(30s), PortalSession::State::Ready);
    StreamRecorder recorder;
    auto stream = server.createDisplayStream(1, 320, 240, {}, recorder.handler());
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.frames >= 2; }));

    // The portal side closes the session, not the test's own objects.
    ASSERT_EQ(g_desktop->portalCall("CloseSession").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.stopped == 1; })) << "the stream did not end";
    EXPECT_EQ(portal->state(), PortalSession::State::Closed);
    int framesAtEnd = 0;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        framesAtEnd = recorder.frames;
    }
    // After the close, start returns 2, no new stream can be made, and key input fails.
    EXPECT_EQ(stream->start(), 2);
    EXPECT_FALSE(server.createDisplayStream(1, 320, 240, {}, recorder.handler()));
    PortalInput input(portal);
    EXPECT_FALSE(input.key(0x61, true));
    // Destroying the stream must add neither frames nor a second stop.
    stream.reset();
    EXPECT_EQ(recorder.frames, framesAtEnd) << "no frame after the end";
    EXPECT_EQ(recorder.stopped, 1);
    // A session the portal has closed must not be closed again from this side.
    EXPECT_EQ(callsNamed("org.freedesktop.portal.Session.Close").size(), 0u) << "a closed session is not closed again";
}

TEST_F(PortalBackendTest, ReceiverInputReachesTheRemoteDesktopPortalAsItsCalls)
{
    ASSERT_TRUE(g_desktop->startPortal()) << g_desktop->error();
    auto portal = session(false);
    ASSERT_EQ(portal->waitSettled(30s), PortalSession::State::Ready);
    auto input = std::make_shared<PortalInput>(portal);
    ASSERT_EQ(input->displays().size(), 1u);
    EXPECT_EQ(input->displays()[0].width, PortalTestDesktop::kWidth);

    using namespace Reflexon2;
    // Shared state is reset before the control is built, so nothing left from another test changes
    // the calls.
    ControlInputImp::ResetSharedState();
    // The control reads the time through this lambda from a fixed value, so the calls do not
    // depend on the real clock.
    int64_t clockMs = 1000000;
    {
        ControlInputImp control(input, [&] { return clockMs; });
        control.SetDesktopID(0);
        control.ControlABSMouse(32768, 32768); // ignored: remote control is off
        control.SetRemoteControlAllowed(true);
        // Each mouse call below first sends an absolute move on the stream's node. The tenth-pixel
        // move gives 170.0 instead of 160.0. Then the button codes 272 and 273 follow (the evdev
        // left and right buttons), with 1 for press and 0 for release.
        control.ControlABSMouse(32768, 32768);
        control.ControlMouse(MouseNotificationParams(0, 0, true, false, false, 0));
        control.ControlMouse(MouseNotificationParams(0, 0, false, false, false, 0));
        control.ControlMouse(MouseNotificationParams(10, 0, false, true, false, 0));
        // This call also ends the 273 press and adds one discrete scroll step, 0, -5, as the
        // expected list shows.
        control.ControlMouse(MouseNotificationParams(0, 0, false, false, false, 3));
        // Key codes 42 and 30 arrive as keysyms 65505 and 97. The 'a' stays 97 while the shift is
        // held.
        EXPECT_TRUE(control.ControlKeyboard(KeybordNotificationParams(42, KEY_PRESSED, false)));
        EXPECT_TRUE(control.ControlKeyboard(KeybordNotificationParams(30, KEY_PRESSED, false)));
        EXPECT_TRUE(control.ControlKeyboard(KeybordNotificationParams(30, KEY_RELEASED, false)));
        EXPECT_TRUE(control.ControlKeyboard(KeybordNotificationParams(42, KEY_RELEASED, false)));
        // The four-byte string comes out as two press-and-release pairs, keysym 72 and then 233.
        control.SendStringInput(std::string("H\0\xe9\0", 4));
    }
    const std::string node = std::to_string(g_desktop->node());
    const std::vector<std::string> expected = {
        "[\"NotifyPointerMotionAbsolute\", " + node + ", 160.0, 120.0]",
        "[\"NotifyPointerMotionAbsolute\", " + node + ", 160.0, 120.0]",
        "[\"NotifyPointerButton\", 272, 1]",
        "[\"NotifyPointerMotionAbsolute\", " + node + ", 160.0, 120.0]",
        "[\"NotifyPointerButton\", 272, 0]",
        "[\"NotifyPointerMotionAbsolute\", " + node + ", 170.0, 120.0]",
        "[\"NotifyPointerButton\", 273, 1]",
        "[\"NotifyPointerMotionAbsolute\", " + node + ", 170.0, 120.0]",
        "[\"NotifyPointerButton\", 273, 0]",
        "[\"NotifyPointerAxisDiscrete\", 0, -5]",
        "[\"NotifyKeyboardKeysym\", 65505, 1]",
        "[\"NotifyKeyboardKeysym\", 97, 1]",
        "[\"NotifyKeyboardKeysym\", 97, 0]",
        "[\"NotifyKeyboardKeysym\", 65505, 0]",
        "[\"NotifyKeyboardKeysym\", 72, 1]",
        "[\"NotifyKeyboardKeysym\", 72, 0]",
        "[\"NotifyKeyboardKeysym\", 233, 1]",
        "[\"NotifyKeyboardKeysym\", 233, 0]",
    };
    // Sent without waiting for answers: give the portal a bounded time to
    // take them all.
    std::vector<std::string> got;
    // Polls every 50 ms, at most 200 times (about 10 s), until as many Notify calls as expected
    // are recorded.
    for (int i = 0; i < 200 && got.size() < expected.size(); ++i) {
        got = callsNamed("Notify");
        if (got.size() < expected.size())
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(PortalBackendTest, MetadataCursorIsAskedForWhereThePortalOffersIt)
{
    // The portal offers cursor modes 7, so the session chooses metadata mode 4 instead of
    // embedding the cursor.
    ASSERT_TRUE(g_desktop->startPortal({"--cursor-modes", "7"})) << g_desktop->error();
    auto portal = session();
    ASSERT_EQ(PortalSession::State::Ready, portal->waitSettled(30s));
    EXPECT_TRUE(portal->cursorMetadata());
    EXPECT_FALSE(portal->cursorEmbedded());
    const auto sources = callsNamed("org.freedesktop.portal.ScreenCast.SelectSources");
    ASSERT_EQ(1u, sources.size());
    EXPECT_NE(sources[0].find("\"cursor_mode\": 4"), std::string::npos) << sources[0];

    // The stream asks for the cursor block and still delivers the pattern
    // (the test source sends no pointer, so nothing is drawn over it).
    PortalDisplayServer server(portal);
    StreamRecorder recorder;
    auto stream =
        server.createDisplayStream(1, PortalTestDesktop::kWidth, PortalTestDesktop::kHeight, {}, recorder.handler());
    ASSERT_TRUE(stream);
    ASSERT_EQ(0, stream->start());
    ASSERT_TRUE(recorder.wait([](StreamRecorder& r) { return r.frames >= 2; })) << g_desktop->error();
    // The lock is held to the end of the test, so last cannot change while its pixels are checked.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_TRUE(showsBars(recorder.last->pixels.data(), recorder.last->width, recorder.last->height,
                          recorder.last->bytesPerRow));
}

TEST_F(PortalBackendTest, TheExtendedDisplayIsThePortalsVirtualMonitorWhereOffered)
{
    PortalVirtualDisplay::Options options;
    options.busAddress = g_desktop->busAddress();
    options.answerTimeout = 30s;

    // Not offered: no extended display, and the switch says so.
    ASSERT_TRUE(g_desktop->startPortal()) << g_desktop->error();
    {
        // The portal offers no virtual source type here. enable() returns kErrorUnsupported, and
        // only the main display is listed.
        auto display = std::make_shared<PortalVirtualDisplay>(session(false), options);
        EXPECT_FALSE(display->supported());
        EXPECT_EQ(PlatformVirtualDisplay::kErrorUnsupported, display->enable(1920, 1080));
        EXPECT_EQ(1u, display->displays().size());
        ExtendDisplayController controller(display);
        EXPECT_FALSE(controller.ActivateExtendDisplay());
    }

    // Offered: a screen-cast session of its own selects the virtual source,
    // and its stream is the second display, right of the main one.
    ASSERT_TRUE(g_desktop->startPortal({"--source-types", "7"})) << g_desktop->error();
    auto main = session(false);
    ASSERT_EQ(PortalSession::State::Ready, main->waitSettled(30s));
    auto display = std::make_shared<PortalVirtualDisplay>(main, options);
    EXPECT_TRUE(display->supported());
    ExtendDisplayController controller(display);
    // Activation opens a second screen-cast session of the display's own, next to the main
    // session.
    ASSERT_TRUE(controller.ActivateExtendDisplay());
    ASSERT_TRUE(display->session());
    ASSERT_EQ(PortalSession::State::Ready, display->session()->waitSettled(30s));
    const auto sources = callsNamed("org.freedesktop.portal.ScreenCast.SelectSources");
    ASSERT_EQ(2u, sources.size());
    EXPECT_NE(sources[1].find("\"types\": 4"), std::string::npos) << sources[1];
    const auto areas = display->displays();
    ASSERT_EQ(2u, areas.size());
    // The virtual display starts at x = kWidth, directly right of the main display, at the same
    // size.
    EXPECT_EQ(PortalTestDesktop::kWidth, areas[1].x);
    EXPECT_EQ(PortalTestDesktop::kWidth, areas[1].width);
    EXPECT_EQ(PortalTestDesktop::kHeight, areas[1].height);
    EXPECT_TRUE(controller.IsExtendDisplay());

    // The extended-display capture reads the virtual monitor's frames.
    PortalScreenGrabber grabber(display);
    std::vector<uint8_t> pixels(size_t(areas[1].width) * areas[1].height * 4);
    // The grab is in desktop coordinates, with a row stride of width × 4 bytes.
    ASSERT_TRUE(grabber.grab(areas[1].x, 0, areas[1].width, areas[1].height, pixels.data(), size_t(areas[1].width) * 4))
        << g_desktop->error();
    EXPECT_TRUE(showsBars(pixels.data(), areas[1].width, areas[1].height, areas[1].width * 4));
    // A grab across both displays is no single display's.
    EXPECT_FALSE(grabber.grab(areas[1].x - 10, 0, 20, 20, pixels.data(), 80));

    // Restoring removes the virtual display and its session. A grab inside its former area then
    // fails.
    EXPECT_TRUE(controller.RestoreDisplaySetting());
    EXPECT_EQ(1u, display->displays().size());
    EXPECT_FALSE(display->session());
    EXPECT_FALSE(grabber.grab(PortalTestDesktop::kWidth, 0, 16, 16, pixels.data(), 64));
}

TEST_F(PortalBackendTest, ARefusedVirtualMonitorLeavesNoExtendedDisplay)
{
    ASSERT_TRUE(g_desktop->startPortal({"--source-types", "7", "--refuse", "--answer-delay-ms", "300"}))
        << g_desktop->error();
    PortalVirtualDisplay::Options options;
    options.busAddress = g_desktop->busAddress();
    options.answerTimeout = 30s;
    // No main session is given; the virtual display starts a session of its own.
    auto display = std::make_shared<PortalVirtualDisplay>(std::shared_ptr<PortalSession>(), options);
    ExtendDisplayController controller(display);
    // Switched on while the presenter is asked; the refusal then takes it away.
    ASSERT_TRUE(controller.ActivateExtendDisplay());
    auto virtualSession = display->session();
    ASSERT_TRUE(virtualSession);
    EXPECT_EQ(PortalSession::State::Refused, virtualSession->waitSettled(30s));
    EXPECT_EQ(1u, display->displays().size());
    EXPECT_FALSE(display->session());
    EXPECT_FALSE(controller.IsExtendDisplay());
    PortalScreenGrabber grabber(display);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    EXPECT_FALSE(grabber.grab(0, 0, 64, 64, pixels.data(), 256));
    // Asked again, the presenter is asked again.
    EXPECT_EQ(0, display->enable(1920, 1080));
    // Each enable() asks the portal again with a new session, not the refused one.
    EXPECT_NE(virtualSession, display->session());
}
