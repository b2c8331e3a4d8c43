// The main road on a Wayland desktop: the engine facade, with the portal
// backend chosen by the setting, logs in without asking the presenter
// anything, asks on the first share (off the caller's thread), mirrors the
// PipeWire test picture to the fake native receiver, whose frames decode back
// to the pattern, and stops without a warning.
#include "../common/RecordingLogSink.h"
#include "../engine/EngineTestSupport.h"
#include "../engine/NativeTestReceiver.h"
#include "../support/DecodedVideo.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "PortalTestDesktop.h"
#include "engine/DesktopClient.h"
#include "engine/DesktopClientContainer.h"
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

// The process's backend and session come from the environment, as in the product.
void useDesktop(PortalTestDesktop& desktop)
{
    setenv(PlatformBackend::kSettingName, "portal", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop.root() + "/config").c_str(), 1);
    // A session of an earlier test's portal is not this one's.
    PortalSession::endShared();
}

size_t callsNamed(PortalTestDesktop& desktop, const std::string& name)
{
    size_t count = 0;
    for (const std::string& c : desktop.calls())
        count += c.compare(0, name.size() + 2, "[\"" + name) == 0;
    return count;
}

const char kCreateSession[] = "org.freedesktop.portal.RemoteDesktop.CreateSession";

// Warnings and errors of the capture's portal side.
std::vector<std::string> portalTrouble(LogJournal& journal)
{
    std::vector<std::string> found;
    for (const ICLoggerItem& item : journal.snapshot()) {
        const QString text = item.mfGetLogMessage();
        if ((item.mfGetLogLevel() == ICLoggerModel::LogWarn || item.mfGetLogLevel() == ICLoggerModel::LogError) &&
            (text.contains(QLatin1String("PipeWire")) || text.contains(QLatin1String("Portal"))))
            found.push_back(text.toStdString());
    }
    return found;
}

bool logged(LogJournal& journal, const char* text)
{
    for (const ICLoggerItem& item : journal.snapshot())
        if (item.mfGetLogMessage().contains(QLatin1String(text)))
            return true;
    return false;
}

std::shared_ptr<LogJournal> recordLog()
{
    auto journal = std::make_shared<LogJournal>();
    ICLoggerModel::smfGetInstance()->mpRegisterObserver(new RecordingLogSink(ICLoggerModel::LogDebug, journal), false);
    return journal;
}
} // namespace

TEST(PortalMirroringTest, LoginAsksNothingTheFirstShareAsksAndAStopWarnsOfNothing)
{
    PortalTestDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    // A still picture without hard edges or noise, so the decoded frames can be
    // held to the picture the source makes. Each portal answer takes a while,
    // as a presenter does.
    ASSERT_TRUE(desktop.startPortal({"--answer-delay-ms", "1500"}, "gradient")) << desktop.error();
    useDesktop(desktop);
    ASSERT_EQ(PlatformBackend::current().kind, PlatformBackend::Kind::Portal);
    constexpr int width = PortalTestDesktop::kWidth, height = PortalTestDesktop::kHeight;
    const std::vector<unsigned char> reference = referencePicture(desktop.root(), width, height);
    ASSERT_EQ(reference.size(), size_t(width) * height * 4);
    auto journal = recordLog();

    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    const QString address = QString::fromStdString(engineAddress(67));
    NativeTestReceiver receiver(address.toStdString(), NativeTestReceiver::recording());
    ASSERT_TRUE(receiver.started);
    fakenative::FakeNativeReceiver& fake = receiver.fake;
    fakenative::FakeNativeRpc& rpc = receiver.rpc;
    {
        DesktopClientContainer facade;
        EngineRecorder rec(facade);
        Device* device = ClientEngineBase::deviceFor(address);
        facade.loginByIP(address, QStringLiteral("1234"));
        ASSERT_TRUE(eventually([&] { return rec.lastLogin() == LOGIN_SUCCESS; }, 20000));
        ASSERT_TRUE(facade.settle(address));
        EXPECT_EQ(PortalSession::current(), nullptr) << "the presenter was asked at login";
        EXPECT_EQ(callsNamed(desktop, kCreateSession), 0u);

        // The start returns while the presenter is still asked (this thread
        // sees the question come); its result comes once they have answered.
        facade.startMirroring(device);
        ASSERT_TRUE(eventually([&] { return callsNamed(desktop, kCreateSession) == 1; }, 20000));
        EXPECT_TRUE(rec.mirrorResults().empty());
        ASSERT_TRUE(PortalSession::current());
        EXPECT_EQ(PortalSession::current()->state(), PortalSession::State::Pending);
        ASSERT_TRUE(eventually([&] { return !rec.mirrorResults().empty(); }, 60000));
        ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
        EXPECT_EQ(callsNamed(desktop, kCreateSession), 1u);

        double best = 0;
        EXPECT_TRUE(eventually(
            [&] {
                std::string stream;
                for (const auto& frame : fake.VideoFrames(0))
                    stream += frame.payload;
                const auto picture = lastDecodedPicture(stream, width, height, QStringLiteral("bgra"));
                if (!picture.empty())
                    best = std::max(best, psnr(picture.data(), reference.data(), reference.size() / 4));
                return best >= 30.0;
            },
            30000))
            << "decoded frames never matched the pattern at 30 dB (best " << best << " dB)";
        RecordProperty("psnr", std::to_string(best));

        facade.stopMirroring(device);
        EXPECT_FALSE(rpc.WaitMethod("StopSend", 10000).isNull());
        EXPECT_TRUE(eventually([&] { return logged(*journal, "PipeWireDisplayStream: the stream stopped"); }, 10000));
        // A second share takes the answer given: the presenter is not asked again.
        facade.startMirroring(device);
        ASSERT_TRUE(eventually([&] { return rec.mirrorResults().size() == 2; }, 20000));
        EXPECT_EQ(rec.mirrorResults()[1], MIRROR_STARTED);
        EXPECT_EQ(callsNamed(desktop, kCreateSession), 1u);
        facade.logout(device);
        EXPECT_TRUE(fake.WaitCommandClosed(20000));
    }
    // The program's end closes the session; that is no fault either.
    PortalSession::endShared();
    EXPECT_EQ(portalTrouble(*journal), std::vector<std::string>{});
    Reflexon2::NativeTimings::Get().Reset();
}

// A presenter who stops while still asked ends that start; the question
// stays, and the next share uses its answer.
TEST(PortalMirroringTest, AStopWhileThePresenterIsAskedEndsTheStart)
{
    PortalTestDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    ASSERT_TRUE(desktop.startPortal({"--answer-delay-ms", "1500"})) << desktop.error();
    useDesktop(desktop);
    auto journal = recordLog();

    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    const QString address = QString::fromStdString(engineAddress(68));
    NativeTestReceiver receiver(address.toStdString(), NativeTestReceiver::Setup());
    ASSERT_TRUE(receiver.started);
    {
        DesktopClientContainer facade;
        EngineRecorder rec(facade);
        Device* device = ClientEngineBase::deviceFor(address);
        facade.loginByIP(address, QStringLiteral("1234"));
        ASSERT_TRUE(eventually([&] { return rec.lastLogin() == LOGIN_SUCCESS; }, 20000));
        facade.startMirroring(device);
        ASSERT_TRUE(eventually([&] { return callsNamed(desktop, kCreateSession) == 1; }, 20000));
        std::shared_ptr<PortalSession> asked = PortalSession::current();
        ASSERT_TRUE(asked);
        facade.stopMirroring(device);
        ASSERT_TRUE(eventually([&] { return !rec.mirrorResults().empty(); }, 20000));
        EXPECT_EQ(rec.mirrorResults()[0], DesktopClient::kMirrorSizeEmpty);
        EXPECT_EQ(asked->state(), PortalSession::State::Pending) << "the start ended before the answer";
        EXPECT_TRUE(receiver.rpc.WaitMethod("StartSend", 0).isNull()) << "sharing started without the screen";

        ASSERT_EQ(asked->waitSettled(std::chrono::seconds(30)), PortalSession::State::Ready);
        facade.startMirroring(device);
        ASSERT_TRUE(eventually([&] { return rec.mirrorResults().size() == 2; }, 20000));
        EXPECT_EQ(rec.mirrorResults()[1], MIRROR_STARTED);
        EXPECT_EQ(callsNamed(desktop, kCreateSession), 1u) << "the presenter was asked twice";
        facade.stopMirroring(device);
        EXPECT_FALSE(receiver.rpc.WaitMethod("StopSend", 10000).isNull());
        facade.logout(device);
        EXPECT_TRUE(receiver.fake.WaitCommandClosed(20000));
    }
    PortalSession::endShared();
    EXPECT_EQ(portalTrouble(*journal), std::vector<std::string>{});
    Reflexon2::NativeTimings::Get().Reset();
}
