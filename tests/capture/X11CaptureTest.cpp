// The capture engine on the real X11 display stream (the test command runs
// the tests under Xvfb), and its frames through the H.264 encoder into an
// independent decoder.
#include "../support/DecodedVideo.h"
#include "CaptureRecorder.h"
#include "H264TestSupport.h"
#include "capture/DisplayStreamCaptureEngine.h"
#include "capture/H264VideoEncoder.h"
#include "platform/x11/X11DisplayServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Gives each test a fresh display-server handle and a pattern client. The client's screen, cursor
// and pointer are put into a known state before any capture starts.
class X11CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = X11DisplayServer::open("", {});
        // An ASSERT failure in SetUp stops the test body from running, so no capture is tried
        // without a display. The message names DISPLAY as the cause to look for.
        ASSERT_TRUE(server) << "tests run under Xvfb: DISPLAY must be set";
        ASSERT_TRUE(pattern.ok());
        pattern.draw(0);
        pattern.setSolidCursor(0xff00ff);
        // The pointer is parked at (100, 300) under a solid single-colour cursor, so the first
        // test can look for cursor pixels at a fixed position.
        pattern.movePointer(100, 300);
    }

    std::shared_ptr<X11DisplayServer> server;
    XPatternClient pattern;
};

} // namespace

TEST_F(X11CaptureTest, DeliversTheChangingScreenWithTheCursor)
{
    DisplayStreamCaptureEngine engine(server);
    engine.mpInitialize(0, false);
    int w = 0, h = 0;
    // Before mpOpen, the engine reports the screen's own size and depth. These must equal the
    // pattern window and 32 bits per pixel.
    engine.mpGetWindowSize(w, h);
    EXPECT_EQ(w, pattern.width());
    EXPECT_EQ(h, pattern.height());
    unsigned short bpp = 0;
    engine.mpGetWindowBpp(bpp);
    EXPECT_EQ(bpp, 32);

    CaptureRecorder recorder;
    // Frames are requested at 1280x720. The first frame must be that wide and hold 1280 * 720 * 4
    // = 3,686,400 bytes, four bytes per pixel.
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 1280, 720, nullptr);
    engine.mpStart();
    ASSERT_TRUE(recorder.waitFrames(1));
    EXPECT_EQ(recorder.last().width, 1280);
    EXPECT_EQ(recorder.last().size, 1280 * 720 * 4);
    // (105, 305) lies 5 pixels right of and below the pointer. Finding the cursor colour there
    // shows the cursor is drawn into the frame.
    EXPECT_EQ(recorder.rgbAt(105, 305), 0xff00ffu) << "the cursor is drawn";

    pattern.startAnimation(60);
    // The clock starts before the 50 further frames are awaited. For example, if they take 0.8 s,
    // the recorded rate is int(50 / 0.8) = 62.
    const auto start = std::chrono::steady_clock::now();
    const int before = recorder.frames();
    ASSERT_TRUE(recorder.waitFrames(before + 50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("frames_per_second", std::to_string(int(50 / seconds)));
    pattern.stopAnimation();

    // A still screen yields nothing more.
    ASSERT_TRUE(recorder.waitQuiet(300ms)) << "frames keep coming from a still screen";
    // waitQuiet first lets frames still in flight from the animation drain. Only then is the count
    // sampled and checked again 500 ms later.
    const int settled = recorder.frames();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recorder.frames(), settled);
    engine.mpClose();
}

TEST_F(X11CaptureTest, StopReopenAtAnotherSizeAndClose)
{
    // The engine is held on the heap so it can be destroyed at a chosen point after mpClose, with
    // the animation still running.
    auto engine = std::make_unique<DisplayStreamCaptureEngine>(server);
    CaptureRecorder recorder;
    engine->mpInitialize(0, false);
    engine->mpOpen(&CaptureRecorder::callback, &recorder, 1280, 720, nullptr);
    engine->mpStart();
    pattern.startAnimation(30);
    ASSERT_TRUE(recorder.waitFrames(3));

    // Each pass stops, reopens at a new size and restarts. The count is read after mpStart, and
    // three more frames are awaited, so the last frame must come from the new session and carry
    // its size.
    for (auto size : {std::make_pair(640, 360), std::make_pair(1024, 576), std::make_pair(320, 180)}) {
        engine->mpStop();
        engine->mpOpen(&CaptureRecorder::callback, &recorder, size.first, size.second, nullptr);
        engine->mpStart();
        const int before = recorder.frames();
        ASSERT_TRUE(recorder.waitFrames(before + 3));
        EXPECT_EQ(recorder.last().width, size.first);
        EXPECT_EQ(recorder.last().height, size.second);
    }
    engine->mpStop();
    engine->mpClose();
    engine.reset();
    pattern.stopAnimation();
}

TEST_F(X11CaptureTest, CapturedFramesMakeADecodableH264Stream)
{
    constexpr int kFrames = 300;
    constexpr int kWidth = 1280, kHeight = 720;
    // keep lists the frames whose raw pixels are saved for comparison with the decoded output.
    // askKey forces key frames at 100 and 200, while frame 0 is expected to be a key frame without
    // being asked.
    const std::vector<int> keep{0, 100, 150, 299};
    const std::vector<int> askKey{100, 200};

    H264VideoEncoder encoder;
    std::vector<unsigned char> stream;
    // Sized for one raw frame, 1280 * 720 * 4 bytes. It is reused as the encoder's output buffer
    // for every frame.
    std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
    std::vector<std::vector<unsigned char>> sources(kFrames);
    std::vector<int> types;
    std::vector<bool> idr;
    int encoded = 0;
    bool failed = false;

    CaptureRecorder recorder;
    recorder.onFrame = [&](const CaptureEngine::FRAME_CONTAINER& frame) {
        // Capture keeps delivering until mpClose, so frames after the 300th are ignored and do not
        // grow the stream.
        if (encoded >= kFrames)
            return;
        VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
        for (int k : askKey)
            if (k == encoded)
                type = VideoEncoder::FRAME_KEY;
        unsigned int size = 0;
        int w = int(frame.width), h = int(frame.height);
        // The encoder rewrites type. The checks below expect it to report a key frame for frame 0
        // and a predicted frame for each ordinary request.
        if (!encoder.mpEncodeFrame(frame.data, out.data(), unsigned(out.size()), &size, w, h, type)) {
            failed = true;
            // An ASSERT here would only return from the lambda, so the failure is flagged and
            // checked once capture ends.
            return;
        }
        for (int k : keep)
            if (k == encoded)
                sources[size_t(k)].assign(frame.data, frame.data + frame.size);
        stream.insert(stream.end(), out.begin(), out.begin() + size);
        types.push_back(type);
        // The encoded bytes are scanned for an IDR NAL unit, so key frames are checked in the
        // bitstream as well as by the reported type.
        idr.push_back(h264test::contains(h264test::nalTypes(out.data(), size), h264test::kNalIdr));
        ++encoded;
    };

    DisplayStreamCaptureEngine engine(server);
    engine.mpInitialize(0, false);
    engine.mpOpen(&CaptureRecorder::callback, &recorder, kWidth, kHeight, nullptr);
    engine.mpStart();
    pattern.startAnimation(60);
    // Up to 120 s is allowed because every frame is also encoded inside the callback.
    ASSERT_TRUE(recorder.waitFrames(kFrames, 120s));
    engine.mpClose();
    pattern.stopAnimation();
    ASSERT_FALSE(failed);
    ASSERT_EQ(encoded, kFrames);

    for (int i = 0; i < kFrames; ++i) {
        const bool key = i == 0 || i == 100 || i == 200;
        EXPECT_EQ(types[size_t(i)], key ? VideoEncoder::FRAME_KEY : VideoEncoder::FRAME_PREDICTED) << i;
        EXPECT_EQ(idr[size_t(i)], key) << i;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath("capture.h264"), output = dir.filePath("decoded.bgra");
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(stream.data()), qint64(stream.size()));
    file.close();

    QProcess ffmpeg;
    // passthrough keeps one output picture per input frame. With -v error, ffmpeg writes to stderr
    // only when decoding reports a problem.
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-nostdin", "-f", "h264", "-i", input, "-fps_mode", "passthrough", "-f", "rawvideo",
                  "-pix_fmt", "bgra", output});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000)) << "ffmpeg did not finish";
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    EXPECT_TRUE(ffmpeg.readAllStandardError().isEmpty()) << "the decoder found no fault";

    QFile decoded(output);
    ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    // 300 pictures of 3,686,400 bytes make 1,105,920,000 bytes, so no frame was dropped or
    // repeated.
    ASSERT_EQ(size_t(decoded.size()), frameBytes * kFrames);
    for (int k : keep) {
        ASSERT_TRUE(decoded.seek(qint64(frameBytes) * k));
        const QByteArray picture = decoded.read(qint64(frameBytes));
        // psnr takes the pixel count, 921,600 here, and compares each decoded picture with the
        // frame captured at the same index. Each kept frame must reach at least 30 dB.
        const double db = psnr(reinterpret_cast<const unsigned char*>(picture.constData()), sources[size_t(k)].data(),
                               size_t(kWidth) * kHeight);
        EXPECT_GE(db, 30.0) << "frame " << k;
        RecordProperty("psnr_frame_" + std::to_string(k), std::to_string(db));
    }
}
