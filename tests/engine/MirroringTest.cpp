// The main road end to end: a desktop client logs in to a fake receiver,
// mirrors the virtual display and the sound of a private sound daemon, and
// the receiver's recorded frames decode back to the screen.
#include "EngineTestSupport.h"
#include "NativeTestReceiver.h"
#include "PatternPicture.h"
#include "FakeLegacyReceiver.h"
#include "ShareableLegacyReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "capture/AudioRecorder.h"
#include "engine/DesktopClient.h"
#include "engine/Reflexon2ClientAPI.h"
#include "mirroring/NativeTimings.h"
#include "platform/PulseTestDaemon.h"
#include "capture/ContentSharingX11.h"
#include "common/ByteOrder.h"
#include "common/ManualClock.h"
#include "xpattern/XPatternClient.h"
#include "xscreen/XTitledWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
class MirroringTest : public ::testing::Test
{
protected:
    void SetUp() override { Reflexon2::NativeTimings::Get().keepAliveMs = 100; }
    void TearDown() override
    {
        Reflexon2::NativeTimings::Get().Reset();
        aqrecorder_select_source("");
    }
};

// The receiver asks for 160 x 90 JPEG thumbnails, one a second; true when the sender agreed.
bool requestThumbnails(fakenative::FakeNativeRpc& rpc)
{
    Json::Value params;
    params["nStreamID"] = 0;
    params["VideoParam"]["usWidth"] = 160;
    params["VideoParam"]["usHeight"] = 90;
    params["VideoParam"]["VideoCodec"] = 4;
    params["VideoParam"]["ucFpsNum"] = 1;
    params["VideoParam"]["ucFpsDen"] = 1;
    const int id = rpc.Request("RequestThumbnail", params);
    return rpc.WaitReply(id, 3000)["error"].isNull();
}

// The picture width a video record's header announces.
int recordWidth(fakenative::MediaRecord record)
{
    return record.header.size() >= 12 ? int(readGu32(&record.header[8])) : 0;
}

std::string joined(const std::vector<fakenative::MediaRecord>& frames, size_t from = 0)
{
    std::string all;
    for (size_t i = from; i < frames.size(); ++i)
        all += frames[i].payload;
    return all;
}
} // namespace

TEST_F(MirroringTest, ScreenAndSoundReachANativeReceiver)
{
    PulseTestDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << "the private sound daemon did not start";
    TonePlayer tone(1000);
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    const int width = painter.width(), height = painter.height();
    painter.draw(1);

    const std::string address = engineAddress(60);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;
    fakenative::FakeNativeRpc& rpc = receiver.rpc;

    DesktopClient client(nullptr, true);
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;

    client.startMirroring(device);
    ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SCREEN_MIRROR);
    EXPECT_EQ(client.getClientInfo()->streamState(), ClientInfo::STREAM_START);
    EXPECT_TRUE(client.hasAudioThread());

    // The first frame is a key picture; the screen's changes keep frames coming.
    for (int n = 2; n <= 4; ++n) {
        const size_t before = fake.VideoFrames(0).size();
        painter.draw(n);
        ASSERT_TRUE(fake.WaitVideoFrames(0, before + 1, 10000)) << "no frame after pattern " << n;
    }
    auto frames = fake.VideoFrames(0);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(hasKeyPicture(frames[0].payload));

    // A full-frame request makes a later frame a key picture.
    const size_t beforeRequest = frames.size();
    Json::Value params;
    params["nStreamID"] = 0;
    rpc.Request("RequestFullFrame", params);
    painter.draw(5);
    ASSERT_TRUE(eventually(
        [&] {
            frames = fake.VideoFrames(0);
            for (size_t i = beforeRequest; i < frames.size(); ++i)
                if (hasKeyPicture(frames[i].payload))
                    return true;
            painter.draw(int(frames.size()) % 2 ? 6 : 5);
            return false;
        },
        10000));

    // The sound of the test tone arrives as 16-bit PCM.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& a : fake.AudioFrames(0))
                if (loudestSample(a.payload) > 4000)
                    return true;
            return false;
        },
        15000))
        << "the tone never reached the receiver";

    // Pause and resume reach the receiver; frames flow again after the resume.
    client.pauseMirroring(device);
    EXPECT_EQ(client.getClientInfo()->streamState(), ClientInfo::STREAM_PAUSE);
    EXPECT_FALSE(rpc.WaitMethod("PauseSend", 3000).isNull());
    client.resumeMirroring(device);
    EXPECT_FALSE(rpc.WaitMethod("ResumeSend", 3000).isNull());
    const size_t beforeResume = fake.VideoFrames(0).size();
    painter.draw(7);
    EXPECT_TRUE(fake.WaitVideoFrames(0, beforeResume + 1, 10000));

    // The last frame shows the screen as drawn.
    painter.draw(8);
    ASSERT_TRUE(eventually(
        [&] {
            frames = fake.VideoFrames(0);
            const auto rgb = lastDecodedPicture(joined(frames), width, height);
            return !rgb.empty() && psnrAgainstPattern(rgb, 8, width, height) >= 30.0;
        },
        20000))
        << "decoded frames never matched the screen at 30 dB";

    // The stop asks the receiver with a time-out of its own; the receiver
    // answers at once, so a stop that lasted as long waited for nothing.
    QElapsedTimer timer;
    timer.start();
    client.stopMirroring(device);
    EXPECT_LT(timer.elapsed(), qint64(Reflexon2::Reflexon2ClientAPI::kStopTimeoutMs));
    EXPECT_FALSE(client.hasAudioThread());
    EXPECT_FALSE(client.isMirroringActive());
    EXPECT_TRUE(eventually([&] { return client.getClientInfo()->streamState() == ClientInfo::STREAM_STOP; }));
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);
    EXPECT_FALSE(rpc.WaitMethod("StopSend", 3000).isNull());
    EXPECT_FALSE(tone.failed());
}

TEST_F(MirroringTest, ScreenAndSoundReachALegacyReceiver)
{
    PulseTestDaemon pulse;
    ASSERT_TRUE(pulse.ready());
    TonePlayer tone(1000);
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    painter.draw(1);

    const std::string address = engineAddress(70);
    FakeLegacyReceiver fake(address);
    fake.SetAnnouncement(302, 0x00, "FakeRx", 8080);
    ASSERT_TRUE(startShareableLegacy(fake));

    DesktopClient client(nullptr, true);
    EngineRecorder rec(client);
    // The mirroring login makes no product check, so a first-generation
    // receiver can be shown the screen at once.
    client.mirroringByIP(QString::fromStdString(address), QStringLiteral("1234"), true, false);
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
    EXPECT_TRUE(client.isConnectWithRFXv1(rec.logins().back().device));

    for (int n = 2; n <= 4; ++n) {
        const size_t before = fake.ImagePackets().size();
        painter.draw(n);
        ASSERT_TRUE(fake.WaitImagePackets(before + 1, 10000)) << "no image block after pattern " << n;
    }
    const auto packets = fake.ImagePackets();
    EXPECT_TRUE(hasKeyPicture(packets[0].image));
    EXPECT_EQ(packets[0].codec, Reflexon2::VIDEO_CODEC_H264);
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& chunk : fake.AudioChunks())
                if (loudestSample(chunk.data) > 4000)
                    return true;
            return false;
        },
        15000))
        << "the tone never reached the receiver";

    // The logout's stop command waits ten of the connection's seconds (real
    // ones here) for its answer; the receiver answers at once, so a logout
    // that lasted as long waited for nothing.
    constexpr qint64 kStopAnswerWaitMs = 10 * 1000;
    QElapsedTimer timer;
    timer.start();
    client.logout(rec.logins().back().device);
    EXPECT_LT(timer.elapsed(), kStopAnswerWaitMs);
    EXPECT_TRUE(fake.WaitDisconnected(3000));
}

// The window's road to a first-generation receiver: a login with the product
// check, then a share.
TEST_F(MirroringTest, TheSupportedFirstGenerationProductLogsInAndMirrors)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    painter.draw(1);
    const std::string address = engineAddress(75);
    FakeLegacyReceiver fake(address);
    fake.SetProductCodes(3, 5);
    ASSERT_TRUE(startShareableLegacy(fake));

    DesktopClient client;
    client.setAudioProjecton(false);
    client.sdkClient()->SetSecondLength(200);
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QString());
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;
    client.startMirroring(device);
    ASSERT_TRUE(eventually([&] { return !rec.mirrorResults().empty(); }, 10000));
    EXPECT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(int(fake.ImagePackets().size()) % 2 + 2);
            return !fake.ImagePackets().empty();
        },
        10000));
    client.logout(device);
    EXPECT_TRUE(fake.WaitDisconnected(3000));
}

TEST_F(MirroringTest, PicturesGoAsOneJpegAndFailuresAreReported)
{
    const std::string address = engineAddress(80);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;

    DesktopClient client;
    // No document application comes up: a document share finds no window.
    auto noWindow = std::make_unique<ContentSharingX11>(std::string(), [](const QString&) { return false; });
    noWindow->setDelays(5, 5);
    client.setContentSharing(std::move(noWindow));
    EngineRecorder rec(client);
    Device nobody(QString(), QStringLiteral("127.0.17.250"));
    client.startMirroring(&nobody);
    client.sendImage(&nobody, QStringLiteral("/nowhere/photo.jpg"), QRect(), 0);
    EXPECT_EQ(rec.mirrorResults(), (std::vector<int>{MIRROR_NOT_CONNECTED, MIRROR_NOT_CONNECTED}));

    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;

    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.JPG"));
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(photo, "JPEG"));
    client.sendImage(device, photo, QRect(), 0);
    ASSERT_TRUE(fake.WaitVideoFrames(0, 1, 5000));
    const auto frames = fake.VideoFrames(0);
    QImage received;
    ASSERT_TRUE(received.loadFromData(reinterpret_cast<const uchar*>(frames[0].payload.data()),
                                      int(frames[0].payload.size()), "JPEG"));
    EXPECT_EQ(received.size(), QSize(320, 180));
    EXPECT_TRUE(eventually([&] { return client.getClientInfo()->sharingType() == ClientInfo::SHARE_IMAGE; }));

    // A missing picture and a document without window sharing are failures, not silence.
    client.sendImage(device, dir.filePath(QStringLiteral("missing.png")), QRect(), 0);
    client.sendImage(device, dir.filePath(QStringLiteral("slides.pdf")), QRect(), 0);
    ASSERT_TRUE(eventually([&] { return rec.imageResults().size() >= 2; }, 15000));
    const auto results = rec.imageResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_LT(results[0], 0);
    EXPECT_LT(results[1], 0);
    client.logout(device);
}

// A receiver that asks for thumbnails gets small JPEG pictures of the screen
// at the asked rate, without the screen being shared, until it stops them.
TEST_F(MirroringTest, ThumbnailsFollowTheReceiversRequest)
{
    constexpr uint8_t kThumbnailCode = 0x12;
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    painter.draw(1);
    const std::string address = engineAddress(90);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;
    fakenative::FakeNativeRpc& rpc = receiver.rpc;

    DesktopClient client;
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);

    EXPECT_TRUE(requestThumbnails(rpc));
    EXPECT_EQ(client.thumbnailIntervalMs(), 1000u);
    std::vector<fakenative::MediaRecord> thumbnails;
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(int(thumbnails.size()) % 2 + 2);
            thumbnails.clear();
            for (const auto& r : fake.VideoFrames(0))
                if (r.code == kThumbnailCode)
                    thumbnails.push_back(r);
            return thumbnails.size() >= 2;
        },
        10000));
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(thumbnails[0].payload.data()),
                                     int(thumbnails[0].payload.size()), "JPEG"));
    EXPECT_LE(picture.width(), 160);
    EXPECT_LE(picture.height(), 90);
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);

    Json::Value stop;
    stop["nStreamID"] = 0;
    const int stopId = rpc.Request("StopThumbnail", stop);
    EXPECT_TRUE(rpc.WaitReply(stopId, 3000)["error"].isNull());
    EXPECT_FALSE(client.isNeedCapture());
    client.logout(rec.logins().back().device);
}

// An encoder that falls behind sends what the screen shows now: frames that
// wait too long give way to newer ones (the queue keeps the newest two).
// The first thumbnail is due at once, so it is made from the first frame
// taken from the queue; the thumbnail clock stands still, so no later frame
// makes another. The real screen is red: a thumbnail of the display's own
// capture instead of the queued frames shows.
TEST_F(MirroringTest, AFallingBehindEncoderGetsTheNewestFrames)
{
    constexpr uint8_t kThumbnailCode = 0x12;
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    const int width = painter.width(), height = painter.height();
    painter.paint(0xff0000, 0, 0, width, height);
    const std::string address = engineAddress(95);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);

    DesktopClient client;
    client.setThumbnailClock(std::make_shared<ManualClock>());
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    ASSERT_EQ(client.captureSize(), QSize(width, height));

    // Nothing encodes yet: two old blue frames, then two new green ones.
    auto frame = [&](uint32_t bgra) { return std::vector<uint32_t>(size_t(width) * height, bgra); };
    for (uint32_t bgra : {0xff0000ffu, 0xff0000ffu, 0xff00ff00u, 0xff00ff00u}) {
        std::vector<uint32_t> pixels = frame(bgra);
        client.onCaptureFrameGenerated(reinterpret_cast<unsigned char*>(pixels.data()), int64_t(pixels.size() * 4),
                                       width, height, 0);
    }
    EXPECT_EQ(client.framesDropped(), 2u);

    EXPECT_TRUE(requestThumbnails(receiver.rpc));
    std::string first;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& r : receiver.fake.VideoFrames(0))
                if (r.code == kThumbnailCode) {
                    first = r.payload;
                    return true;
                }
            return false;
        },
        10000));
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(first.data()), int(first.size()), "JPEG"));
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(qGreen(centre), 200) << "the first thumbnail shows the newest frames";
    EXPECT_LT(qBlue(centre), 60);
    EXPECT_LT(qRed(centre), 60);
    client.logout(rec.logins().back().device);
}

// New screen parameters from the receiver restart capture and stream at the
// size it now wants, with a key picture first.
TEST_F(MirroringTest, NewScreenParametersRestartAtTheReceiversSize)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    painter.draw(1);
    const std::string address = engineAddress(100);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;
    fakenative::FakeNativeRpc& rpc = receiver.rpc;

    DesktopClient client;
    client.setAudioProjecton(false);
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;
    client.startMirroring(device);
    ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
    EXPECT_FALSE(client.hasAudioThread());
    painter.draw(2);
    ASSERT_TRUE(fake.WaitVideoFrames(0, 1, 10000));
    EXPECT_EQ(client.captureSize(), QSize(painter.width(), painter.height()));

    Json::Value params;
    params["nStreamID"] = 0;
    params["ScreenParam"]["bVideo"] = true;
    params["ScreenParam"]["VideoParam"]["usWidth"] = 640;
    params["ScreenParam"]["VideoParam"]["usHeight"] = 360;
    params["ScreenParam"]["VideoParam"]["VideoCodec"] = 7;
    params["ScreenParam"]["VideoParam"]["ucFpsNum"] = 30;
    params["ScreenParam"]["VideoParam"]["ucFpsDen"] = 1;
    ASSERT_TRUE(rpc.Notify("ChangeScreen", params));
    ASSERT_TRUE(eventually([&] { return client.captureSize() == QSize(640, 360); }));

    auto widthOf = [](const fakenative::MediaRecord& r) {
        const auto* h = reinterpret_cast<const unsigned char*>(r.header.data());
        return r.header.size() >= 16 ? int(h[8] << 24 | h[9] << 16 | h[10] << 8 | h[11]) : 0;
    };
    std::vector<fakenative::MediaRecord> small;
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(int(small.size()) % 2 + 3);
            small.clear();
            for (const auto& r : fake.VideoFrames(0))
                if (widthOf(r) == 640)
                    small.push_back(r);
            return small.size() >= 2;
        },
        10000));
    EXPECT_TRUE(hasKeyPicture(small[0].payload));
    client.stopMirroring(device);
    EXPECT_FALSE(client.isMirroringActive());
}

// A document is shown by its window: the window's pictures go out as H.264
// until the window closes.
TEST_F(MirroringTest, ADocumentsWindowIsSharedUntilItCloses)
{
    const std::string address = engineAddress(110);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;

    DesktopClient client;
    std::unique_ptr<XTitledWindow> window;
    auto sharing = std::make_unique<ContentSharingX11>(std::string(), [&](const QString&) {
        window = std::make_unique<XTitledWindow>(std::string(), "Slides - Viewer", 40, 40, 320, 240, 0x30a030);
        return true;
    });
    sharing->setDelays(10, 10);
    client.setContentSharing(std::move(sharing));
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;

    client.sendImage(device, QStringLiteral("/talks/Slides.pdf"), QRect(), 0);
    EXPECT_TRUE(client.isSharingContent());
    ASSERT_TRUE(eventually(
        [&] {
            if (window)
                window->fill(fake.VideoFrames(0).size() % 2 ? 0x30a030 : 0x3030a0);
            return fake.VideoFrames(0).size() >= 2;
        },
        10000));
    const auto frames = fake.VideoFrames(0);
    EXPECT_TRUE(hasKeyPicture(frames[0].payload));
    const auto rgb = lastDecodedPicture(frames[0].payload, 320, 240);
    ASSERT_FALSE(rgb.empty());
    // The window is green or blue, depending on which fill the first picture caught.
    const unsigned char* centre = &rgb[(120 * 320 + 160) * 3];
    EXPECT_NEAR(centre[0], 0x30, 12);
    EXPECT_NEAR(std::max(centre[1], centre[2]), 0xa0, 12);
    EXPECT_NEAR(std::min(centre[1], centre[2]), 0x30, 12);

    window->close();
    ASSERT_TRUE(eventually([&] { return !client.isSharingContent(); }, 10000));
    EXPECT_TRUE(rec.imageResults().empty());
    client.logout(device);
}

// On a first-generation receiver a new layout restarts the share with it
// (a quarter goes as JPEG pictures), and a paused share stays paused.
TEST_F(MirroringTest, ALegacyLayoutChangeRestartsTheShareAndKeepsItPaused)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    painter.draw(1);
    const std::string address = engineAddress(120);
    FakeLegacyReceiver fake(address);
    fake.SetAnnouncement(302, 0x00, "FakeRx", 8080);
    ASSERT_TRUE(startShareableLegacy(fake));

    DesktopClient client;
    client.setAudioProjecton(false);
    client.sdkClient()->SetSecondLength(200);
    EngineRecorder rec(client);
    client.mirroringByIP(QString::fromStdString(address), QStringLiteral("1234"), true, false);
    ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
    Device* device = rec.logins().back().device;
    painter.draw(2);
    ASSERT_TRUE(fake.WaitImagePackets(1, 10000));

    client.pauseMirroring(device);
    EXPECT_TRUE(client.changeLayoutType(4));
    EXPECT_EQ(client.layout(), 4);
    EXPECT_EQ(client.sdkClient()->getSendStreamStatus(0), 3);
    ASSERT_NE(client.sdkClient()->getSendStream(0), nullptr);
    EXPECT_EQ(client.sdkClient()->getSendStream(0)->VideoCodec(), Reflexon2::VIDEO_CODEC_JPEG);
    EXPECT_EQ(rec.mirrorResults(), (std::vector<int>{MIRROR_STARTED, MIRROR_STARTED}));

    client.resumeMirroring(device);
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(int(fake.ImagePackets().size()) % 2 + 3);
            for (const auto& p : fake.ImagePackets())
                if (p.codec == Reflexon2::VIDEO_CODEC_JPEG)
                    return true;
            return false;
        },
        10000));
    client.logout(device);
}

// A receiver that stops acknowledging video while its command link stays up
// holds the send queue full; after the alive time-out it is lost, once.
TEST_F(MirroringTest, AReceiverThatAcknowledgesNothingIsLostOnce)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "native");
        const std::string address = engineAddress(legacy ? 211 : 210);
        NativeTestReceiver::Setup setup;
        setup.ackMode = fakenative::AckMode::Never;
        std::unique_ptr<NativeTestReceiver> native;
        std::unique_ptr<FakeLegacyReceiver> old;
        if (legacy) {
            old = std::make_unique<FakeLegacyReceiver>(address);
            old->SetAnnouncement(302, 0x00, "FakeRx", 8080);
            old->SetCapability(0xFF, 0x10, 0x01, 1920, 1080);
            old->SetAnswer(0x8C, std::string(1, '\x80'));
            old->SetImageAcks(false);
            ASSERT_TRUE(old->StartCommand({3268}) && old->StartImage(8080) && old->StartAudio(1688));
        } else {
            native = std::make_unique<NativeTestReceiver>(address, setup);
            ASSERT_TRUE(native->started);
        }
        DesktopClient client(nullptr, true);
        client.setAudioProjecton(false);
        if (legacy)
            client.sdkClient()->SetSecondLength(200);
        EngineRecorder rec(client);
        client.mirroringByIP(QString::fromStdString(address), QStringLiteral("1234"), true, false);
        ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
        ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
        // Changes of the screen fill the queue; then nothing moves.
        QElapsedTimer timer;
        timer.start();
        for (int n = 1; rec.closes().empty() && timer.elapsed() < 25000; ++n) {
            painter.draw(n % 8 + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(rec.closes(), std::vector<std::string>{address});
        // The alive time-out (4 s) after the first frame left unacknowledged,
        // plus the send's own wait for room (10 s) when that comes first.
        EXPECT_LT(timer.elapsed(), 16000);
        for (int n = 0; n < 10; ++n) {
            painter.draw(n % 8 + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(rec.closes().size(), 1u);
        client.logout(rec.logins().back().device);
    }
}

// Starting one share stops the other fully: once the screen replaces a
// shared window no window picture follows, and once a window replaces the
// screen no screen picture follows, thumbnails or not.
TEST_F(MirroringTest, MirroringAndAWindowShareReplaceEachOtherFully)
{
    constexpr uint8_t kThumbnailCode = 0x12;
    XPatternClient painter;
    ASSERT_TRUE(painter.ok());
    painter.draw(1);
    const std::string address = engineAddress(99);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;

    DesktopClient client;
    std::unique_ptr<XTitledWindow> window;
    auto sharing = std::make_unique<ContentSharingX11>(std::string(), [&](const QString&) {
        window = std::make_unique<XTitledWindow>(std::string(), "Slides - Viewer", 40, 40, 320, 240, 0x30a030);
        return true;
    });
    sharing->setDelays(10, 10);
    client.setContentSharing(std::move(sharing));
    client.setAudioProjecton(false);
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;
    EXPECT_TRUE(requestThumbnails(receiver.rpc)); // keeps the screen's capture running throughout

    // Frame widths from `from` on; pictures keep coming from both sources while asked.
    int drawn = 0;
    auto widthsAfter = [&](size_t from, size_t count) {
        std::vector<int> widths;
        eventually(
            [&] {
                painter.draw(++drawn % 2 + 2);
                if (window)
                    window->fill(drawn % 2 ? 0x30a030 : 0x3030a0);
                widths.clear();
                const auto frames = fake.VideoFrames(0);
                for (size_t i = from; i < frames.size(); ++i)
                    if (frames[i].code != kThumbnailCode)
                        widths.push_back(recordWidth(frames[i]));
                return widths.size() >= count;
            },
            10000);
        return widths;
    };

    client.sendImage(device, QStringLiteral("/talks/Slides.pdf"), QRect(), 0);
    ASSERT_TRUE(client.isSharingContent());
    std::vector<int> widths = widthsAfter(0, 3);
    ASSERT_GE(widths.size(), 3u);
    EXPECT_EQ(widths.back(), 320);

    size_t mark = fake.VideoFrames(0).size();
    client.startMirroring(device);
    EXPECT_FALSE(client.isSharingContent());
    widths = widthsAfter(mark, 8);
    auto firstScreen = std::find(widths.begin(), widths.end(), painter.width());
    ASSERT_NE(firstScreen, widths.end()) << "no screen picture after mirroring started";
    EXPECT_EQ(std::count(firstScreen, widths.end(), 320), 0) << "window pictures after the screen's";

    mark = fake.VideoFrames(0).size();
    client.sendImage(device, QStringLiteral("/talks/Slides.pdf"), QRect(), 0);
    EXPECT_TRUE(client.isSharingContent());
    EXPECT_FALSE(client.isMirroringActive() && !client.isSharingContent());
    widths = widthsAfter(mark, 8);
    auto firstWindow = std::find(widths.begin(), widths.end(), 320);
    ASSERT_NE(firstWindow, widths.end()) << "no window picture after the window share started";
    EXPECT_EQ(std::count(firstWindow, widths.end(), painter.width()), 0) << "screen pictures after the window's";
    client.logout(device);
}
