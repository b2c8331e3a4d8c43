// Playback of a local file on a real renderer program in a network namespace
// of its own; the sender side runs in a second namespace joined by a veth
// pair, so neither discovery nor the media fetch leaves the pair.
#include "MediaFixtures.h"
#include "dlna/control/RendererLayerCP.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/LocalMediaServer.h"
#include "dlna/playback/iDLNA.h"
#include "support/Eventually.h"
#include "support/NamespacePair.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <signal.h>
#include <unistd.h>

namespace
{

// Plays media from a local file through iDLNA on a real gmediarender process that is spawned in
// namespace B, while the controller runs in A. SetUp skips the tests when the renderer program or
// the namespaces are missing, installs RendererLayerCP as the layer factory, and starts the
// renderer with a per-process UUID and log. Each test binds a HookedDLNA and serves a file made by
// MakeMedia from A's address on port 1041. It then plays the file and checks the reason passed to
// the stop or disconnect hook: -3 after Stop, -1 at end of file, -2 when the renderer is frozen.
// The shared LocalMediaServer is shut down after each run.
class HookedDLNA : public iDLNA
{
public:
    void OnStop(int reason) override { Note(reason); }
    void OnDisconnect(int reason) override { Note(reason); }

    // Returns the first recorded reason, or 0 if none arrives before the timeout.
    int WaitHook(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_reason != 0; });
        return m_reason;
    }

private:
    // Only the first nonzero reason is kept, so a disconnect that follows a stop cannot overwrite
    // it. Waiters are woken in either case.
    void Note(int reason)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_reason == 0)
            m_reason = reason;
        m_cond.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_reason = 0;
};

class DlnaRendererNamespace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test is skipped, not failed, where gmediarender is not installed.
        if (std::system("command -v gmediarender >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "gmediarender is not installed (scripts/setup-deps installs it)";
        if (!pair.ok())
            GTEST_SKIP() << "network namespaces cannot be made here";
        // The factory is set before any HookedDLNA is built in the test body.
        SetRendererLayerFactory([] { return std::unique_ptr<RendererLayer>(new RendererLayerCP()); });
        // The last UUID group is 100000000000 plus the pid, so pid 4321 gives "100000004321". It
        // stays 12 digits for ordinary pids and differs for each test process.
        std::string uuid = "6a1e0b52-3c44-4d55-9e66-" + std::to_string(100000000000 + ::getpid());
        // The log is named by pid, and TearDown removes it only when the test passed, so a failing
        // run keeps it.
        log = "/tmp/veylis-playback-renderer-" + std::to_string(::getpid()) + ".log";
        renderer = pair.spawnInB({"gmediarender", "-I", pair.interfaceName('B'), "-f", "Playback Renderer", "-u", uuid,
                                  // A sink that keeps to the clock: the medium plays in real time.
                                  "--gstout-audiopipe", "fakesink sync=true", "--gstout-videopipe",
                                  "fakesink sync=true", "--logfile", "stdout"},
                                 log);
        ASSERT_GT(renderer, 0);
    }
    void TearDown() override
    {
        if (renderer > 0)
            NamespacePair::stop(renderer);
        if (!HasFailure())
            std::remove(log.c_str());
    }

    // Binds a controller to the renderer; discovery may need the second search.
    void Bind(HookedDLNA& dlna)
    {
        dlna.DMRDiscover(nullptr);
        int result = -1;
        // result starts at -1 so the loop runs at least once. Up to three connects cover a
        // renderer that only answers a later search.
        for (int i = 0; i < 3 && result != 0; ++i)
            result = dlna.ConnectOpen(pair.address('B').c_str());
        ASSERT_EQ(result, 0);
    }

    NamespacePair pair;
    pid_t renderer = 0;
    std::string log;
    TempDir dir;
};

TEST_F(DlnaRendererNamespace, PlaysControlsAndStops)
{
    // The 30-second tone fixes the duration that GetMediaDuration is expected to report.
    std::string wav = MakeMedia(dir, "tone.wav", "-f lavfi -i sine=d=30");
    ASSERT_FALSE(wav.empty());
    pair.runIn('A', [&] {
        HookedDLNA dlna;
        Bind(dlna);
        ASSERT_EQ(dlna.MediaSourceByLocalFile(Wide(wav).c_str(), pair.address('A').c_str(), 1041, 0), 0);
        EXPECT_EQ(dlna.GetMediaDuration(), 30);
        ASSERT_EQ(dlna.Play(), 0);
        EXPECT_TRUE(Eventually([&] { return dlna.GetMediaProgress() >= 3; }, 15));
        EXPECT_EQ(dlna.SetVolLevel(30), 0);
        EXPECT_EQ(dlna.GetVolLevel(), 30);
        EXPECT_EQ(dlna.SetMuteState(), 0);
        EXPECT_EQ(dlna.GetMuteState(), 0);
        EXPECT_EQ(dlna.SetMuteState(), 0);
        EXPECT_EQ(dlna.PauseResume(), 0);
        EXPECT_EQ(dlna.PauseResume(), 0);
        // Seeking to 10 s must move the reported progress to at least 10 within 10 seconds.
        EXPECT_EQ(dlna.SeekMediaFile(10), 0);
        EXPECT_TRUE(Eventually([&] { return dlna.GetMediaProgress() >= 10; }, 10));
        EXPECT_EQ(dlna.Stop(), 0);
        // -3 is the reason the hook receives after an explicit Stop.
        EXPECT_EQ(dlna.WaitHook(20), -3);
        EXPECT_FALSE(dlna.GetConnectionState());
    });
    // LocalMediaServer is a process-wide instance, so it is shut down for the next test.
    LocalMediaServer::Instance().Shutdown();
}

TEST_F(DlnaRendererNamespace, PlaysAnMp4)
{
    std::string mp4 =
        MakeMedia(dir, "clip.mp4",
                  "-f lavfi -i testsrc=d=20:s=320x240 -f lavfi -i sine=d=20 -c:v libx264 -preset ultrafast "
                  "-c:a aac -shortest");
    ASSERT_FALSE(mp4.empty());
    pair.runIn('A', [&] {
        HookedDLNA dlna;
        Bind(dlna);
        ASSERT_EQ(dlna.MediaSourceByLocalFile(Wide(mp4).c_str(), pair.address('A').c_str(), 1041, 0), 0);
        EXPECT_EQ(dlna.GetMediaDuration(), 20);
        ASSERT_EQ(dlna.Play(), 0);
        EXPECT_TRUE(Eventually([&] { return dlna.GetMediaProgress() >= 3; }, 15));
        EXPECT_EQ(dlna.Stop(), 0);
        EXPECT_EQ(dlna.WaitHook(20), -3);
    });
    LocalMediaServer::Instance().Shutdown();
}

TEST_F(DlnaRendererNamespace, EndOfFileStopsWithMinusOne)
{
    // A 4-second file ends well inside the 30-second wait, and the reason at end of file is -1.
    std::string wav = MakeMedia(dir, "short.wav", "-f lavfi -i sine=d=4");
    ASSERT_FALSE(wav.empty());
    pair.runIn('A', [&] {
        HookedDLNA dlna;
        Bind(dlna);
        ASSERT_EQ(dlna.MediaSourceByLocalFile(Wide(wav).c_str(), pair.address('A').c_str(), 1041, 0), 0);
        ASSERT_EQ(dlna.Play(), 0);
        EXPECT_EQ(dlna.WaitHook(30), -1);
    });
    LocalMediaServer::Instance().Shutdown();
}

TEST_F(DlnaRendererNamespace, SilentRendererIsLostWithMinusTwo)
{
    // At 120 seconds the file cannot end during the renderer's silence, which would give -1
    // instead.
    std::string wav = MakeMedia(dir, "long.wav", "-f lavfi -i sine=d=120");
    ASSERT_FALSE(wav.empty());
    pair.runIn('A', [&] {
        HookedDLNA dlna;
        Bind(dlna);
        ASSERT_EQ(dlna.MediaSourceByLocalFile(Wide(wav).c_str(), pair.address('A').c_str(), 1041, 0), 0);
        ASSERT_EQ(dlna.Play(), 0);
        // Past the second position poll, so the renderer has reported a time
        // other than 0 (a renderer stuck at 0 counts as taken over instead).
        ASSERT_TRUE(Eventually([&] { return dlna.GetMediaProgress() >= 9; }, 20));
        // The renderer stops answering: four unanswered polls, then a failed
        // SetVolume, and the renderer counts as lost.
        kill(renderer, SIGSTOP);
        EXPECT_EQ(dlna.WaitHook(120), -2);
        EXPECT_FALSE(dlna.GetConnectionState());
        // The process is resumed before TearDown stops it.
        kill(renderer, SIGCONT);
    });
    LocalMediaServer::Instance().Shutdown();
}

} // namespace
