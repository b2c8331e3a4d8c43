#include "FirstGenerationTestSupport.h"
#include "SdkTestSupport.h"
#include "sdk/Reflexon2ClientAll.h"
#include "sdk/SendScreenStreamAll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace Reflexon2;

namespace
{
constexpr uint16_t kImagePort = 5150;

// A send-stream facade whose owner closes and destroys it from the first
// loss report, as a client torn down from its own callback does.
class DestroyedOnLoss : public SendScreenStreamAll
{
public:
    DestroyedOnLoss(std::atomic<int>& videoReports, std::atomic<int>& audioReports, std::atomic<bool>& destroyed)
        : m_videoReports(videoReports), m_audioReports(audioReports), m_destroyed(destroyed)
    {
    }
    ~DestroyedOnLoss() override
    {
        ReleaseInnerStream();
        m_destroyed = true;
    }
    // The test's probes before it closes a connection end before the loss
    // thread destroys the stream: the order runs through the socket, out of
    // the thread checker's sight, so the probes and the destruction share
    // this lock to show it.
    template <typename F>
    bool Probe(F f)
    {
        std::lock_guard<std::mutex> lock(m_probeLock);
        return f();
    }
    void OnVideoDisconnect() override
    {
        ++m_videoReports;
        destroy();
    }
    void OnAudioDisconnect() override
    {
        ++m_audioReports;
        destroy();
    }

private:
    void destroy()
    {
        if (m_claimed.exchange(true))
            return;
        {
            std::lock_guard<std::mutex> lock(m_probeLock);
        }
        CloseStream();
        delete this;
    }

    std::atomic<int>& m_videoReports;
    std::atomic<int>& m_audioReports;
    std::atomic<bool>& m_destroyed;
    std::atomic<bool> m_claimed{false};
    std::mutex m_probeLock;
};

struct LossCase
{
    const char* name;
    bool closeImage;
    bool closeAudio;
};
} // namespace

// The receiver drops the image connection, the sound connection or both of a
// running play: the loss is reported once per connection, and the owner may
// destroy the stream from the report (the connection's thread then leaves
// without touching it).
TEST(FirstGenerationLoss, TheOwnerMayDestroyTheStreamFromItsLossReport)
{
    const LossCase cases[] = {{"image", true, false}, {"sound", false, true}, {"both", true, true}};
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            FakeLegacyReceiver fake("127.0.0.1");
            fake.SetAnnouncement(302, 0x00, "FakeRx", kImagePort);
            fake.SetCapability(0xFF, 0x10, 0x01, 1920, 1080);
            fake.SetAnswer(0x8C, std::string(1, '\x80'));
            ASSERT_TRUE(fake.StartCommand({3268}) && fake.StartImage(kImagePort) && fake.StartAudio(1688));
            Reflexon2ClientAll client;
            ASSERT_EQ(client.Connect("127.0.0.1", 0, PROTOCOL_LEGACY, 10), 0) << client.GetErrorMessage();
            ASSERT_EQ(client.Login("presenter", "1234"), 0) << client.GetErrorMessage();

            std::atomic<int> videoReports{0};
            std::atomic<int> audioReports{0};
            std::atomic<bool> destroyed{false};
            auto* stream = new DestroyedOnLoss(videoReports, audioReports, destroyed);
            ASSERT_EQ(client.OpenStream(stream, 0, true, true), 0) << client.GetErrorMessage();
            ScreenParamType param;
            param.bAudio = true;
            param.bVideo = true;
            param.VideoParam = VideoParamType(1280, 720, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
            param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
            ASSERT_EQ(stream->Start(&param, LAYOUT_FULL_SCREEN), 0) << stream->GetErrorMessage();
            ASSERT_TRUE(param.bAudio);
            ASSERT_TRUE(eventually([&] {
                return stream->Probe([&] { return stream->IsVideoConnected() && stream->IsAudioConnected(); });
            }));

            if (c.closeImage)
                fake.CloseImage();
            if (c.closeAudio)
                fake.CloseAudio();
            ASSERT_TRUE(eventually([&] { return destroyed.load(); }, 5000)) << "no loss report";
            // With both closed, the second close may come before the stream
            // is gone, or be ended with it unreported.
            EXPECT_LE(videoReports.load(), c.closeImage ? 1 : 0);
            EXPECT_LE(audioReports.load(), c.closeAudio ? 1 : 0);
            EXPECT_GE(videoReports + audioReports, 1);
            if (c.closeImage != c.closeAudio) {
                EXPECT_EQ(videoReports + audioReports, 1);
            }
            client.Disconnect();
        });
    }
}
