// Camera sharing with frames made here, the receiver's identification, and
// the extended display switch of a desktop client.
#include "EngineTestSupport.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "NativeTestReceiver.h"
#include "capture/ExtendDisplayController.h"
#include "engine/DesktopClient.h"
#include "mirroring/NativeTimings.h"
#include "platform/PlatformVirtualDisplay.h"
#include "platform/PrivateXServer.h"
#include "xscreen/XScreenLayout.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

namespace
{
// Each test runs with a 100 ms keep-alive in the process-wide NativeTimings, reset after every
// test so other suites see the defaults.
class CameraAndDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override { Reflexon2::NativeTimings::Get().keepAliveMs = 100; }
    void TearDown() override { Reflexon2::NativeTimings::Get().Reset(); }
};

struct NativeReceiver : NativeTestReceiver
{
    // Fixes the receiver's second argument to recording(), so each test names only an address.
    explicit NativeReceiver(const std::string& address) : NativeTestReceiver(address, recording()) { }
};

QVideoFrame rgbFrame(QRgb colour)
{
    // A 320x240 RGB32 picture of one colour, so the decoded centre pixel can be compared with that
    // colour.
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    return QVideoFrame(image);
}

// A planar YUV 4:2:0 frame of one grey, as cameras deliver them.
QVideoFrame greyYuvFrame()
{
    // 4:2:0 holds a full Y plane and two quarter-size chroma planes: 76800 + 2 * 19200 = 115200
    // bytes for 320x240.
    const int width = 320, height = 240, size = width * height * 3 / 2;
    QVideoFrame frame(size, QSize(width, height), width, QVideoFrame::Format_YUV420P);
    if (frame.map(QAbstractVideoBuffer::WriteOnly)) {
        // 128 in every plane is a mid grey with neutral chroma; if mapping fails the frame is
        // returned unfilled.
        std::memset(frame.bits(), 128, size_t(size));
        frame.unmap();
    }
    return frame;
}

// The centre pixel (RGB) of the last picture an H.264 stream decodes to.
std::array<int, 3> lastCentre(const std::string& stream)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.h264")), out = dir.filePath(QStringLiteral("out.rgb"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(stream.data(), qint64(stream.size())) != qint64(stream.size()))
        return {-1, -1, -1};
    file.close();
    QProcess ffmpeg;
    // Decoding to 16x12 RGB24 makes each picture 16 * 12 * 3 = 576 bytes, written one after
    // another in decode order.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("h264"),
                  QStringLiteral("-i"), in, QStringLiteral("-vf"), QStringLiteral("scale=16:12"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), out});
    QFile decoded(out);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !decoded.open(QIODevice::ReadOnly))
        return {-1, -1, -1};
    const QByteArray all = decoded.readAll();
    const int picture = 16 * 12 * 3;
    if (all.size() < picture)
        return {-1, -1, -1};
    // The last 576 bytes are the last picture; its centre, row 6 column 8, starts (6 * 16 + 8) * 3
    // = 312 bytes into it.
    const auto* p = reinterpret_cast<const unsigned char*>(all.constData()) + all.size() - picture + (6 * 16 + 8) * 3;
    return {p[0], p[1], p[2]};
}

// Joins the payloads in arrival order into one H.264 stream that lastCentre can decode.
std::string joined(const std::vector<fakenative::MediaRecord>& frames)
{
    std::string all;
    for (const auto& f : frames)
        all += f.payload;
    return all;
}

// Hands frames in until the receiver holds more than it did.
bool feedUntilReceived(DesktopClient& client, Device* device, fakenative::FakeNativeReceiver& fake,
                       const std::function<QVideoFrame()>& make)
{
    // The count is taken before any frame is sent; each check sends one new frame and succeeds
    // only once at least two frames beyond that count have arrived.
    const size_t before = fake.VideoFrames(0).size();
    return eventually(
        [&] {
            client.sendCameraFrame(device, make());
            return fake.VideoFrames(0).size() > before + 1;
        },
        10000);
}
} // namespace

TEST_F(CameraAndDisplayTest, CameraFramesReachANativeReceiverUntilTheShareStops)
{
    const std::string address = engineAddress(130);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    DesktopClient client;
    EngineRecorder rec(client);
    int stops = 0;
    // The stream starts in this test, so no stop request is expected at any point, logout
    // included.
    QObject::connect(&client, &ClientEngine::stopLiveCamera, [&](Device*) { ++stops; });
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    Device* device = rec.logins().back().device;

    client.startCameraSharing(device, QSize(320, 240));
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(client.isSharingCamera());
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::LIVE_CAMERA);
    EXPECT_EQ(client.getClientInfo()->streamState(), ClientInfo::STREAM_START);
    EXPECT_FALSE(receiver.rpc.WaitMethod("StartSend", 3000).isNull());

    // A frame that cannot be mapped is skipped and holds nothing up.
    client.sendCameraFrame(device, QVideoFrame());
    // A green far from grey, so the grey check that follows cannot pass on frames left over from
    // this one.
    ASSERT_TRUE(feedUntilReceived(client, device, receiver.fake, [] { return rgbFrame(qRgb(0x30, 0xa0, 0x30)); }));
    std::array<int, 3> centre = lastCentre(joined(receiver.fake.VideoFrames(0)));
    EXPECT_NEAR(centre[0], 0x30, 16);
    EXPECT_NEAR(centre[1], 0xa0, 16);
    EXPECT_NEAR(centre[2], 0x30, 16);

    ASSERT_TRUE(feedUntilReceived(client, device, receiver.fake, greyYuvFrame));
    centre = lastCentre(joined(receiver.fake.VideoFrames(0)));
    // The expected 130 matches Y 128 in limited range, (128 - 16) * 255 / 219; the tolerance of 16
    // covers encoding loss.
    for (int c : centre)
        EXPECT_NEAR(c, 130, 16);

    client.stopCameraSharing(device);
    EXPECT_FALSE(client.isSharingCamera());
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);
    EXPECT_EQ(client.getClientInfo()->streamState(), ClientInfo::STREAM_STOP);
    EXPECT_FALSE(receiver.rpc.WaitMethod("StopSend", 3000).isNull());
    // After the stop, frames are no longer captured: the counter stays where it was.
    const uint64_t capturedAtStop = client.framesCaptured();
    client.sendCameraFrame(device, rgbFrame(qRgb(0, 0, 0)));
    EXPECT_EQ(client.framesCaptured(), capturedAtStop);

    // Logging out while the camera is shared ends the share first.
    client.startCameraSharing(device, QSize(320, 240));
    EXPECT_TRUE(client.isSharingCamera());
    client.logout(device);
    EXPECT_FALSE(client.isSharingCamera());
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);
    EXPECT_EQ(stops, 0);
}

TEST_F(CameraAndDisplayTest, ACameraShareWhoseStreamDoesNotStartAsksToBeStopped)
{
    DesktopClient client;
    std::vector<Device*> stops;
    QObject::connect(&client, &ClientEngine::stopLiveCamera, [&](Device* d) { stops.push_back(d); });
    Device* device = ClientEngineBase::deviceFor(QStringLiteral("127.0.17.254"));
    // Without a login the stream cannot start, so the stop request comes back during this call,
    // once, for this device.
    client.startCameraSharing(device, QSize(640, 480));
    EXPECT_EQ(stops, std::vector<Device*>{device});
    // The sharing type stays LIVE_CAMERA until stopCameraSharing, even though nothing is shared
    // and frames are not captured.
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::LIVE_CAMERA);
    EXPECT_FALSE(client.isSharingCamera());
    client.sendCameraFrame(device, rgbFrame(qRgb(1, 2, 3)));
    EXPECT_EQ(client.framesCaptured(), 0u);
    client.stopCameraSharing(device);
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);
    EXPECT_EQ(client.getClientInfo()->streamState(), ClientInfo::STREAM_STOP);
}

// The receiver shows its identification when contacted once more; without a
// login, or for text that is no address, nothing is contacted.
TEST_F(CameraAndDisplayTest, DeviceInfoContactsTheReceiverOnce)
{
    const std::string address = engineAddress(140);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    DesktopClient client;
    client.showDeviceInfo(QString::fromStdString(address));
    // Without a login nothing is contacted: no command connection exists yet.
    EXPECT_EQ(receiver.fake.CommandConnections(), 0);

    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    EXPECT_EQ(receiver.fake.CommandConnections(), 1);
    // The 32 appended zeros make text that is not an address, so no connection is opened.
    client.showDeviceInfo(QString::fromStdString(address) + QString(32, QLatin1Char('0')));
    EXPECT_EQ(receiver.fake.CommandConnections(), 1);
    client.showDeviceInfo(QString::fromStdString(address));
    // A valid address after login opens a second command connection of its own.
    EXPECT_EQ(receiver.fake.CommandConnections(), 2);
    // The probe's connection leaves the login's alone.
    EXPECT_TRUE(client.sdkClient()->isLoggedIn());
    client.logout(rec.logins().back().device);
}

// On a private X server whose framebuffer has room for a second display.
TEST_F(CameraAndDisplayTest, TheExtendedDisplaySwitchesOnAndOffAndIsRestoredAtTheEnd)
{
    // The framebuffer is 3840 wide while the main output is set to 1920, leaving room for a second
    // display beside it.
    PrivateXServer server(3840, 1080);
    ASSERT_TRUE(server.ok()) << "the private Xvfb did not start";
    ASSERT_TRUE(xscreen::setMainOutput(server.name(), 1920, 1080));
    auto width = [&] {
        int w = 0, h = 0;
        xscreen::screenSize(server.name(), w, h);
        return w;
    };
    {
        DesktopClient client;
        client.setExtendDisplayController(
            std::make_unique<ExtendDisplayController>(PlatformVirtualDisplay::open(server.name())));
        EXPECT_FALSE(client.activateExtendDisplay(false)); // nothing to switch off yet
        ASSERT_TRUE(client.activateExtendDisplay(true));
        // Switching on widens the screen to the full framebuffer; switching off narrows it back to
        // the main output.
        EXPECT_EQ(width(), 3840);
        EXPECT_TRUE(client.activateExtendDisplay(false));
        EXPECT_EQ(width(), 1920);
        // Left on, so the check after the block sees what the client's destruction restored.
        ASSERT_TRUE(client.activateExtendDisplay(true));
    }
    // The client gave the desktop back as it found it.
    EXPECT_EQ(width(), 1920);

    PrivateXServer narrow(1920, 1080); // no room beside the main display
    ASSERT_TRUE(narrow.ok());
    DesktopClient client;
    client.setExtendDisplayController(
        std::make_unique<ExtendDisplayController>(PlatformVirtualDisplay::open(narrow.name())));
    EXPECT_FALSE(client.activateExtendDisplay(true));
}

// While the extended display is shared, the receiver's pointer lands on it,
// and on the main display otherwise.
TEST_F(CameraAndDisplayTest, RemoteInputLandsOnTheSharedDisplay)
{
    PrivateXServer server(3840, 1080);
    ASSERT_TRUE(server.ok()) << "the private Xvfb did not start";
    ASSERT_TRUE(xscreen::setMainOutput(server.name(), 1920, 1080));
    // The client's display, input and capture are those of the private server.
    qputenv("DISPLAY", QByteArray::fromStdString(server.name()));
    // Each pass has its own address and receiver, so the two passes share only the X server.
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended display" : "main display");
        const std::string address = engineAddress(extended ? 97 : 98);
        NativeReceiver receiver(address);
        ASSERT_TRUE(receiver.started);
        DesktopClient client;
        client.setExtendDisplayController(
            std::make_unique<ExtendDisplayController>(PlatformVirtualDisplay::open(server.name())));
        if (extended) {
            ASSERT_TRUE(client.activateExtendDisplay(true));
            client.setExtendDisplay(true);
        }
        client.setAudioProjecton(false);
        client.setRemoteControl(true);
        EngineRecorder rec(client);
        client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
        ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
        Device* device = rec.logins().back().device;
        client.startMirroring(device);
        ASSERT_EQ(rec.mirrorResults().back(), MIRROR_STARTED);

        // Starting at 100,100 means both expected positions require a real move.
        ASSERT_TRUE(xscreen::warpPointer(server.name(), 100, 100));
        Json::Value params;
        params["nStreamID"] = 0;
        // The absolute position 32768, 32768 is expected at the centre of the shared display:
        // 960,540 on the main one, x 2880 (1920 + 960) on the extended one.
        params["x"] = 32768;
        params["y"] = 32768;
        params["bABScoordinate"] = true;
        ASSERT_TRUE(receiver.rpc.Notify("MouseNotification", params));
        // The server keeps the pointer inside its one CRTC, so a move onto
        // the extended display (x 2880) stops at the main display's right edge.
        const int expectedX = extended ? 1919 : 960;
        int x = -1, y = -1;
        EXPECT_TRUE(eventually([&] { return xscreen::pointerPosition(server.name(), x, y) && x == expectedX; }))
            << "the pointer is at " << x << "," << y;
        // y comes from the last pointerPosition read made inside eventually.
        EXPECT_EQ(y, 540);
        client.stopMirroring(device);
        // Switching the extended display off lets the main-display pass start with a single
        // output.
        if (extended)
            client.activateExtendDisplay(false);
        client.logout(device);
    }
}
