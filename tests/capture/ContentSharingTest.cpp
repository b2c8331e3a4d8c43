// Document sharing on an X server of the test's own: the opener shows a
// titled window as the document's application would, and the capture
// follows that window until it closes.
#include "capture/ContentSharingX11.h"
#include "platform/PlatformWindows.h"
#include "platform/PrivateXServer.h"
#include "xscreen/XScreenLayout.h"
#include "xscreen/XTitledWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <unistd.h>

namespace
{
// The callback has no user pointer: frames land here.
struct Frames
{
    std::mutex lock;
    int count = 0;
    int width = 0, height = 0;
    uint32_t centre = 0;
} g_frames;

unsigned long recordFrame(ContentSharing::FRAME_CONTAINER* frame)
{
    std::lock_guard<std::mutex> lock(g_frames.lock);
    ++g_frames.count;
    g_frames.width = frame->width;
    g_frames.height = frame->height;
    const unsigned char* p = frame->data + (size_t(frame->height / 2) * frame->width + frame->width / 2) * 4;
    g_frames.centre = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    EXPECT_EQ(frame->size, int64_t(frame->width) * frame->height * 4);
    EXPECT_EQ(frame->flag, 0);
    EXPECT_EQ(frame->timestamp, 0);
    return 0;
}

// Runs the event loop until the condition holds, at most the time-out.
bool processUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool frameIs(int width, int height, uint32_t colour)
{
    std::lock_guard<std::mutex> lock(g_frames.lock);
    return g_frames.width == width && g_frames.height == height && g_frames.centre == colour;
}

class ContentSharingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << "the private Xvfb did not start";
        std::lock_guard<std::mutex> lock(g_frames.lock);
        g_frames.count = g_frames.width = g_frames.height = 0;
        g_frames.centre = 0;
    }

    PrivateXServer server{1280, 720};
};
} // namespace

TEST(ContentSharingNames, DocumentNameIsTheFileNameUpToItsFirstDot)
{
    EXPECT_EQ(ContentSharingX11::documentName("/home/u/Budget.2019.numbers"), "Budget");
    EXPECT_EQ(ContentSharingX11::documentName("/home/u/.hidden.txt"), "hidden");
    EXPECT_EQ(ContentSharingX11::documentName("Notes"), "Notes");
    EXPECT_EQ(ContentSharingX11::documentName("/home/u/"), "");
}

TEST_F(ContentSharingTest, FollowsTheDocumentsWindowUntilItCloses)
{
    std::unique_ptr<XTitledWindow> window;
    QString opened;
    ContentSharingX11 sharing(server.name(), [&](const QString& path) {
        opened = path;
        window = std::make_unique<XTitledWindow>(server.name(), "Budget.2019 - Sheets", 100, 100, 300, 200, 0xd03030);
        return true;
    });
    sharing.setDelays(10, 10);
    bool closed = false;
    QObject::connect(&sharing, &ContentSharing::sgContentClosed, [&] { closed = true; });

    XTitledWindow other(server.name(), "budget (another)", 500, 100, 100, 100, 0x000000);
    sharing.openFile("docs/Budget.2019.numbers");
    EXPECT_TRUE(opened.startsWith('/')) << opened.toStdString(); // an absolute path, never an option
    EXPECT_TRUE(opened.endsWith("/docs/Budget.2019.numbers"));
    ASSERT_TRUE(window && window->ok());
    // The listener sees the application come up and looks the window up.
    ASSERT_TRUE(processUntil([&] { return sharing.getWindowSize() == QSize(300, 200); }));
    EXPECT_EQ(sharing.getWindowNumber(), unsigned(window->id()));

    sharing.startCapture(&recordFrame);
    EXPECT_TRUE(processUntil([] { return frameIs(300, 200, 0xd03030); }));
    window->move(600, 300);
    window->resize(400, 250);
    window->fill(0x3030d0);
    EXPECT_TRUE(processUntil([] { return frameIs(400, 250, 0x3030d0); }));

    window->close();
    EXPECT_TRUE(processUntil([&] { return closed; })) << "closing the window did not end the sharing";
    sharing.stopCapture();
    const int frames = g_frames.count;
    QCoreApplication::processEvents();
    EXPECT_EQ(g_frames.count, frames);
}

TEST_F(ContentSharingTest, WithoutAWindowNothingIsCapturedAndTheSharingEnds)
{
    ContentSharingX11 sharing(server.name(), [](const QString&) { return false; });
    sharing.setDelays(5, 5);
    bool closed = false;
    QObject::connect(&sharing, &ContentSharing::sgContentClosed, [&] { closed = true; });
    sharing.openFile("/nowhere/Report.pdf");
    EXPECT_EQ(sharing.getWindowNumber(), 0u);
    EXPECT_EQ(sharing.getWindowSize(), QSize(-1, -1));
    sharing.startCapture(&recordFrame);
    EXPECT_TRUE(processUntil([&] { return closed; }));
    sharing.stopCapture();
    EXPECT_EQ(g_frames.count, 0);
}

TEST_F(ContentSharingTest, WindowListComesFromTheWindowManagerWhenThereIsOne)
{
    XTitledWindow listed(server.name(), "Slides - Viewer", 0, 0, 50, 50, 0x00ff00);
    XTitledWindow unlisted(server.name(), "Slides - Draft", 0, 0, 50, 50, 0x00ff00);
    auto windows = PlatformWindows::open(server.name());
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->windows().size(), 2u);
    ASSERT_TRUE(xscreen::setClientList(server.name(), {listed.id()}));
    const auto list = windows->windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, uint32_t(listed.id()));
    EXPECT_EQ(list[0].title, "Slides - Viewer");
    EXPECT_EQ(list[0].pid, int(getpid()));
}
