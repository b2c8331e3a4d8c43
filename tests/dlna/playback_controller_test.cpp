#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/iDLNA.h"
#include "support/Eventually.h"
#include "support/FakeRendererLayer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

const char kAddress[] = "10.1.2.3";

// Records the hooks; a test may ask the hook to destroy the controller.
class RecordingDLNA : public iDLNA
{
public:
    void OnStop(int reason) override { Note(reason); }
    void OnDisconnect(int reason) override { Note(reason); }

    // The first hook reason within the time, or 0.
    int WaitHook(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_reason != 0; });
        return m_reason;
    }

    // Runs after the reason is noted; it may destroy this object.
    std::function<void(int)> onHook;

private:
    void Note(int reason)
    {
        std::function<void(int)> then;
        {
            // Notified under the lock: the waiter may destroy this object
            // as soon as it wakes.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_reason == 0)
                m_reason = reason;
            then = onHook;
            m_cond.notify_all();
        }
        if (then)
            then(reason);
    }

    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_reason = 0;
};

class DlnaController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        renderer.key = "uuid:renderer-1";
        renderer.address = kAddress;
        renderer.friendlyName = "Fake renderer";
        renderer.supportsVolume = true;
        renderer.supportsMute = true;
        renderer.hasMaxVolume = true;
        renderer.maxVolume = 100;
        connection.transportState = 5;
        connection.transportStatus = "OK";
        connection.volume = 40;
        connection.mute = 0;
        SetRendererLayerFactory([this] {
            auto layer = std::make_unique<FakeRendererLayer>(renderer, connection);
            fake = layer.get();
            return layer;
        });
    }
    void TearDown() override { SetRendererLayerFactory(nullptr); }

    std::unique_ptr<RecordingDLNA> Bind()
    {
        auto dlna = std::make_unique<RecordingDLNA>();
        dlna->DMRDiscover(nullptr);
        EXPECT_EQ(dlna->ConnectOpen(kAddress), 0);
        return dlna;
    }

    RendererLayer::Renderer renderer;
    RendererLayer::Connection connection;
    FakeRendererLayer* fake = nullptr;
};

TEST_F(DlnaController, UnboundOperationsAreRefused)
{
    RecordingDLNA dlna;
    EXPECT_EQ(dlna.Play(), DLNA_ERR_NO_DEVICE);
    EXPECT_EQ(dlna.Stop(), DLNA_ERR_NO_DEVICE);
    EXPECT_EQ(dlna.SetVolLevel(10), DLNA_ERR_NO_DEVICE);
    EXPECT_EQ(dlna.GetMediaProgress(), 0);
    EXPECT_EQ(dlna.GetMuteState(), 0);
    EXPECT_EQ(dlna.MediaSourceByLocalFile(L"/nonexistent.mp4", "10.1.2.1", 1041, 0), DLNA_ERR_NO_DEVICE);
    // Nothing listed at another address.
    dlna.DMRDiscover(nullptr);
    EXPECT_EQ(dlna.SetMediaRenderer("10.1.2.4"), -1);
}

TEST_F(DlnaController, BindsAndReadsTheRenderer)
{
    auto dlna = Bind();
    EXPECT_TRUE(dlna->GetConnectionState());
    EXPECT_EQ(dlna->GetBoundAddress(), kAddress);
    EXPECT_EQ(dlna->GetVolLevel(), 40);
    EXPECT_EQ(dlna->GetMaxVolLevel(), 100);
    EXPECT_EQ(dlna->GetMinVolLevel(), 0);
    EXPECT_EQ(dlna->GetMuteState(), 1);
    // Nothing played yet: Stop sends nothing, PauseResume is not possible.
    EXPECT_EQ(dlna->Stop(), 0);
    EXPECT_EQ(dlna->PauseResume(), DLNA_ERR_ACTION_FAILED);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(DlnaController, PlayAnswersBecomeCodes)
{
    auto dlna = Bind();
    struct Row
    {
        int answer;
        int result;
    };
    const Row rows[] = {{701, DLNA_ERR_ACTION_FAILED}, {501, DLNA_ERR_VIDEO_CODEC}, {0, 0}};
    for (const Row& row : rows) {
        FakeRendererLayer::Script script;
        script.play = row.answer;
        fake->SetScript(script);
        EXPECT_EQ(dlna->Play(), row.result) << row.answer;
    }
    // Played now: Stop goes out and passes the renderer's code through.
    FakeRendererLayer::Script script;
    script.stop = 701;
    fake->SetScript(script);
    EXPECT_EQ(dlna->Stop(), 701);
    fake->SetScript(FakeRendererLayer::Script());
    EXPECT_EQ(dlna->PauseResume(), 0);
    EXPECT_EQ(dlna->PauseResume(), 0);
    std::vector<std::string> calls = fake->Calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[3], "Stop");
    EXPECT_EQ(calls[4], "Pause");
    EXPECT_EQ(calls[5], "Play");
}

TEST_F(DlnaController, VolumeAndMute)
{
    auto dlna = Bind();
    EXPECT_EQ(dlna->SetVolLevel(30), 0);
    EXPECT_EQ(dlna->GetVolLevel(), 30);
    EXPECT_EQ(dlna->SetMuteState(), 0);
    EXPECT_EQ(dlna->GetMuteState(), 0);
    EXPECT_EQ(dlna->SetMuteState(), 0);
    EXPECT_EQ(dlna->GetMuteState(), 1);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"SetVolume master 30", "SetMute master 1", "SetMute master 0"}));
}

TEST_F(DlnaController, RendererWithoutVolumeOrMute)
{
    renderer.supportsVolume = false;
    renderer.supportsMute = false;
    auto dlna = Bind();
    EXPECT_EQ(dlna->SetVolLevel(30), DLNA_ERR_UNSUPPORTED_ACTION);
    EXPECT_EQ(dlna->GetVolLevel(), DLNA_ERR_UNSUPPORTED_ACTION);
    EXPECT_EQ(dlna->SetMuteState(), DLNA_ERR_UNSUPPORTED_ACTION);
    EXPECT_EQ(dlna->GetMuteState(), 1);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(DlnaController, SeekSlotAndFailedSeek)
{
    auto dlna = Bind();
    // A refused Seek puts the target back to where playback was.
    FakeRendererLayer::Script failing;
    failing.seek = 711;
    fake->SetScript(failing);
    EXPECT_EQ(dlna->SeekMediaFile(60), 711);
    EXPECT_EQ(dlna->GetMediaProgress(), 0);

    FakeRendererLayer::Script silent;
    silent.answerSeek = false;
    fake->SetScript(silent);
    int first = 0;
    std::thread seeker([&] { first = dlna->SeekMediaFile(40); });
    while (!dlna->IsActionPending())
        std::this_thread::yield();
    // While the first waits, progress reads its target and a second is refused.
    EXPECT_EQ(dlna->GetMediaProgress(), 40);
    EXPECT_EQ(dlna->SeekMediaFile(50), DLNA_ERR_BUSY);
    seeker.join();
    EXPECT_EQ(first, DLNA_ERR_ACTION_TIMEOUT);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"Seek 60", "Seek 40"}));
}

TEST_F(DlnaController, EndOfMediumStopsWithMinusOne)
{
    auto dlna = Bind();
    dlna->SetMediaInfoParas(3, 1000, 0);
    ASSERT_EQ(dlna->Play(), 0);
    EXPECT_EQ(dlna->WaitHook(20), -1);
    // The close thread unbinds before calling the hook.
    EXPECT_FALSE(dlna->GetConnectionState());
    EXPECT_EQ(dlna->GetMediaProgress(), 0);
}

TEST_F(DlnaController, RendererStopStopsWithMinusThreeAndTheHookMayDestroy)
{
    auto owned = Bind();
    RecordingDLNA* dlna = owned.get();
    // The renderer reports a running time, so a slow run never reads as a takeover.
    FakeRendererLayer::Script script;
    script.relativeSeconds = 1;
    fake->SetScript(script);
    dlna->SetMediaInfoParas(100, 1000, 0);
    std::mutex lock;
    std::condition_variable gone;
    int hookReason = 0;
    // Set before anything can call the hook.
    dlna->onHook = [&](int reason) {
        owned.reset();
        std::lock_guard<std::mutex> guard(lock);
        hookReason = reason;
        gone.notify_all();
    };
    ASSERT_EQ(dlna->Play(), 0);
    // A stop counts only after the stop detection has seen the renderer play:
    // under load its first pass may come after the renderer already stopped.
    const int readsAfterPlay = fake->ConnectionReads();
    ASSERT_TRUE(fake->WaitConnectionReads(readsAfterPlay + 2, 20));
    fake->SetTransportState(1);
    std::unique_lock<std::mutex> wait(lock);
    EXPECT_TRUE(gone.wait_for(wait, std::chrono::seconds(20), [&] { return hookReason != 0; }));
    EXPECT_EQ(hookReason, -3);
}

// The renderer stops in the pass in which the counter reaches the duration
// (the pass before has already counted towards the end): the end is
// declared in that pass or the next, not ten passes later.
TEST_F(DlnaController, RendererStoppingAsTheCounterEndsStopsAtOnce)
{
    auto dlna = Bind();
    FakeRendererLayer::Script script;
    script.relativeSeconds = 1;
    fake->SetScript(script);
    dlna->SetMediaInfoParas(4, 1000, 0);
    ASSERT_EQ(dlna->Play(), 0);
    std::atomic<int> stoppedAt{-1};
    RecordingDLNA* controller = dlna.get();
    fake->SetTransportStateSource([&] {
        if (stoppedAt < 0 && controller->GetMediaProgress() == 4)
            stoppedAt = fake->ConnectionReads();
        return stoppedAt < 0 ? 0 : 1;
    });
    EXPECT_EQ(dlna->WaitHook(60), -1);
    fake->SetTransportStateSource(nullptr);
    ASSERT_GE(stoppedAt, 0) << "the renderer never stopped";
    // The stop detection reads the renderer once a pass.
    EXPECT_LE(fake->ConnectionReads() - stoppedAt, 2);
}

// After a seek the counter takes the renderer's position, also when the
// renderer landed behind it (here on a key frame before the target).
TEST_F(DlnaController, AfterASeekTheRenderersPositionIsTaken)
{
    auto dlna = Bind();
    FakeRendererLayer::Script script;
    script.relativeSeconds = 50;
    fake->SetScript(script);
    dlna->SetMediaInfoParas(100, 1000, 0);
    ASSERT_EQ(dlna->Play(), 0);
    ASSERT_TRUE(Eventually([&] { return dlna->GetMediaProgress() >= 50; }, 30));
    script.relativeSeconds = 12;
    fake->SetScript(script);
    ASSERT_EQ(dlna->SeekMediaFile(30), 0);
    EXPECT_TRUE(Eventually([&] { return dlna->GetMediaProgress() < 25; }, 30)) << dlna->GetMediaProgress();
}

} // namespace
