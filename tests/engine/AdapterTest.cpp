/*
 * Exercises the Reflexon2ClientAPI adapter at three levels: pure size and rate calculations, the
 * refusals of an object that never connected, and full conversations with a NativeTestReceiver on
 * a local address whose received RPC methods the tests wait for and count. Timing changes go
 * through the process-wide NativeTimings singleton and are reset at the end of the test that makes
 * them. The last test raises the close report from a thread of its own to show that a listener may
 * disconnect from inside it.
 */
#include "EngineTestSupport.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "NativeTestReceiver.h"
#include "engine/Reflexon2ClientAPI.h"
#include "mirroring/NativeTimings.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace Reflexon2;

namespace
{
// Fixes the receiver's second argument to recording(), so each test names only an address.
struct NativeReceiver : NativeTestReceiver
{
    explicit NativeReceiver(const std::string& address) : NativeTestReceiver(address, recording()) { }
};
} // namespace

TEST(AdapterTest, ScaleSizeFitsTheBoundaryWithEvenSides)
{
    struct Case
    {
        QSize source, boundary, expected;
    };
    // Worked cases: 1920x1200 into 1280x720 scales by 0.6 to 1152x720; 1280x720 is not enlarged
    // into a bigger boundary; with no boundary (-1 or 0) odd sides drop to the even number below,
    // 1365x767 to 1364x766 and 1025 to 1024, while 1x1 stays 1x1.
    const Case cases[] = {
        {{1920, 1200}, {1280, 720}, {1152, 720}}, {{1365, 767}, {-1, -1}, {1364, 766}},
        {{1280, 720}, {1920, 1080}, {1280, 720}}, {{1, 1}, {0, 0}, {1, 1}},
        {{1025, 768}, {0, 0}, {1024, 768}},
    };
    Reflexon2ClientAPI api;
    for (const Case& c : cases)
        EXPECT_EQ(api.getScaleSize(c.source, c.boundary), c.expected) << c.source.width() << "x" << c.source.height();
}

TEST(AdapterTest, ThumbnailRegistrationBecomesARateOrAStop)
{
    struct Case
    {
        bool registered;
        unsigned interval;
        int requests, stops;
        int num, den;
    };
    // The expected pairs are the rate 1000/interval as num/den with each part capped at 255: 10000
    // gives 1/10, 500 gives 2/1, 1 gives 1000/1 capped to 255/1, and 4000000000 (above INT_MAX)
    // gives 1/255. An interval of 0 or an unregistered thumbnail emits only a stop.
    const Case cases[] = {
        {true, 10000, 1, 0, 1, 10},        {true, 500, 1, 0, 2, 1}, {true, 1, 1, 0, 255, 1},
        {true, 4000000000u, 1, 0, 1, 255}, {true, 0, 0, 1, 0, 0},   {false, 1000, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        Reflexon2ClientAPI api;
        int requests = 0, stops = 0;
        VideoParamType seen;
        QObject::connect(&api, &Reflexon2ClientAPI::sgOnSenderRequestThumbnail, [&](int id, VideoParamType p) {
            EXPECT_EQ(id, 0);
            seen = p;
            ++requests;
            return 0;
        });
        QObject::connect(&api, &Reflexon2ClientAPI::sgOnSenderStopThumbnail, [&](int id) {
            EXPECT_EQ(id, 0);
            ++stops;
        });
        api.OnThumbnailRegistered(c.registered, 320, 180, c.interval);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(stops, c.stops);
        if (c.requests) {
            EXPECT_EQ(seen.usWidth, 320);
            EXPECT_EQ(seen.usHeight, 180);
            EXPECT_EQ(seen.VideoCodec, VIDEO_CODEC_H264);
            EXPECT_EQ(seen.ucFpsNum, c.num);
            EXPECT_EQ(seen.ucFpsDen, c.den);
        }
    }
}

TEST(AdapterTest, WithoutLoginOrStreamEveryOperationRefuses)
{
    Reflexon2ClientAPI api;
    VideoFrame video;
    AudioFrame audio;
    EXPECT_FALSE(api.isLoggedIn());
    EXPECT_EQ(api.OpenSendStream(0, true, true), -1);
    EXPECT_EQ(api.StartSend(0, 1280, 720, LAYOUT_AUTO, VIDEO_CODEC_H264), -1);
    EXPECT_EQ(api.Pause(0), -1);
    EXPECT_EQ(api.Resume(0), -1);
    EXPECT_EQ(api.StopSend(0), -1);
    EXPECT_EQ(api.SendVideo(0, &video, 3, 10), -1);
    EXPECT_EQ(api.SendAudio(0, &audio), -1);
    EXPECT_EQ(api.SendThumbnail(0, &video), -1);
    EXPECT_EQ(api.GetSendVideoQueueUsed(0), -1);
    EXPECT_FALSE(api.WaitSendVideoQueue(0, 3, 10));
    // Queries for a stream id that was never opened answer fixed values (status 200, muted) rather
    // than an error.
    EXPECT_EQ(api.getSendStreamStatus(7), 200);
    EXPECT_EQ(api.getRecvStreamStatus(7), 200);
    EXPECT_TRUE(api.isMuteByReceiver(7));
    EXPECT_EQ(api.getSendStream(7), nullptr);
    EXPECT_EQ(api.CloseSendStream(7), -1);
    // With no stream the preferred size only drops odd sides to even.
    EXPECT_EQ(api.calcPreferredSizeByStream(0, QSize(1921, 1080)), QSize(1920, 1080));
    std::string reply = "untouched";
    // Without a connection ForwardMessage returns 0 and never writes the reply string.
    EXPECT_EQ(api.ForwardMessage(1, 3, "abc", reply), 0);
    EXPECT_EQ(api.ForwardMessage(1, 3, "abc"), 0);
    EXPECT_EQ(reply, "untouched");
}

TEST(AdapterTest, StreamLifecycleOnANativeReceiver)
{
    // The setting is process-wide, so it is restored by Reset at the end of the test.
    NativeTimings::Get().keepAliveMs = 100;
    const std::string address = engineAddress(10);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    Reflexon2ClientAPI api;
    ASSERT_EQ(api.Connect(address.c_str(), 0, 10), 0) << api.GetErrorMessage();
    ASSERT_EQ(api.Login("presenter", "1234"), 0) << api.GetErrorMessage();
    ASSERT_TRUE(api.isLoggedIn());
    ASSERT_GE(api.OpenSendStream(0, true, true), 0);
    // A second open of stream 0 is refused while the first is open.
    EXPECT_EQ(api.OpenSendStream(0, true, true), -1);
    EXPECT_EQ(api.getSendStreamStatus(0), 200);
    // Before StartSend the boundary is (-1, -1), the value the scale cases use for no boundary;
    // StartSend sets it to the requested size.
    EXPECT_EQ(api.getSendStream(0)->getReceiverBoundary(), QSize(-1, -1));

    ASSERT_EQ(api.StartSend(0, 1280, 720, LAYOUT_FULL_SCREEN, VIDEO_CODEC_H264), 0);
    EXPECT_EQ(api.getSendStreamStatus(0), 2);
    EXPECT_EQ(api.getSendStream(0)->getReceiverBoundary(), QSize(1280, 720));
    Json::Value start = receiver.rpc.WaitMethod("StartSend", 2000);
    EXPECT_EQ(start["params"]["ScreenParam"]["AudioParam"]["nSampleRate"].asInt(), 44100);
    // The same size and codec again changes nothing on the wire.
    EXPECT_EQ(api.StartSend(0, 1280, 720, LAYOUT_FULL_SCREEN, VIDEO_CODEC_H264), 0);
    // The boundary now limits the preferred size: 1920x1080 shrinks to 1280x720.
    EXPECT_EQ(api.calcPreferredSizeByStream(0, QSize(1920, 1080)), QSize(1280, 720));

    EXPECT_EQ(api.Pause(0), 0);
    EXPECT_EQ(api.getSendStreamStatus(0), 3);
    // The pause is on the wire after the start: only one start went there.
    ASSERT_FALSE(receiver.rpc.WaitMethod("PauseSend", 2000).isNull());
    // Each matching message adds 1 as a bool; the PauseSend wait above makes sure any second
    // StartSend would already be in the log.
    int starts = 0;
    for (const auto& m : receiver.rpc.Received())
        starts += m.json.isObject() && m.json["method"].asString() == "StartSend";
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(api.Resume(0), 0);
    EXPECT_EQ(api.StopSend(0), 0);
    EXPECT_EQ(api.getSendStreamStatus(0), 1);

    api.Disconnect();
    EXPECT_FALSE(api.isLoggedIn());
    // Disconnect drops the send stream together with the login.
    EXPECT_EQ(api.getSendStream(0), nullptr);
    NativeTimings::Get().Reset();
}

// The SDK's own log opens once; the connection it makes afterwards writes into it.
TEST(AdapterTest, SdkLogOpensOnceAndReceivesTheClientsLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = dir.filePath(QStringLiteral("sdk.log")).toLocal8Bit();
    const std::string address = engineAddress(96);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    {
        Reflexon2ClientAPI client;
        const QByteArray missing = dir.filePath(QStringLiteral("no/such/dir/sdk.log")).toLocal8Bit();
        // A path in a missing directory returns 0; the first good path opens the log and returns
        // 1, and a repeat call returns 0 and leaves it open.
        EXPECT_EQ(client.SetLog(missing.constData(), LOGLEVEL_DEBUG, true), 0);
        ASSERT_EQ(client.SetLog(path.constData(), LOGLEVEL_DEBUG, false), 1);
        EXPECT_EQ(client.SetLog(path.constData(), LOGLEVEL_DEBUG, false), 0);
        // The client is destroyed at the end of this block, before the log is read.
        ASSERT_GE(client.Connect(address.c_str(), 0, 5), 0);
        client.Disconnect();
    }
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("======== Begin RFX2Client API Log ========"));
    EXPECT_TRUE(text.contains("This program is compiled on "));
    // Lines of the connection follow the two opening lines.
    EXPECT_GT(text.count('\n'), 2);
}

// A listener connected directly may end the connection from the close report.
TEST(AdapterTest, ADirectCloseListenerMayDisconnect)
{
    Reflexon2ClientAPI api;
    std::atomic<int> reports{0};
    QObject::connect(
        &api, &Reflexon2ClientAPI::sgOnConnectClose, &api,
        [&] {
            ++reports;
            api.Disconnect();
        },
        Qt::DirectConnection);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread sdk([&] {
        api.OnConnectClose();
        done.set_value();
    });
    // If the sdk thread were stuck, join would hang and destroying a joinable std::thread calls
    // std::terminate, so after 20 s the process exits directly.
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The close lock is held for good: nothing can end this process cleanly.
        std::fprintf(stderr, "the close report was delivered under the close lock\n");
        std::_Exit(1);
    }
    sdk.join();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(api.isLoggedIn());
}
