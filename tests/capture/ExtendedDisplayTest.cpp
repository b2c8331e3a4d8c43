// The virtual extended display on an X server of the test's own (a 3840 x
// 1080 framebuffer whose main output is 1920 x 1080) and the polling capture
// engine that shares it.
#include "CaptureRecorder.h"
#include "capture/EDSCaptureEngine.h"
#include "capture/EDSDesktop.h"
#include "capture/ExtendDisplayController.h"
#include "platform/PlatformInput.h"
#include "platform/PrivateXServer.h"
#include "xscreen/XScreenLayout.h"
#include "xscreen/XTitledWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// The three colours are written as 0xRRGGBB and differ in every channel, so one sampled pixel
// tells whether the main window, the extended window or the cursor is showing there.
constexpr uint32_t kMainColour = 0xc02020, kExtendedColour = 0x20c020, kCursorColour = 0x2020f0;

// Each test gets its own X server and a virtual display opened on it. SetUp shrinks the main
// output to 1920 x 1080, which leaves the right half of the 3840 x 1080 framebuffer free for an
// extended display.
class ExtendedDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp ends the test before its body runs, so no test touches a server
        // that did not start.
        ASSERT_TRUE(server.ok()) << "the private Xvfb did not start";
        ASSERT_TRUE(xscreen::setMainOutput(server.name(), 1920, 1080));
        // The display name is set through a static call, so every EDSDesktop and capture engine
        // made afterwards grabs from this private server.
        EDSDesktop::smpSetDisplayName(server.name());
        virtualDisplay = PlatformVirtualDisplay::open(server.name());
        ASSERT_TRUE(virtualDisplay);
    }
    void TearDown() override
    {
        // Both settings are static and outlive the fixture, so they are reset here to keep a later
        // test, for example one that turns extend mode on directly, from inheriting them.
        EDSDesktop::mfSetExtendDisplay(false);
        EDSDesktop::smpSetDisplayName("");
    }

    // Returns the framebuffer size that xscreen reports; if the query leaves them untouched, both
    // values stay 0.
    std::pair<int, int> screen()
    {
        int w = 0, h = 0;
        xscreen::screenSize(server.name(), w, h);
        return {w, h};
    }
    // True only while the monitor named VEYLIS-EXTEND is listed on the server, which is how the
    // tests see the extended display come and go.
    bool hasMonitor()
    {
        const auto names = xscreen::monitorNames(server.name());
        return std::find(names.begin(), names.end(), "VEYLIS-EXTEND") != names.end();
    }

    // Declared before virtualDisplay, so the server is built first and destroyed last.
    PrivateXServer server{3840, 1080};
    std::shared_ptr<PlatformVirtualDisplay> virtualDisplay;
};
} // namespace

TEST_F(ExtendedDisplayTest, SwitchesOnBesideTheMainDisplayAndOffAgain)
{
    ExtendDisplayController controller(virtualDisplay);
    EXPECT_TRUE(controller.LoadExtendFunction());
    EXPECT_TRUE(controller.HaveExtendDisplayDriver());
    // Restoring reports false when there is nothing to undo, both before activation and after a
    // restore.
    EXPECT_FALSE(controller.RestoreDisplaySetting()); // nothing on yet
    EXPECT_FALSE(controller.IsExtendDisplay());

    ASSERT_TRUE(controller.ActivateExtendDisplay());
    // A second activation reports success again without changing the layout.
    EXPECT_TRUE(controller.ActivateExtendDisplay()); // already on
    EXPECT_TRUE(controller.IsExtendDisplay());
    EXPECT_EQ(screen(), std::make_pair(3840, 1080));
    EXPECT_TRUE(hasMonitor());
    // Entry 1 is the extended display, placed directly right of the 1920-wide main display.
    const auto displays = virtualDisplay->displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[1].x, 1920);
    EXPECT_EQ(displays[1].width, 1920);

    EXPECT_TRUE(controller.RestoreDisplaySetting());
    // Restoring shrinks the framebuffer to the main output alone, not back to the 3840 width the
    // server started with.
    EXPECT_EQ(screen(), std::make_pair(1920, 1080));
    EXPECT_FALSE(hasMonitor());
    EXPECT_FALSE(controller.RestoreDisplaySetting());
}

// With a framebuffer only as wide as the main output, enable reports kErrorTooLarge, the
// controller's activation fails, and the size and the single monitor stay as they were.
TEST(ExtendedDisplayRefusal, ADesktopThatCannotGrowIsLeftAsItWas)
{
    PrivateXServer server(1920, 1080); // the framebuffer has no room beside the main display
    ASSERT_TRUE(server.ok()) << "the private Xvfb did not start";
    auto display = PlatformVirtualDisplay::open(server.name());
    ASSERT_TRUE(display);
    EXPECT_EQ(display->enable(1920, 1080), PlatformVirtualDisplay::kErrorTooLarge);
    ExtendDisplayController controller(display);
    EXPECT_FALSE(controller.ActivateExtendDisplay());
    EXPECT_FALSE(controller.IsExtendDisplay());
    int w = 0, h = 0;
    xscreen::screenSize(server.name(), w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(xscreen::monitorNames(server.name()).size(), 1u);
}

// The frame asked for, 960 x 540, is half of 1920 x 1080. Frame point (700, 400) therefore maps to
// (1400, 800) on the extended display, and the pointer at (400, 300) would land at (200, 150) if
// it were drawn.
TEST_F(ExtendedDisplayTest, EngineSharesTheExtendedDisplayScaledWithoutTheMainDisplaysCursor)
{
    ExtendDisplayController controller(virtualDisplay);
    ASSERT_TRUE(controller.ActivateExtendDisplay());
    XTitledWindow main(server.name(), "main", 0, 0, 1920, 1080, kMainColour);
    XTitledWindow extended(server.name(), "extended", 1920, 0, 1920, 1080, kExtendedColour);
    ASSERT_TRUE(main.ok() && extended.ok());
    main.setSolidCursor(kCursorColour);
    // The server keeps the pointer on areas an output shows, so it stays on
    // the main display here.
    auto input = PlatformInput::open(server.name());
    ASSERT_TRUE(input);
    input->movePointer(400, 300);

    EDSCaptureEngine engine;
    engine.mpInitialize(0, false);
    engine.mpSetExtendDisplay(true);
    int w = 0, h = 0;
    // Once extend mode is set, the reported size is that of the extended display, not the main
    // one.
    engine.mpGetWindowSize(w, h); // sized by the extended display from the first share on
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    unsigned short bpp = 0;
    engine.mpGetWindowBpp(bpp);
    EXPECT_EQ(bpp, 32);

    CaptureRecorder recorder;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::mutex arrivalsLock;
    // The same mutex guards the read of arrivals below, so the handler and the test never touch
    // the vector at once.
    recorder.onFrame = [&](const CaptureEngine::FRAME_CONTAINER&) {
        std::lock_guard<std::mutex> lock(arrivalsLock);
        arrivals.push_back(std::chrono::steady_clock::now());
    };
    engine.mpOpen(&CaptureRecorder::callback, &recorder, 960, 540, nullptr);
    engine.mpStart();
    ASSERT_TRUE(recorder.waitFrames(12));
    CaptureRecorder::Frame frame = recorder.last();
    EXPECT_EQ(frame.width, 960);
    EXPECT_EQ(frame.height, 540);
    EXPECT_EQ(frame.size, 960 * 540 * 4);
    EXPECT_EQ(frame.flag, 0);
    EXPECT_EQ(recorder.rgbAt(700, 400), kExtendedColour); // not the main display
    // A pointer on the main display shows no cursor on the extended one.
    EXPECT_EQ(recorder.rgbAt(200 + 3, 150 + 3), kExtendedColour);
    {
        // Never faster than 30 frames a second.
        std::lock_guard<std::mutex> lock(arrivalsLock);
        // For example, 12 arrivals leave 11 gaps, so the first and last must be at least 330 ms
        // apart. The count uses arrivals.size(), which may include frames that arrived after the
        // wait returned.
        const auto span = arrivals.back() - arrivals.front();
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(span).count(),
                  (long long)(arrivals.size() - 1) * 30);
    }

    engine.mpStop();
    engine.mpStop(); // stopping twice returns at once
    // The engine is stopped before restoring, so nothing is still grabbing the area being removed.
    EXPECT_TRUE(controller.RestoreDisplaySetting());
    EXPECT_EQ(screen(), std::make_pair(1920, 1080));
}

// The frame is opened at the engine's own size, so it is not scaled. The pixel 8 px right and
// below the pointer must be cursor-coloured, while one 20 px to the right must not be.
TEST_F(ExtendedDisplayTest, MainDisplayAtItsOwnSizeIsDeliveredUnscaledWithTheCursor)
{
    XTitledWindow main(server.name(), "main", 0, 0, 1920, 1080, kMainColour);
    ASSERT_TRUE(main.ok());
    main.setSolidCursor(kCursorColour);
    auto input = PlatformInput::open(server.name());
    ASSERT_TRUE(input);
    input->movePointer(1000, 500);
    EDSCaptureEngine engine;
    int w = 0, h = 0;
    engine.mpGetWindowSize(w, h);
    ASSERT_EQ(w, 1920);
    CaptureRecorder recorder;
    engine.mpOpen(&CaptureRecorder::callback, &recorder, w, h, nullptr);
    engine.mpStart();
    engine.mpStart(); // a second start joins the running capture
    ASSERT_TRUE(recorder.waitFrames(3));
    // The frame count is taken after the first close; the second close must not let any more
    // frames arrive.
    engine.mpClose();
    const CaptureRecorder::Frame frame = recorder.last();
    EXPECT_EQ(frame.width, 1920);
    EXPECT_EQ(frame.height, 1080);
    EXPECT_EQ(recorder.rgbAt(1900, 1000), kMainColour);
    EXPECT_EQ(recorder.rgbAt(1000 + 8, 500 + 8), kCursorColour); // hot spot top left
    EXPECT_EQ(recorder.rgbAt(1000 + 20, 500 + 8), kMainColour);
    const int frames = recorder.frames();
    engine.mpClose();
    EXPECT_EQ(recorder.frames(), frames); // nothing after close
}

TEST_F(ExtendedDisplayTest, GrabsPastTheDisplayAreBlackAndOneDisplayIsAlwaysTheMain)
{
    XTitledWindow main(server.name(), "main", 0, 0, 1920, 1080, kMainColour);
    ASSERT_TRUE(main.ok());
    // Extend mode is on but no extended display was activated, so the primary geometry is the main
    // output.
    EDSDesktop::mfSetExtendDisplay(true); // no extended display exists: the main one is grabbed
    EXPECT_EQ(EDSDesktop::mfGetPrimaryScreenGeometry(), QRect(0, 0, 1920, 1080));
    EDSDesktop desktop;
    EDSScreenGrabberImage image;
    ASSERT_TRUE(desktop.mfGrabScreen(QRect(10, 10, 100, 50), false, &image));
    ASSERT_EQ(image.mfGetSize(), QSize(100, 50));
    // Row 20, column 30 of the grab, at 4 bytes a pixel. The bytes are blue, green, red, so p[2],
    // p[1] and p[0] recombine to 0xRRGGBB.
    const unsigned char* p = image.mfGetScanLine(20) + 30 * 4;
    EXPECT_EQ(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], kMainColour);

    // Reaching past the display's right edge gives a black picture of the asked size.
    ASSERT_TRUE(desktop.mfGrabScreen(QRect(1900, 0, 100, 50), false, &image));
    ASSERT_EQ(image.mfGetSize(), QSize(100, 50));
    bool black = true;
    for (unsigned i = 0; i < image.mfGetByteCount(); ++i)
        black = black && image.mfGetBuffer()[i] == 0;
    EXPECT_TRUE(black);
}
