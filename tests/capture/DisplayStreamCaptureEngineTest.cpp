/*
 * Tests a capture engine and its display stream against a fake display server, for display choice,
 * pixel depth, frame delivery, holding, resizing and status codes. Most tests build their own
 * FakeDisplayServer and pass it to the engine or stream. They then feed frames by calling report
 * on the server's current platform stream. The engine is driven in the order mpInitialize, then
 * mpOpen with a CaptureRecorder callback and an output size, then mpStart. mpStop, mpStart and
 * mpClose may then follow in any number. The recorder counts and keeps the frames so pixels, sizes
 * and timestamps can be checked after delivery.
 */
#include "CaptureRecorder.h"
#include "FakeDisplayServer.h"
#include "capture/DisplayStreamCaptureEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Status = PlatformDisplayStream::FrameStatus;

namespace
{
// Wall-clock milliseconds since the epoch; it is compared with a delivered frame's timestamp, so
// frames are expected to be stamped on this clock and scale.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

TEST(DisplayStreamCaptureEngineTest, ChoosesTheDisplayByIndex)
{
    auto server = std::make_shared<FakeDisplayServer>();
    // One row per index: the index given to mpInitialize, the display id the engine must choose,
    // and the width it must then report.
    struct Case
    {
        int index;
        uint32_t display;
        int width;
    };
    // Listed order is {22, 11}; 11 is the main display.
    for (const Case c :
         {Case{0, 11, 1920}, Case{1, 22, 800}, Case{2, 11, 1920}, Case{3, 11, 1920}, Case{-1, 11, 1920}}) {
        // A fresh engine per case, so no earlier choice carries over: index 0 picks the main
        // display 11 although it is listed second, index 1 picks 22, and the out-of-range 2, 3 and
        // -1 fall back to 11.
        DisplayStreamCaptureEngine engine(server);
        engine.mpInitialize(c.index, false);
        EXPECT_EQ(engine.displayID(), c.display) << c.index;
        int w = 0, h = 0;
        engine.mpGetWindowSize(w, h);
        EXPECT_EQ(w, c.width) << c.index;
        CaptureRecorder recorder;
        engine.mpOpen(&CaptureRecorder::callback, &recorder, 64, 48, nullptr);
        // The stream made by mpOpen must target the chosen display, not just report it.
        EXPECT_EQ(server->lastDisplay, c.display);
    }
}

TEST(DisplayStreamCaptureEngineTest, PixelDepthFromTheEncoding)
{
    auto server = std::make_shared<FakeDisplayServer>();
    DisplayStreamCaptureEngine engine(server);
    // The depth is not the encoding's length: the 16-character encoding with six green bits maps
    // to 0, while the one with a leading unused bit maps to 16.
    struct Case
    {
        const char* encoding;
        unsigned short bpp;
    };
    for (const Case c : {Case{"--------RRRRRRRRGGGGGGGGBBBBBBBB", 32}, Case{"--------rrrrrrrrggggggggbbbbbbbb", 32},
                         Case{"-RRRRRGGGGGBBBBB", 16}, Case{"PPPPPPPP", 8}, Case{"RRRRRGGGGGGBBBBB", 0}, Case{"", 0}}) {
        // One engine serves all cases, so each mpGetWindowBpp call must read the server's current
        // encoding.
        server->encoding = c.encoding;
        // Seeded with 99 so an unsupported encoding must write 0 rather than leave the value
        // alone.
        unsigned short bpp = 99;
        engine.mpGetWindowBpp(bpp);
        EXPECT_EQ(bpp, c.bpp) << c.encoding;
    }
}

TEST(DisplayStreamCaptureEngineTest, DeliversOnlyWhileStartedAndRedeliversOnIdle)
{
    auto server = std::make_shared<FakeDisplayServer>();
    DisplayStreamCaptureEngine engine(server);
    CaptureRecorder recorder;
    engine.mpInitialize(0, false);
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 64, 48, nullptr);
    ASSERT_TRUE(server->current());

    // Opened but not started: reports are dropped.
    server->current()->report(Status::Complete, FakeDisplayServer::surface(64, 48, 0x00ff00));
    // Nothing should arrive, so there is no event to wait for; the sleep gives a stray delivery
    // time to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.frames(), 0);

    engine.mpStart();
    // Taken before the report, so the frame's later timestamp must be at least this value.
    const int64_t before = nowMs();
    server->current()->report(Status::Complete, FakeDisplayServer::surface(64, 48, 0xff0000));
    ASSERT_TRUE(recorder.waitFrames(1));
    auto frame = recorder.last();
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    // 64 x 48 pixels at 4 bytes: 12288 bytes, with no row padding left in.
    EXPECT_EQ(frame.size, 64 * 48 * 4);
    EXPECT_EQ(frame.flag, 0);
    EXPECT_GE(frame.timestamp, before);
    // The fake surface's rows are wider than 64*4 bytes, so the last pixel (63, 47) reads red only
    // if each row's padding was dropped while copying.
    EXPECT_EQ(recorder.rgbAt(63, 47), 0xff0000u) << "padded rows are packed";

    // Idle and blank reports carry no surface and re-deliver the last frame.
    std::this_thread::sleep_for(5ms);
    // The 5 ms pause above gives the resent frame a strictly later timestamp; an Idle report
    // without a surface must resend the red frame, not drop it.
    server->current()->report(Status::Idle, nullptr);
    ASSERT_TRUE(recorder.waitFrames(2));
    // Redelivery restamps the frame rather than reusing its old timestamp.
    EXPECT_GT(recorder.last().timestamp, frame.timestamp);
    EXPECT_EQ(recorder.rgbAt(0, 0), 0xff0000u);
    // Blank behaves like Idle: a third delivery of the last frame.
    server->current()->report(Status::Blank, nullptr);
    ASSERT_TRUE(recorder.waitFrames(3));

    // Stopped: reports are dropped again; a restart delivers.
    engine.mpStop();
    // The stream still exists after mpStop and its reports still reach the engine, which must
    // discard them, so the count stays at 3.
    server->current()->report(Status::Complete, FakeDisplayServer::surface(64, 48, 0x0000ff));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.frames(), 3);
    // Restarting reuses the open stream without another mpOpen.
    engine.mpStart();
    server->current()->report(Status::Complete, FakeDisplayServer::surface(64, 48, 0x0000ff));
    ASSERT_TRUE(recorder.waitFrames(4));
    EXPECT_EQ(recorder.rgbAt(10, 10), 0x0000ffu);
    // A second mpClose finds nothing open and is expected to return quietly.
    engine.mpClose();
    engine.mpClose();
}

// A consumer may keep a packed frame's own bytes instead of copying them:
// they must stay as delivered while later frames arrive. A padded frame is
// copied into the engine's reused buffer and cannot be held.
TEST(DisplayStreamCaptureEngineTest, PackedFramesCanBeHeldCopiedOnesNot)
{
    auto server = std::make_shared<FakeDisplayServer>();
    DisplayStreamCaptureEngine engine(server);
    CaptureRecorder recorder;
    // Each entry pairs what mpHoldFrame returned with the data pointer it was asked to hold, so
    // the bytes can be read after the engine is closed.
    std::vector<std::pair<std::shared_ptr<const void>, const unsigned char*>> held;
    // Runs inside the delivery callback, while the frame's bytes are still valid.
    recorder.onFrame = [&](const CaptureEngine::FRAME_CONTAINER& frame) {
        held.emplace_back(engine.mpHoldFrame(&frame), frame.data);
        CaptureEngine::FRAME_CONTAINER other = frame;
        other.data = nullptr;
        // A container whose data is not the delivered pointer must not be held, even if everything
        // else matches.
        EXPECT_EQ(engine.mpHoldFrame(&other), nullptr) << "only the delivered bytes";
    };
    engine.mpInitialize(0, false);
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 64, 48, nullptr);
    engine.mpStart();
    // Builds a surface with a stride of exactly 64*4 = 256 bytes, so no repacking is needed and
    // the engine can hand out the surface's own bytes.
    auto packed = [](uint32_t rgb) {
        auto s = FakeDisplayServer::surface(64, 48, 0);
        s->bytesPerRow = 64 * 4;
        s->pixels.assign(size_t(64) * 48 * 4, 0);
        for (size_t i = 0; i < s->pixels.size(); i += 4) {
            // Bytes go blue, green, red, alpha: 0xff0000 puts 0xff in each pixel's third byte.
            s->pixels[i] = uint8_t(rgb), s->pixels[i + 1] = uint8_t(rgb >> 8), s->pixels[i + 2] = uint8_t(rgb >> 16);
            s->pixels[i + 3] = 255;
        }
        return s;
    };
    server->current()->report(Status::Complete, packed(0xff0000));
    ASSERT_TRUE(recorder.waitFrames(1));
    server->current()->report(Status::Complete, packed(0x00ff00));
    ASSERT_TRUE(recorder.waitFrames(2));
    // The plain fake surface has padded rows, so this third frame is copied and cannot be held.
    server->current()->report(Status::Complete, FakeDisplayServer::surface(64, 48, 0x0000ff));
    ASSERT_TRUE(recorder.waitFrames(3));
    engine.mpClose();

    ASSERT_EQ(held.size(), 3u);
    ASSERT_NE(held[0].first, nullptr);
    ASSERT_NE(held[1].first, nullptr);
    EXPECT_EQ(held[2].first, nullptr) << "a copy in the engine's buffer";
    // The engine and the stream have let go; the holders alone keep the bytes.
    for (auto [h, rgb] : {std::pair<size_t, uint32_t>{0, 0xff0000}, {1, 0x00ff00}}) {
        // The last pixel starts at (64*48 - 1)*4 = 12284 bytes; reading it after mpClose shows the
        // holder kept the whole buffer alive.
        const unsigned char* last = held[h].second + (64 * 48 - 1) * 4;
        // Rebuilds red, green, blue from bytes 2, 1, 0 to compare with the colour given to packed.
        EXPECT_EQ(uint32_t(last[2]) << 16 | uint32_t(last[1]) << 8 | last[0], rgb) << h;
    }
}

TEST(DisplayStreamCaptureEngineTest, ReopeningChangesOrKeepsTheSize)
{
    auto server = std::make_shared<FakeDisplayServer>();
    DisplayStreamCaptureEngine engine(server);
    CaptureRecorder recorder;
    engine.mpInitialize(0, false);
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 64, 48, nullptr);
    FakeDisplayServer::Stream* first = server->current();
    ASSERT_TRUE(first);

    // A zero dimension keeps the previous output size, on a new stream.
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 0, 100, nullptr);
    // The zero width made the engine keep 64 x 48 for both sides, ignoring the 100.
    ASSERT_TRUE(server->current());
    EXPECT_EQ(server->current()->width, 64);
    EXPECT_EQ(server->current()->height, 48);

    engine.mpOpen(&CaptureRecorder::callback, &recorder, 32, 24, nullptr);
    engine.mpStart();
    server->current()->report(Status::Complete, FakeDisplayServer::surface(32, 24, 0x123456));
    ASSERT_TRUE(recorder.waitFrames(1));
    EXPECT_EQ(recorder.last().width, 32);
    EXPECT_EQ(recorder.last().size, 32 * 24 * 4);
    EXPECT_EQ(recorder.rgbAt(31, 23), 0x123456u);

    // Growing past the buffer.
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 128, 96, nullptr);
    // 128 x 96 x 4 = 49152 bytes, more than any earlier frame, so the copy buffer must grow before
    // the last pixel (127, 95) can be written.
    engine.mpStart();
    server->current()->report(Status::Complete, FakeDisplayServer::surface(128, 96, 0x654321));
    ASSERT_TRUE(recorder.waitFrames(2));
    EXPECT_EQ(recorder.rgbAt(127, 95), 0x654321u);
}

TEST(DisplayStreamCaptureEngineTest, NothingIsDeliveredWithoutAStream)
{
    CaptureRecorder recorder;
    {
        // No size yet: the stream cannot be created; nothing hangs.
        auto server = std::make_shared<FakeDisplayServer>();
        DisplayStreamCaptureEngine engine(server);
        engine.mpInitialize(0, false);
        // With both sides zero there is no earlier size to fall back on, so no platform stream is
        // made, and start and stop below must return without one.
        engine.mpOpen(&CaptureRecorder::callback, &recorder, 0, 0, nullptr);
        EXPECT_FALSE(server->current());
        engine.mpStart();
        engine.mpStop();
    }
    {
        // The platform refuses to start.
        auto server = std::make_shared<FakeDisplayServer>();
        // The fake refuses to start, so the report below reaches an engine that never started and
        // must be dropped.
        server->refuseStart = true;
        DisplayStreamCaptureEngine engine(server);
        engine.mpInitialize(0, false);
        engine.mpOpen(&CaptureRecorder::callback, &recorder, 64, 48, nullptr);
        engine.mpStart();
        server->current()->report(Status::Complete, FakeDisplayServer::surface(64, 48, 0xff0000));
        engine.mpClose();
    }
    {
        // No display system at all.
        DisplayStreamCaptureEngine engine(nullptr);
        // With no server there is no display to pick; every later call must still return, and the
        // size and depth queries write 0.
        engine.mpInitialize(1, false);
        engine.mpOpen(&CaptureRecorder::callback, &recorder, 64, 48, nullptr);
        engine.mpStart();
        int w = -1, h = -1;
        engine.mpGetWindowSize(w, h);
        EXPECT_EQ(w, 0);
        unsigned short bpp = 1;
        engine.mpGetWindowBpp(bpp);
        EXPECT_EQ(bpp, 0);
    }
    // One recorder is shared by all three blocks, so this checks that none of them delivered a
    // frame.
    EXPECT_EQ(recorder.frames(), 0);
}

TEST(DisplayStreamTest, SettersAreRefusedWhileNotClosed)
{
    auto server = std::make_shared<FakeDisplayServer>();
    // A new stream is closed and targets the server's main display, 11.
    DisplayStream stream(server);
    EXPECT_EQ(stream.getDisplayID(), 11u);
    // Return codes here: 0 accepts, 1 refuses for the current state, 2 refuses for the arguments
    // or missing data; a zero width gets 2.
    EXPECT_EQ(stream.setOutputResolution(0, 10), 2);
    EXPECT_EQ(stream.start(), 1) << "not open";
    EXPECT_EQ(stream.open(), 2) << "no output size yet";
    EXPECT_EQ(stream.setOutputResolution(100, 50), 0);
    EXPECT_EQ(stream.getMinimumInterval(), 33000);
    EXPECT_FALSE(stream.getAspectRatio());
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.getStatus(), DisplayStream::STATUS_OPEN);
    // While open, changing the display or the size is refused with 1, and the old size remains.
    EXPECT_EQ(stream.setDisplayID(22), 1);
    EXPECT_EQ(stream.setOutputResolution(10, 10), 1);
    EXPECT_EQ(stream.getOutputResolution(), std::make_pair(100u, 50u));
    // Exactly 100 x 50 x 4 = 20000 bytes, the output size set above.
    unsigned char pixels[100 * 50 * 4];
    EXPECT_EQ(stream.getFrame(pixels), 1) << "not started";
    ASSERT_EQ(stream.start(), 0);
    // Starting a stream that is already started also returns 0.
    EXPECT_EQ(stream.start(), 0);
    EXPECT_EQ(stream.getFrame(pixels), 2) << "no frame yet";
    // A surface smaller than the output is not read past its end.
    server->current()->report(Status::Complete, FakeDisplayServer::surface(10, 10, 0xffffff));
    // The 10 x 10 surface has 100 pixels against 5000 needed, so getFrame reports no frame instead
    // of reading past it.
    EXPECT_EQ(stream.getFrame(pixels), 2);
    // stop and close may each be called twice; stop returns the stream to open, close to closed,
    // after which setDisplayID is accepted again.
    stream.stop();
    stream.stop();
    EXPECT_EQ(stream.getStatus(), DisplayStream::STATUS_OPEN);
    stream.close();
    stream.close();
    EXPECT_EQ(stream.getStatus(), DisplayStream::STATUS_CLOSED);
    EXPECT_EQ(stream.setDisplayID(22), 0);
}
