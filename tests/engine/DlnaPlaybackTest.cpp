// Media-renderer playback as the engine drives it, over a renderer layer in
// the test: the window's state follows only what the renderer did, and the
// user's stop and the renderer's own stop may meet.
#include "EngineTestSupport.h"
#include "dlna/playback/RendererLayer.h"
#include "engine/ClientEngineBase.h"
#include "engine/DLNAClient.h"
#include "support/FakeRendererLayer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Used both as the address the fake renderer reports and as the target each bind opens.
const char kRenderer[] = "10.1.2.3";

class DlnaPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RendererLayer::Renderer renderer;
        renderer.key = "uuid:renderer-engine";
        renderer.address = kRenderer;
        renderer.friendlyName = "Fake renderer";
        renderer.supportsVolume = true;
        renderer.hasMaxVolume = true;
        RendererLayer::Connection connection;
        connection.transportState = 5;
        connection.transportStatus = "OK";
        connection.volume = 40;
        // Each call of the factory makes a fresh FakeRendererLayer from the captured values,
        // counts it, and points fake at the newest one.
        SetRendererLayerFactory([this, renderer, connection] {
            ++layersMade;
            auto layer = std::make_unique<FakeRendererLayer>(renderer, connection);
            fake = layer.get();
            return layer;
        });
    }
    // Clearing the factory keeps later tests from calling a lambda that holds this fixture's
    // pointer.
    void TearDown() override { SetRendererLayerFactory(nullptr); }

    // Binds the engine's controller as a first setDlnaVideo would.
    void bind(ClientEngineBase& engine) { ASSERT_EQ(engine.dlnaClient()->ConnectOpen(kRenderer), 0); }

    // Both are atomic because the factory writes them on a thread the test does not choose, while
    // the test thread reads them.
    std::atomic<int> layersMade{0};
    std::atomic<FakeRendererLayer*> fake{nullptr};
};

ClientInfo::SharingType sharingOf(ClientEngineBase& engine)
{
    return engine.getClientInfo()->sharingType();
}
ClientInfo::StreamState stateOf(ClientEngineBase& engine)
{
    return engine.getClientInfo()->streamState();
}
} // namespace

TEST_F(DlnaPlaybackTest, AFileThatIsNotThereIsRefusedBeforeAnyRendererIsContacted)
{
    ClientEngineBase engine;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.mp4"));
    // A missing path, the same path as a file URL, and a folder; each must be refused with -1.
    for (const QString& file : {missing, QStringLiteral("file://") + missing, dir.path()}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(engine.setDlnaVideo(QString::fromLatin1(kRenderer), file), -1);
    }
    // No layer was made, which shows the file check runs before any renderer is looked up.
    EXPECT_EQ(layersMade, 0) << "no renderer search for a missing file";
    EXPECT_EQ(sharingOf(engine), ClientInfo::SHARE_NONE);
}

TEST_F(DlnaPlaybackTest, TheFileIsOfferedOnTheAddressInTheRenderersBlock)
{
    const QList<QHostAddress> locals{QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("::1")),
                                     QHostAddress(QStringLiteral("192.168.7.9")),
                                     QHostAddress(QStringLiteral("10.0.5.3"))};
    struct Row
    {
        const char* renderer;
        const char* expected;
    };
    const Row rows[] = {
        {"10.0.5.20", "10.0.5.3"}, {"10.0.5.255", "10.0.5.3"}, {"10.0.5.0", "10.0.5.3"},
        {"10.0.6.1", ""},          {"127.0.0.5", ""},          {"not an address", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ClientEngineBase::chooseDlnaLocalAddress(QString::fromLatin1(row.renderer), locals).toStdString(),
                  row.expected)
            << row.renderer;
}

TEST_F(DlnaPlaybackTest, TheStateFollowsOnlyWhatTheRendererDid)
{
    ClientEngineBase engine;
    bind(engine);
    ASSERT_NE(fake.load(), nullptr);

    // A refused play changes nothing.
    FakeRendererLayer::Script refuse;
    // With the scripted play answer 701, setDlnaPlayingState returns below zero and leaves
    // sharing, state and the progress thread untouched.
    refuse.play = 701;
    fake.load()->SetScript(refuse);
    EXPECT_LT(engine.setDlnaPlayingState(ClientInfo::STREAM_START), 0);
    EXPECT_EQ(sharingOf(engine), ClientInfo::SHARE_NONE);
    EXPECT_EQ(stateOf(engine), ClientInfo::STREAM_STOP);
    EXPECT_FALSE(engine.hasProgressThread());

    FakeRendererLayer::Script playing;
    playing.relativeSeconds = 7;
    fake.load()->SetScript(playing);
    // Only a play the renderer accepted switches sharing to VIDEO_STREAM and starts the progress
    // thread.
    EXPECT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_START), 0);
    EXPECT_EQ(sharingOf(engine), ClientInfo::VIDEO_STREAM);
    EXPECT_EQ(stateOf(engine), ClientInfo::STREAM_START);
    EXPECT_TRUE(engine.hasProgressThread());
    // Starting again while playing still returns 0.
    EXPECT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_START), 0) << "already playing";
    EXPECT_TRUE(eventually([&] { return engine.getClientInfo()->videoProgress() == 7; }, 10000))
        << "the progress thread copies the renderer's position";

    // Pause ends the progress thread but keeps the sharing type, so a later start resumes the same
    // video.
    EXPECT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_PAUSE), 0);
    EXPECT_EQ(stateOf(engine), ClientInfo::STREAM_PAUSE);
    EXPECT_EQ(sharingOf(engine), ClientInfo::VIDEO_STREAM);
    EXPECT_FALSE(engine.hasProgressThread());
    EXPECT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_START), 0);
    EXPECT_EQ(stateOf(engine), ClientInfo::STREAM_START);
    EXPECT_TRUE(engine.hasProgressThread());

    // Stop clears sharing, sets the progress back to 0, ends the progress thread, and sends Stop
    // as the last call to the renderer.
    EXPECT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_STOP), 0);
    EXPECT_EQ(stateOf(engine), ClientInfo::STREAM_STOP);
    EXPECT_EQ(sharingOf(engine), ClientInfo::SHARE_NONE);
    EXPECT_EQ(engine.getClientInfo()->videoProgress(), 0);
    EXPECT_FALSE(engine.hasProgressThread());
    EXPECT_EQ(fake.load()->Calls().back(), "Stop");
}

TEST_F(DlnaPlaybackTest, TheRenderersOwnStopAndTheUsersStopMeetSafely)
{
    ClientEngineBase engine;
    bind(engine);
    FakeRendererLayer::Script playing;
    playing.relativeSeconds = 1;
    fake.load()->SetScript(playing);

    // The renderer stops by itself (once its stop detection has seen it play).
    auto playThenWatch = [&] {
        ASSERT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_START), 0);
        ASSERT_TRUE(engine.hasProgressThread());
        const int reads = fake.load()->ConnectionReads();
        ASSERT_TRUE(fake.load()->WaitConnectionReads(reads + 2, 20));
    };
    playThenWatch();
    // The transport state changes with no call from the user, so only the engine's own watching
    // can notice it.
    fake.load()->SetTransportState(1);
    EXPECT_TRUE(eventually(
        [&] {
            return stateOf(engine) == ClientInfo::STREAM_STOP && sharingOf(engine) == ClientInfo::SHARE_NONE &&
                !engine.hasProgressThread();
        },
        20000))
        << "the renderer's stop reaches the engine";

    // Again, while the user presses stop from two places at the same moment.
    bind(engine);
    playThenWatch();
    fake.load()->SetTransportState(1);
    // Two user stops on two threads race the renderer's own stop, so three stop paths meet at
    // once.
    std::thread other([&] { engine.setDlnaPlayingState(ClientInfo::STREAM_STOP); });
    engine.setDlnaPlayingState(ClientInfo::STREAM_STOP);
    other.join();
    EXPECT_TRUE(eventually(
        [&] { return stateOf(engine) == ClientInfo::STREAM_STOP && sharingOf(engine) == ClientInfo::SHARE_NONE; },
        20000));
    // After the join, none of the three stops has left a progress thread behind.
    EXPECT_FALSE(engine.hasProgressThread());
    EXPECT_EQ(engine.getClientInfo()->videoProgress(), 0);
}

// A seek back to a point the renderer cannot land on exactly (a key frame
// before it): the window's progress follows where the renderer is, not the
// old counter.
TEST_F(DlnaPlaybackTest, AfterASeekTheWindowShowsWhereTheRendererLanded)
{
    ClientEngineBase engine;
    bind(engine);
    ASSERT_NE(fake.load(), nullptr);
    engine.dlnaClient()->SetMediaInfoParas(100, 1000, 0);
    FakeRendererLayer::Script script;
    script.relativeSeconds = 50;
    fake.load()->SetScript(script);
    ASSERT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_START), 0);
    // The progress first climbs to the renderer's 50 seconds.
    ASSERT_TRUE(eventually([&] { return engine.getClientInfo()->videoProgress() >= 50; }, 30000));
    // The renderer now reports 12 seconds, short of the 30 asked for by the seek.
    script.relativeSeconds = 12;
    fake.load()->SetScript(script);
    ASSERT_EQ(engine.seekDlnaVideo(30), 0);
    // A value below 25 shows the window took the renderer's 12, not the old 50 or the requested
    // 30.
    EXPECT_TRUE(eventually([&] { return engine.getClientInfo()->videoProgress() < 25; }, 30000))
        << engine.getClientInfo()->videoProgress();
    EXPECT_EQ(engine.setDlnaPlayingState(ClientInfo::STREAM_STOP), 0);
}
