// The main road on a Wayland desktop: the desktop client, with the portal
// backend chosen by the setting, mirrors the PipeWire test picture to the
// fake native receiver, and the receiver's frames decode back to the pattern.
#include "../engine/EngineTestSupport.h"
#include "../engine/NativeTestReceiver.h"
#include "../support/DecodedVideo.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "PortalTestDesktop.h"
#include "engine/DesktopClient.h"
#include "mirroring/NativeTimings.h"
#include "platform/DisplayServer.h"
#include "platform/PlatformBackend.h"
#include "platform/portal/PortalSession.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The gradient as the test source makes it, B, G, R, X.
std::vector<unsigned char> referencePicture(const std::string& folder, int width, int height)
{
    const std::string path = folder + "/reference.bgrx";
    QProcess gst;
    gst.start(QStringLiteral("gst-launch-1.0"),
              {"-q", "videotestsrc", "pattern=gradient", "num-buffers=1", "!",
               QString::fromStdString("video/x-raw,format=BGRx,width=" + std::to_string(width) +
                                      ",height=" + std::to_string(height)),
               "!", "filesink", QString::fromStdString("location=" + path)});
    if (!gst.waitForFinished(60000) || gst.exitCode() != 0)
        return {};
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    return std::vector<unsigned char>(all.begin(), all.end());
}

} // namespace

TEST(PortalMirroringTest, TheEngineMirrorsThePipeWireScreenToANativeReceiver)
{
    PortalTestDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    // A still picture without hard edges or noise, so the decoded frames can be
    // held to the picture the source makes.
    ASSERT_TRUE(desktop.startPortal({}, "gradient")) << desktop.error();
    // The process's backend and session come from the environment, as in the product.
    setenv(PlatformBackend::kSettingName, "portal", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop.root() + "/config").c_str(), 1);
    ASSERT_EQ(PlatformBackend::current().kind, PlatformBackend::Kind::Portal);
    // A client made at launch asks the presenter nothing: the program's
    // input takes the session sharing starts and starts none itself.
    {
        DesktopClient launched(nullptr, false);
        EXPECT_EQ(PortalSession::current(), nullptr) << "the presenter was asked at launch";
    }
    ASSERT_TRUE(DisplayServer::shared());
    // The presenter answers before sharing starts.
    ASSERT_EQ(PortalSession::shared()->waitSettled(std::chrono::seconds(30)), PortalSession::State::Ready);
    constexpr int width = PortalTestDesktop::kWidth, height = PortalTestDesktop::kHeight;
    const std::vector<unsigned char> reference = referencePicture(desktop.root(), width, height);
    ASSERT_EQ(reference.size(), size_t(width) * height * 4);

    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    const std::string address = engineAddress(61);
    NativeTestReceiver receiver(address, NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;
    fakenative::FakeNativeRpc& rpc = receiver.rpc;
    {
        DesktopClient client(nullptr, false);
        EngineRecorder rec(client);
        client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
        ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
        Device* device = rec.logins().back().device;
        client.startMirroring(device);
        ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
        EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SCREEN_MIRROR);

        double best = 0;
        EXPECT_TRUE(eventually(
            [&] {
                std::string stream;
                for (const auto& frame : fake.VideoFrames(0))
                    stream += frame.payload;
                const auto picture = lastDecodedPicture(stream, width, height, QStringLiteral("bgra"));
                if (!picture.empty())
                    best = std::max(
                        best, picture.empty() ? 0.0 : psnr(picture.data(), reference.data(), reference.size() / 4));
                return best >= 30.0;
            },
            30000))
            << "decoded frames never matched the pattern at 30 dB (best " << best << " dB)";
        RecordProperty("psnr", std::to_string(best));

        client.stopMirroring(device);
        EXPECT_FALSE(client.isMirroringActive());
        EXPECT_FALSE(rpc.WaitMethod("StopSend", 3000).isNull());
    }
    Reflexon2::NativeTimings::Get().Reset();
}
