/*
 * Drives a real Controller over a DesktopClientContainer engine against in-process fake receivers,
 * checking login, code entry, screen sharing and which receiver gets audio frames. The fixture
 * sends every Qt message into `messages` and shortens the native keep-alive to 100 ms, and
 * TearDown puts both back. Each test starts its receivers first, then builds a controller, drives
 * it through public calls, and waits on QSignalSpy counts with `eventually`. It ends with
 * logoutAll and an explicit reset. The sound tests also need the private sound daemon, a playing
 * tone and a display for XPatternClient.
 */
#include "app/Controller.h"
#include "app/DeviceListModel.h"

#include "common/TempDir.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClient.h"
#include "engine/DesktopClientContainer.h"
#include "mirroring/NativeTimings.h"

#include "../engine/EngineTestSupport.h"
#include "CodeLeak.h"
#include "../engine/NativeTestReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "FakeUnifiedReceiver.h"
#include "fixtures/TestPki.h"
#include "capture/AudioRecorder.h"
#include "platform/PulseTestDaemon.h"
#include "unifiedprotocol/transport/CertificateProvider.h"
#include "xpattern/XPatternClient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace
{
// A native receiver named "room-7"; with codeRequired it asks for "1234".
struct NativeReceiver : NativeTestReceiver
{
    // The base class needs a finished Setup, so the static helper builds it before any derived
    // code runs.
    NativeReceiver(const std::string& address, bool codeRequired) : NativeTestReceiver(address, setup(codeRequired)) { }
    static Setup setup(bool codeRequired)
    {
        Setup s;
        s.name = "room-7";
        s.ssid = "ssid-7";
        s.askForCode = codeRequired;
        // Without code entry the login code is left empty.
        s.loginCode = codeRequired ? "1234" : "";
        return s;
    }
};

struct ControllerEngineTest : ::testing::Test
{
    TempDir dir;
    // Every settings and data path below lives in this test's TempDir, so no test reads another's
    // saved settings.
    QString base = QString::fromStdString(dir.path());
    QStringList messages;
    QtMessageHandler previous = nullptr;
    // The handler is a captureless lambda converted to a QtMessageHandler function pointer, so it
    // cannot capture `this` and reaches the fixture through this static instead; only one fixture
    // may be live at a time.
    static ControllerEngineTest* current;

    void SetUp() override
    {
        // Applies to every test in the suite; the Reset in TearDown returns the shared timings to
        // their defaults for later suites.
        Reflexon2::NativeTimings::Get().keepAliveMs = 100;
        current = this;
        // The old handler is kept so TearDown can reinstall it; until then every log line lands in
        // `messages`.
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { current->messages << m; });
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        Reflexon2::NativeTimings::Get().Reset();
        aqrecorder_select_source("");
    }
    std::unique_ptr<Controller> makeController()
    {
        return std::make_unique<Controller>(
            nullptr, false, std::make_unique<DesktopClientContainer>(),
            Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    }
};
ControllerEngineTest* ControllerEngineTest::current = nullptr;
} // namespace

TEST_F(ControllerEngineTest, ATypedAddressLogsInAndIsListedAsCurrent)
{
    // Each test uses its own engineAddress host number so its receiver never shares an address
    // with another test's receiver.
    const std::string address = engineAddress(61);
    NativeReceiver receiver(address, false);
    ASSERT_TRUE(receiver.started);
    auto controller = makeController();
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    ASSERT_TRUE(controller->login(QString::fromStdString(address)));
    // Login crosses real sockets to the fake, so the wait is bounded at 20 s rather than expected
    // at once.
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    // Argument 0 of loginSuccess is the address and argument 1 the name the receiver reported.
    EXPECT_EQ(success.at(0).at(1).toString(), "room-7");
    EXPECT_EQ(controller->currentReceivers()->getDeviceIndexByIP(QString::fromStdString(address)), 0);
    controller->logoutAll();
    // The list is empty as soon as logoutAll returns, with no wait.
    EXPECT_EQ(controller->currentReceivers()->rowCount(), 0);
}

TEST_F(ControllerEngineTest, AReceiverThatAsksForACodeGetsTheTypedOneAndItIsNeverLogged)
{
    const std::string address = engineAddress(62);
    NativeReceiver receiver(address, true);
    ASSERT_TRUE(receiver.started);
    auto controller = makeController();
    QSignalSpy lack(controller.get(), &Controller::lackCode);
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    controller->login(QString::fromStdString(address));
    // The first login goes without a code, so the receiver's request must surface as exactly one
    // lackCode.
    ASSERT_TRUE(eventually([&] { return lack.count() == 1; }, 20000));
    ASSERT_TRUE(controller->loginWithCode(QString::fromStdString(address), "1234"));
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    EXPECT_EQ(controller->currentReceivers()->rowCount(), 1);
    controller->logoutAll();
    // The controller is destroyed before the scan, so lines logged while it shuts down are checked
    // as well.
    controller.reset();
    for (const QString& line : messages)
        EXPECT_FALSE(containsCode(line, QStringLiteral("1234"))) << line.toStdString();
}

TEST_F(ControllerEngineTest, AConnectionFileLogsInWhenItsNameMatches)
{
    const std::string address = engineAddress(63);
    NativeReceiver receiver(address, false);
    ASSERT_TRUE(receiver.started);
    auto controller = makeController();
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    // The name passed matches the receiver's own "room-7", which is the case this login succeeds
    // on.
    controller->onLogin_Valdor(QString::fromStdString(address), "room-7");
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    controller->logoutAll();
}

// A unified receiver that closes the video media connection while the screen
// is shared: the presenter gets one receiver-lost notice within 2 s, and the
// window thread goes on (the sending thread's failed write used to take the
// data plane's lock a second time and stop the whole session).
TEST_F(ControllerEngineTest, AUnifiedReceiverDroppingTheVideoIsOneNoticeAndTheWindowGoesOn)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    TestPki pki;
    const TestPki::Identity ca = pki.createCa("Test Receiver CA");
    const TestPki::Identity leaf = pki.createLeaf(ca, "receiver");
    // The trusted CA is process-wide state; the Untrust guard below clears it on scope exit, even
    // when an ASSERT returns early.
    unifiedprotocol::CertificateProvider::setTrustedCaFile(ca.certPath);
    struct Untrust
    {
        ~Untrust() { unifiedprotocol::CertificateProvider::setTrustedCaFile(""); }
    } untrust;

    const std::string address = engineAddress(212);
    fakeunified::Options options;
    options.address = address;
    options.certPath = leaf.certPath;
    options.keyPath = leaf.keyPath;
    // The fake is told the display's size so the frames it receives match the shared screen.
    options.width = unsigned(painter.width());
    options.height = unsigned(painter.height());
    // The loop below shares until Video() holds 5 entries, the same number set here.
    options.closeVideoAfter = 5;
    fakeunified::FakeUnifiedReceiver receiver(options);
    ASSERT_TRUE(receiver.Start());

    auto controller = makeController();
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    QSignalSpy notices(controller.get(), &Controller::notifyEvent);
    const QString ip = QString::fromStdString(address);
    ASSERT_TRUE(controller->login(ip));
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    ASSERT_TRUE(controller->startMirroring(ip));

    // Every change of the screen brings a frame, until the receiver drops the video.
    int lostNotices = 0;
    // Recounts RECEIVER_DISCONNECT notices from scratch on every call, so repeated calls never add
    // up; a second notice shows as 2.
    const auto countLost = [&] {
        lostNotices = 0;
        for (const auto& notice : notices)
            lostNotices += notice.at(0).toInt() == ClientInfo::RECEIVER_DISCONNECT;
        return lostNotices;
    };
    // Draws patterns 2 to 8 then 1 in a cycle, so every pass changes the screen and should bring a
    // frame; each pass waits 50 ms and there are at most 199 passes.
    for (int n = 1; receiver.Video().size() < 5 && n < 200; ++n) {
        painter.draw(n % 8 + 1);
        eventually([&] { return false; }, 50);
    }
    ASSERT_GE(receiver.Video().size(), 5u);
    // Timing starts once the fifth frame is in, which is where the receiver drops the video.
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    qint64 noticeAfterMs = -1;
    // Only the first notice sets noticeAfterMs, because the guard requires it to be still
    // negative.
    QObject::connect(controller.get(), &Controller::notifyEvent, controller.get(), [&](int code, QString) {
        if (code == ClientInfo::RECEIVER_DISCONNECT && noticeAfterMs < 0)
            noticeAfterMs = sinceDrop.elapsed();
    });
    // Drawing goes on so the sender keeps writing into the closed video connection; the loop stops
    // at the first notice or after 5 s.
    for (int n = 1; countLost() == 0 && sinceDrop.elapsed() < 5000; ++n) {
        painter.draw(n % 8 + 1);
        eventually([&] { return false; }, 50);
    }
    ASSERT_EQ(countLost(), 1);
    EXPECT_LT(noticeAfterMs, 2000);
    // The window thread still answers, and the receiver's loss ended its session.
    eventually([&] { return false; }, 1000);
    EXPECT_EQ(countLost(), 1);
    EXPECT_EQ(controller->currentReceivers()->rowCount(), 0);
    EXPECT_TRUE(eventually([&] { return receiver.Disconnects() == 1; }, 5000));
    // Logout and destruction together must finish within 5 s, which shows the session did not
    // hang.
    QElapsedTimer quit;
    quit.start();
    controller->logoutAll();
    controller.reset();
    EXPECT_LT(quit.elapsed(), 5000);
}

// Whatever the presenter tried before logging in to the receiver that is
// shared to, that receiver gets the sound the window shows as on, shared by
// the hand-over (a start only) and by the window (which first moves the sound
// to the oldest receiver). A client left by a failed attempt used to keep the
// sound for itself.
TEST_F(ControllerEngineTest, TheSharedReceiverGetsTheSoundWhateverCameBefore)
{
    PulseTestDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << "the private sound daemon did not start";
    TonePlayer tone(1000);
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";

    // Each value is one thing the presenter does before logging in to the receiver that is then
    // shared to.
    enum class Before { Nothing, NobodyListens, RefusedLogin, WrongCode, CancelledCode, MutedAndUnmuted };
    struct Row
    {
        const char* name;
        Before before;
    };
    const Row rows[] = {{"nothing", Before::Nothing},
                        {"an address where nothing listens", Before::NobodyListens},
                        {"a refused login", Before::RefusedLogin},
                        {"a wrong code", Before::WrongCode},
                        {"a cancelled code dialog", Before::CancelledCode},
                        {"sound muted and unmuted", Before::MutedAndUnmuted}};
    // Each of the 12 cases takes two fresh host numbers, so the hosts run from 225 to 248.
    int host = 225;
    for (const Row& row : rows)
        for (const bool byWindow : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byWindow ? ", shared by the window" : ", shared by the hand-over"));
            const std::string earlierAddress = engineAddress(host++), address = engineAddress(host++);
            const QString earlier = QString::fromStdString(earlierAddress), ip = QString::fromStdString(address);
            // The shared receiver keeps an empty login code, so its login needs no code.
            NativeTestReceiver::Setup setup;
            setup.name = "room-7";
            setup.loginCode.clear();
            NativeTestReceiver receiver(address, setup);
            ASSERT_TRUE(receiver.started);
            // The receiver tried first takes only "1234": it refuses a login
            // without a code, or asks for one.
            std::unique_ptr<NativeTestReceiver> tried;
            // Only these three cases start a receiver at the earlier address; for NobodyListens
            // that address stays empty, so the login there fails to connect.
            if (row.before == Before::RefusedLogin || row.before == Before::WrongCode ||
                row.before == Before::CancelledCode) {
                NativeTestReceiver::Setup first;
                first.name = "room-8";
                // With askForCode off the login is refused outright; with it on the receiver asks
                // for a code.
                first.askForCode = row.before != Before::RefusedLogin;
                tried = std::make_unique<NativeTestReceiver>(earlierAddress, first);
                ASSERT_TRUE(tried->started);
            }

            auto controller = makeController();
            // Hotkeys are switched off before loadDefaultSetting applies the stored settings.
            controller->setSettingsValue(QStringLiteral("ENABLE_HOTKEY"), false);
            controller->loadDefaultSetting();
            QSignalSpy notices(controller.get(), &Controller::notifyEvent);
            QSignalSpy refused(controller.get(), &Controller::loginFail);
            QSignalSpy lack(controller.get(), &Controller::lackCode);
            QSignalSpy success(controller.get(), &Controller::loginSuccess);
            switch (row.before) {
            case Before::Nothing:
                break;
            case Before::NobodyListens:
                controller->login(earlier);
                // The failed connection must give exactly one notice, and it must be
                // CONNECTION_FAILED.
                ASSERT_TRUE(eventually([&] { return notices.count() == 1; }, 20000));
                EXPECT_EQ(notices.at(0).at(0).toInt(), ClientInfo::CONNECTION_FAILED);
                break;
            case Before::RefusedLogin:
                controller->login(earlier);
                ASSERT_TRUE(eventually([&] { return refused.count() == 1; }, 20000));
                break;
            case Before::WrongCode:
                controller->login(earlier);
                ASSERT_TRUE(eventually([&] { return lack.count() == 1; }, 20000));
                ASSERT_TRUE(controller->loginWithCode(earlier, "0000"));
                ASSERT_TRUE(eventually([&] { return refused.count() == 1; }, 20000));
                break;
            case Before::CancelledCode:
                controller->login(earlier);
                ASSERT_TRUE(eventually([&] { return lack.count() == 1; }, 20000));
                // Cancelling is a disconnect; waiting until the fake sees its command connection
                // closed ensures that attempt is over before the real login starts.
                ASSERT_TRUE(controller->disconnectByIP(earlier));
                ASSERT_TRUE(tried->fake.WaitCommandClosed(20000));
                break;
            case Before::MutedAndUnmuted:
                controller->setAudioProjecton(false);
                controller->setAudioProjecton(true);
                break;
            }

            // Every case ends in the same login, so the only difference between cases is what came
            // before it.
            controller->login(ip);
            ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
            EXPECT_EQ(success.at(0).at(0).toString(), ip);
            // In window mode switchAudioProjection runs before the share; in hand-over mode
            // startMirroring alone must bring the sound.
            if (byWindow)
                controller->switchAudioProjection();
            controller->startMirroring(ip);
            EXPECT_TRUE(eventually([&] { return !receiver.fake.AudioFrames(0).empty(); }, 20000))
                << "no sound reached the receiver";
            // The receiver from the earlier attempt must get no audio frames at all.
            if (tried) {
                EXPECT_TRUE(tried->fake.AudioFrames(0).empty());
            }
            controller->logoutAll();
            controller.reset();
        }
    // The tone played through the whole loop; a failure in it would leave no sound for any case to
    // find.
    EXPECT_FALSE(tone.failed());
}

namespace
{
// Holds a receiver's answer to the login until the test lets it go, so that a
// login is known to be running.
class LoginGate
{
public:
    // Replaces the receiver's Login handler, so the fake's RPC thread blocks until open() or 20 s
    // and only then answers "ok".
    void hold(NativeTestReceiver& receiver)
    {
        receiver.rpc.Handle("Login", [this](const Json::Value&, Json::Value& result, Json::Value&) {
            std::unique_lock<std::mutex> lock(m_lock);
            // The predicate covers both spurious wakeups and an open() that came before the wait
            // started.
            m_cond.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
            result = "ok";
            return true;
        });
    }
    void open()
    {
        // The flag is set under the lock so a handler between its check and its wait cannot miss
        // the notify.
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_open = false;
};
} // namespace

// Two receivers share the screen: the sound is at the one the window lists
// first and at no other, whatever came before the second login and however
// the sound comes on again. The engine used to give it to the receiver whose
// client was made first (one left by a failed attempt), to two at once while
// a login ran, or to none once the presenter disconnected the one that had it.
TEST_F(ControllerEngineTest, TheSoundIsAtTheWindowsFirstReceiverAndNowhereElse)
{
    PulseTestDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << "the private sound daemon did not start";
    TonePlayer tone(1000);
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";

    enum class Before { Nothing, FailedAttempt, LoginRunning };
    enum class Again { Unmute, StopThenPlay, HolderLost, HolderDisconnected };
    const std::pair<Before, const char*> befores[] = {{Before::Nothing, "nothing before"},
                                                      {Before::FailedAttempt, "a failed attempt at the later receiver"},
                                                      {Before::LoginRunning, "a login still running"}};
    const std::pair<Again, const char*> agains[] = {{Again::Unmute, "unmuted"},
                                                    {Again::StopThenPlay, "stopped and played"},
                                                    {Again::HolderLost, "the holder lost"},
                                                    {Again::HolderDisconnected, "the holder disconnected"}};
    // Twelve cases, two hosts each, so host numbers 242 to 265 are used.
    int host = 242;
    for (const auto& before : befores)
        for (const auto& again : agains) {
            SCOPED_TRACE(std::string(before.second) + ", " + again.second);
            // A is asked first, B second; B logs in first unless nothing came before.
            const std::string addressA = engineAddress(host++), addressB = engineAddress(host++);
            const QString ipA = QString::fromStdString(addressA), ipB = QString::fromStdString(addressB);
            const auto setup = [](const char* name) {
                NativeTestReceiver::Setup s;
                s.name = name;
                s.loginCode.clear();
                return s;
            };
            LoginGate gate;
            // Receivers are keyed by address so the test can find a receiver from a row's IP.
            std::map<QString, std::unique_ptr<NativeTestReceiver>> receivers;
            // Whatever happens, the held login is let go before the receivers end.
            struct OpenAtEnd
            {
                LoginGate& gate;
                ~OpenAtEnd() { gate.open(); }
            } openAtEnd{gate};
            receivers[ipB] = std::make_unique<NativeTestReceiver>(addressB, setup("room-b"));
            ASSERT_TRUE(receivers[ipB]->started);
            // For FailedAttempt, A is started only after the first login to it has failed; the
            // gate is installed before A is returned, so its first Login is already held.
            const auto startA = [&] {
                receivers[ipA] = std::make_unique<NativeTestReceiver>(addressA, setup("room-a"));
                if (before.first == Before::LoginRunning)
                    gate.hold(*receivers[ipA]);
                return receivers[ipA]->started;
            };
            if (before.first != Before::FailedAttempt) {
                ASSERT_TRUE(startA());
            }

            auto controller = makeController();
            controller->setSettingsValue(QStringLiteral("ENABLE_HOTKEY"), false);
            controller->loadDefaultSetting();
            QSignalSpy notices(controller.get(), &Controller::notifyEvent);
            QSignalSpy success(controller.get(), &Controller::loginSuccess);
            DeviceListModel* rows = controller->currentReceivers();
            // Counts the audio frames on channel 0 of the receiver at that address.
            const auto frames = [&](const QString& ip) { return receivers[ip]->fake.AudioFrames(0).size(); };
            // Shares to every receiver in the window's row order.
            const auto shareToAll = [&] {
                for (int row = 0; row < rows->rowCount(); ++row)
                    controller->startMirroring(rows->getDevice(row)->getIP());
            };

            // A is always asked first; only in the Nothing case is it also the first to log in.
            controller->login(ipA);
            switch (before.first) {
            case Before::Nothing:
                ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
                controller->login(ipB);
                ASSERT_TRUE(eventually([&] { return success.count() == 2; }, 20000));
                break;
            case Before::FailedAttempt:
                ASSERT_TRUE(eventually([&] { return notices.count() == 1; }, 20000));
                EXPECT_EQ(notices.at(0).at(0).toInt(), ClientInfo::CONNECTION_FAILED);
                controller->login(ipB);
                ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
                ASSERT_TRUE(startA());
                controller->login(ipA);
                ASSERT_TRUE(eventually([&] { return success.count() == 2; }, 20000));
                break;
            case Before::LoginRunning:
                // WaitMethod with a zero timeout is polled until A has received Login; that proves
                // A's login is running while B logs in, so B is the only success.
                ASSERT_TRUE(eventually([&] { return !receivers[ipA]->rpc.WaitMethod("Login", 0).isNull(); }, 20000));
                controller->login(ipB);
                ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
                break;
            }
            shareToAll();
            // The receiver in row 0 when sharing starts is the one expected to hold the sound.
            const QString holder = rows->getDevice(0)->getIP();
            ASSERT_TRUE(eventually([&] { return frames(holder) > 0; }, 20000)) << "no sound at the first receiver";

            switch (again.first) {
            case Again::Unmute:
                controller->setAudioProjecton(false);
                controller->setAudioProjecton(true);
                break;
            case Again::StopThenPlay:
                for (int row = 0; row < rows->rowCount(); ++row)
                    controller->stopMirroring(rows->getDevice(row)->getIP());
                // The window moves the sound to its first receiver before it plays.
                controller->switchAudioProjection();
                shareToAll();
                break;
            case Again::HolderLost:
                // Closing the holder's command connection makes the controller lose that receiver.
                receivers[holder]->fake.CloseCommand();
                ASSERT_TRUE(eventually(
                    [&] {
                        for (const auto& notice : notices)
                            if (notice.at(0).toInt() == ClientInfo::RECEIVER_DISCONNECT)
                                return true;
                        return false;
                    },
                    20000));
                EXPECT_EQ(controller->getDisconnectAudioDeviceName(),
                          holder == ipA ? QStringLiteral("room-a") : QStringLiteral("room-b"));
                // The window asks whether the sound moves on; the presenter says yes.
                if (!controller->getFirstDeviceName().isEmpty())
                    controller->switchAudioProjection();
                break;
            case Again::HolderDisconnected:
                // The holder's name is recorded as the disconnected audio device before the holder
                // is logged out.
                controller->setDisconnectAudioDeviceName(rows->getDevice(0)->getName());
                controller->logout(holder);
                break;
            }
            // A's held login finishes only after the sound has changed hands, so it joins as a
            // late receiver and is then shared to.
            if (before.first == Before::LoginRunning) {
                gate.open();
                ASSERT_TRUE(eventually([&] { return rows->getDeviceIndexByIP(ipA) >= 0; }, 20000));
                controller->startMirroring(ipA);
            }

            // Sound flows at the window's first receiver, and while it does,
            // none reaches the other.
            ASSERT_GE(rows->rowCount(), 1);
            const QString first = rows->getDevice(0)->getIP();
            const QString other = first == ipA ? ipB : ipA;
            // The first receiver must gain 5 frames from here, which shows sound is flowing before
            // the other receiver is measured.
            const size_t start = frames(first);
            EXPECT_TRUE(eventually([&] { return frames(first) >= start + 5; }, 20000))
                << "no sound at the first receiver " << first.toStdString();
            const size_t otherMark = frames(other), firstMark = frames(first);
            // While the first receiver gains 10 more frames, the other's count must not move at
            // all.
            EXPECT_TRUE(eventually([&] { return frames(first) >= firstMark + 10; }, 20000));
            // After HolderLost or HolderDisconnected the other receiver can be gone from the list,
            // and then it has nothing to check.
            if (rows->getDeviceIndexByIP(other) >= 0) {
                EXPECT_EQ(frames(other), otherMark) << "sound at the second receiver " << other.toStdString();
            }
            controller->logoutAll();
            controller.reset();
        }
    EXPECT_FALSE(tone.failed());
}

// The receiver with the sound is lost; while the window asks whether the sound
// moves on, the presenter mutes, then answers yes. The answer chooses the
// receiver, it does not unmute: the window shows muted and no sound goes out
// until the presenter unmutes. The engine used to turn the sound on at the
// answer while the window still showed it muted.
TEST_F(ControllerEngineTest, MutedBeforeTheAnswerToMoveTheSoundStaysMuted)
{
    PulseTestDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << "the private sound daemon did not start";
    TonePlayer tone(1000);
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    // Pictures keep coming while the screen changes: they are the clock that
    // shows the sound stays away.
    painter.startAnimation(15);

    const auto setup = [](const char* name) {
        NativeTestReceiver::Setup s;
        s.name = name;
        s.loginCode.clear();
        return s;
    };
    const std::string addressA = engineAddress(170), addressB = engineAddress(171);
    const QString ipA = QString::fromStdString(addressA), ipB = QString::fromStdString(addressB);
    NativeTestReceiver a(addressA, setup("room-a")), b(addressB, setup("room-b"));
    ASSERT_TRUE(a.started && b.started);

    // A raw pointer to the engine is kept before ownership moves, so the test can call settle and
    // clientOf on it later.
    auto engine = std::make_unique<DesktopClientContainer>();
    DesktopClientContainer* facade = engine.get();
    auto controller = std::make_unique<Controller>(
        nullptr, false, std::move(engine),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    controller->setSettingsValue(QStringLiteral("ENABLE_HOTKEY"), false);
    controller->loadDefaultSetting();
    QSignalSpy notices(controller.get(), &Controller::notifyEvent);
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    controller->login(ipA);
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    controller->login(ipB);
    ASSERT_TRUE(eventually([&] { return success.count() == 2; }, 20000));
    controller->startMirroring(ipA);
    controller->startMirroring(ipB);
    ASSERT_TRUE(eventually([&] { return !a.fake.AudioFrames(0).empty(); }, 20000)) << "no sound at the first receiver";

    a.fake.CloseCommand();
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& notice : notices)
                if (notice.at(0).toInt() == ClientInfo::RECEIVER_DISCONNECT)
                    return true;
            return false;
        },
        20000));
    // The window's question is ready once room-b is named as the first device.
    ASSERT_TRUE(eventually([&] { return controller->getFirstDeviceName() == QStringLiteral("room-b"); }, 20000));
    // Muted from the mini panel, then "Yes" to the window's question.
    controller->setAudioProjecton(false);
    controller->switchAudioProjection();
    // settle must return true for B before the client's state is read.
    ASSERT_TRUE(facade->settle(ipB));

    // The window's mute state is read from the ENABLE_AUDIO_MIRRORING setting; the engine client
    // must agree with it.
    const bool windowShowsSound = controller->getSettingsValue(QStringLiteral("ENABLE_AUDIO_MIRRORING")).toBool();
    EXPECT_FALSE(windowShowsSound) << "the window shows muted";
    DesktopClient* clientB = facade->clientOf(ipB);
    ASSERT_TRUE(clientB);
    EXPECT_EQ(clientB->audioProjection(), windowShowsSound);
    const size_t soundMark = b.fake.AudioFrames(0).size();
    const size_t pictureMark = b.fake.VideoFrames(0).size();
    // Twenty more video frames to B serve as the time window in which no audio frame may arrive.
    ASSERT_TRUE(b.fake.WaitVideoFrames(0, pictureMark + 20, 20000)) << "the share to the second receiver stopped";
    EXPECT_EQ(b.fake.AudioFrames(0).size(), soundMark) << "sound at the second receiver while the window shows muted";

    // Unmuted, the sound is at the receiver the answer chose.
    controller->setAudioProjecton(true);
    EXPECT_TRUE(eventually([&] { return b.fake.AudioFrames(0).size() >= soundMark + 5; }, 20000))
        << "no sound at the second receiver once unmuted";
    painter.stopAnimation();
    controller->logoutAll();
    controller.reset();
    EXPECT_FALSE(tone.failed());
}
