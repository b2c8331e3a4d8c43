/*
 * Unit tests of Controller against RecordingEngine, a ClientEngineBase stub that records each
 * requested operation as a trimmed string under a mutex and answers logins with loginResult
 * carrying `answer`. Some controller work runs on the global QThreadPool, so calls() and clear()
 * first wait for the pool, and settle() also processes events so results queued from pool threads
 * arrive. The Controller owns the engine through its unique_ptr. The fixture keeps the raw pointer
 * to script answers and read the record.
 */
#include "app/CommandLineRecord.h"
#include "app/Controller.h"
#include "app/DeviceListModel.h"

#include "common/TempDir.h"
#include "engine/ClientEngineBase.h"

#include <QSignalSpy>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
// An engine that records the operations the controller asks for and answers
// logins with a scripted result. Logins may run on pool threads.
class RecordingEngine : public ClientEngineBase
{
public:
    // Read on whatever thread runs the login, so tests change it only between settles.
    LoginResultCode answer = LOGIN_SUCCESS;

    // Waits for the pool to drain first, so pool-thread calls are recorded before the copy is
    // taken.
    std::vector<std::string> calls()
    {
        QThreadPool::globalInstance()->waitForDone();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    void clear()
    {
        QThreadPool::globalInstance()->waitForDone();
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }

    // The result is emitted at once, for the Device that deviceFor gives this address.
    void loginByIP(QString ip, QString code) override
    {
        record("loginByIP " + ip + " " + code);
        Q_EMIT loginResult(deviceFor(ip), answer);
    }
    void loginByIP_VALDOR(QString ip, QString code, bool check, QString host) override
    {
        record(QString("loginByIP_VALDOR %1 %2 %3 %4").arg(ip, code).arg(check).arg(host));
        Q_EMIT loginResult(deviceFor(ip), answer);
    }
    void login(Device* device, QString code) override
    {
        record("login " + device->getIP() + " " + code);
        Q_EMIT loginResult(device, answer);
    }
    // The name of the thread it runs on comes with it: a pool thread.
    void loginByName(QString name) override
    {
        // A 16-byte buffer holds the longest Linux thread name plus its terminator, and
        // "loginByName" fits in it.
        char thread[16] = {0};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        record("loginByName " + name + " on " + thread);
    }
    void logout(Device* d) override { record("logout " + d->getIP()); }
    void startMirroring(Device* d) override
    {
        record("startMirroring " + d->getIP());
        // Sets the shared ClientInfo state the way a real share would, so the controller sees
        // sharing start.
        mClientInfo->setSharingType(ClientInfo::SCREEN_MIRROR);
        mClientInfo->setStreamState(ClientInfo::STREAM_START);
    }
    void pauseMirroring(Device* d) override
    {
        record("pauseMirroring " + d->getIP());
        mClientInfo->setStreamState(ClientInfo::STREAM_PAUSE);
    }
    void resumeMirroring(Device* d) override
    {
        record("resumeMirroring " + d->getIP());
        mClientInfo->setStreamState(ClientInfo::STREAM_START);
    }
    void stopMirroring(Device* d) override
    {
        record("stopMirroring " + d->getIP());
        mClientInfo->setStreamState(ClientInfo::STREAM_STOP);
        mClientInfo->setSharingType(ClientInfo::SHARE_NONE);
    }
    bool changeLayoutType(int layout) override
    {
        record(QString("changeLayoutType %1").arg(layout));
        return true;
    }
    void unregisterHotkey() override { record("unregisterHotkey"); }
    void registerHotkey() override { record("registerHotkey"); }
    void registerHotkey(uint id, QString sequence) override
    {
        record(QString("registerHotkey %1 %2").arg(id).arg(sequence));
    }
    void setRevevoz(bool on, QString code) override { record(QString("setRevevoz %1 %2").arg(on).arg(code)); }
    // Returning false reports the extend request as failed, which makes the controller turn the
    // setting off.
    bool activateExtendDisplay(bool on) override
    {
        record(QString("activateExtendDisplay %1").arg(on));
        return false;
    }
    void startDiscovery() override { record("startDiscovery"); }
    void stopDiscovery() override { }
    // A fixed code that the test expects setDlnaVideo to pass through unchanged.
    int setDlnaVideo(QString, QString) override { return -6528906; }
    int getDlnaVolume() override { return -1; }
    void downloadDriver(int type) override { record(QString("downloadDriver %1").arg(type)); }

private:
    // Trims each entry, so calls formatted with empty trailing fields compare as their plain text.
    void record(const QString& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call.trimmed().toStdString());
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

struct ControllerTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    // Declared before `controller`, so it exists when the controller takes ownership; the fixture
    // never deletes it.
    RecordingEngine* engine = new RecordingEngine;
    Controller controller{
        nullptr, false, std::unique_ptr<ClientEngine>(engine),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"}};

    // Lets results queued from pool threads arrive.
    void settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    // The parse itself must succeed; the autoTesting flag it sets is ignored.
    CommandLineRecord parse(const QStringList& args)
    {
        CommandLineRecord record;
        bool autoTesting = false;
        EXPECT_TRUE(parseCommandLine(args, record, autoTesting));
        return record;
    }
};
} // namespace

TEST_F(ControllerTest, StartUpPushesDefaultSettingsIntoTheEngine)
{
    // These settings are in place before initialize, so they decide the setRevevoz and
    // activateExtendDisplay calls.
    controller.setSettingsValue("ENABLE_REVEVOZ", true);
    controller.setSettingsValue("REVEVOZ_CODE", "5555");
    controller.setSettingsValue("ENABLE_EXTEND_DISPLAY", true);
    controller.initialize();
    const auto calls = engine->calls();
    const std::vector<std::string> expected = {"registerHotkey",
                                               "startDiscovery",
                                               "setRevevoz 1 5555",
                                               "activateExtendDisplay 1",
                                               "unregisterHotkey",
                                               "registerHotkey 0 Ctrl+Meta+P",
                                               "registerHotkey 1 Ctrl+Meta+S",
                                               "registerHotkey 2 Ctrl+Meta+E",
                                               "registerHotkey 3 Ctrl+Meta+M",
                                               "registerHotkey 4 Ctrl+Meta+A"};
    // The whole startup sequence is compared in order, including the five numbered hotkeys
    // registered after unregisterHotkey.
    EXPECT_EQ(calls, expected);
    // The display could not be extended: the next start does not try again.
    EXPECT_EQ(controller.getSettingsValue("ENABLE_EXTEND_DISPLAY"), QVariant(false));
}

// A name the list does not know is looked up off the window thread, on a
// pool thread that carries a name of ours.
TEST_F(ControllerTest, AnUnlistedNameIsLookedUpOnANamedPoolThread)
{
    // "Room 7" is not a dotted address, so it goes to loginByName, and the record shows the pool
    // thread's name.
    controller.login("Room 7");
    settle();
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"loginByName Room 7 on loginByName"});
}

TEST_F(ControllerTest, ACodeGoesToTheReceiverThatAskedForItAndOnlyThere)
{
    QSignalSpy lack(&controller, &Controller::lackCode);
    QSignalSpy success(&controller, &Controller::loginSuccess);
    engine->answer = LOGIN_CODE_REQUIRED;
    controller.login("10.9.0.1");
    settle();
    ASSERT_EQ(lack.count(), 1);
    EXPECT_EQ(lack.at(0).at(0).toString(), "10.9.0.1");
    // The third lackCode argument is false for this first request.
    EXPECT_FALSE(lack.at(0).at(2).toBool());

    // Another receiver reports in between: the code still goes to the first.
    engine->answer = LOGIN_FAILED;
    controller.login("10.9.0.2");
    settle();
    engine->clear();
    engine->answer = LOGIN_SUCCESS;
    EXPECT_FALSE(controller.loginWithCode("10.9.0.2", "1234"));
    EXPECT_TRUE(controller.loginWithCode("10.9.0.1", "1234"));
    settle();
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"login 10.9.0.1 1234"});
    ASSERT_EQ(success.count(), 1);
    EXPECT_EQ(controller.currentReceivers()->getDeviceIndexByIP("10.9.0.1"), 0);
    EXPECT_FALSE(controller.loginWithCode("10.9.0.1", "1234")); // answered: no longer asking
}

TEST_F(ControllerTest, TheRightCodeAfterAWrongOneLogsIn)
{
    QSignalSpy fail(&controller, &Controller::loginFail);
    QSignalSpy success(&controller, &Controller::loginSuccess);
    engine->answer = LOGIN_CODE_REQUIRED;
    controller.login("10.9.0.4");
    settle();
    // A wrong code fails the login but leaves the request open, so the next code is still
    // accepted.
    engine->answer = LOGIN_FAILED;
    ASSERT_TRUE(controller.loginWithCode("10.9.0.4", "1111"));
    settle();
    ASSERT_EQ(fail.count(), 1);

    engine->clear();
    engine->answer = LOGIN_SUCCESS;
    ASSERT_TRUE(controller.loginWithCode("10.9.0.4", "1234"));
    settle();
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"login 10.9.0.4 1234"});
    EXPECT_EQ(success.count(), 1);
}

TEST_F(ControllerTest, LoginResultsBecomeSignalsAndNotices)
{
    QSignalSpy notices(&controller, &Controller::notifyEvent);
    QSignalSpy fail(&controller, &Controller::loginFail);
    const struct
    {
        LoginResultCode code;
        int notice;
    } cases[] = {{LOGIN_CONNECT_FAILED, ClientInfo::CONNECTION_FAILED},
                 {LOGIN_RECEIVER_NOT_SUPPORTED, ClientInfo::AUTHENTICATION_FAILED},
                 {LOGIN_RECEIVER_INFO_FAILED, ClientInfo::WRONG_HOST_OR_IP}};
    // Each failing result maps to exactly one notice with the code in the table.
    for (const auto& c : cases) {
        notices.clear();
        engine->answer = c.code;
        controller.login("10.9.0.3");
        settle();
        ASSERT_EQ(notices.count(), 1) << c.code;
        EXPECT_EQ(notices.at(0).at(0).toInt(), c.notice);
    }
    engine->answer = LOGIN_FAILED;
    controller.login("10.9.0.3");
    settle();
    EXPECT_EQ(fail.count(), 1);
    EXPECT_EQ(controller.currentReceivers()->rowCount(), 0);

    notices.clear();
    // A null device still produces a notice.
    controller.onLoginResult(nullptr, LOGIN_RECEIVER_NOT_SUPPORTED);
    EXPECT_EQ(notices.at(0).at(0).toInt(), ClientInfo::AUTHENTICATION_FAILED);
}

TEST_F(ControllerTest, ALostFirstReceiverGivesOneNoticeAndLeavesTheOtherRow)
{
    Device* first = ClientEngineBase::deviceFor("10.9.1.1");
    first->setName("Hall");
    controller.onLoginResult(first, LOGIN_SUCCESS);
    controller.onLoginResult(ClientEngineBase::deviceFor("10.9.1.2"), LOGIN_SUCCESS);
    // A second success for the same Device adds no row.
    controller.onLoginResult(first, LOGIN_SUCCESS); // no second row
    ASSERT_EQ(controller.currentReceivers()->rowCount(), 2);
    QSignalSpy notices(&controller, &Controller::notifyEvent);
    controller.onConnectClose("10.9.1.1");
    // A second close for the same address gives no further notice.
    controller.onConnectClose("10.9.1.1");
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toInt(), ClientInfo::RECEIVER_DISCONNECT);
    EXPECT_EQ(notices.at(0).at(1).toString(), "Hall");
    EXPECT_EQ(controller.getDisconnectAudioDeviceName(), "");
    EXPECT_EQ(controller.currentReceivers()->rowCount(), 1);
}

TEST_F(ControllerTest, AConnectionFileAppliesToItsOwnLoginOnly)
{
    // The projection shortcut behaviour is set before the VALDOR login, whose recorded check flag
    // and host name follow from it.
    controller.setSettingsValue("SHORTCUT_BEHAVIOR_PROJECTION", "Projection");
    controller.onLogin_Valdor("10.9.2.1", "Projector A");
    settle();
    controller.login("10.9.2.2");
    settle();
    controller.startMirroring_VALDOR("10.9.2.2"); // an ordinary login: no sharing
    controller.startMirroring_VALDOR("10.9.2.1");
    controller.startMirroring_VALDOR("10.9.2.1"); // once
    // The ordinary login records check 0 and an empty host, and only the VALDOR login's first
    // start produces startMirroring.
    const std::vector<std::string> expected = {"loginByIP_VALDOR 10.9.2.1  1 Projector A",
                                               "loginByIP_VALDOR 10.9.2.2  0", "startMirroring 10.9.2.1"};
    EXPECT_EQ(engine->calls(), expected);
}

TEST_F(ControllerTest, HandedOverCommandLinesDriveTheEngine)
{
    // Rows run in order and share state: -P pauses then resumes, a second -S does nothing, and -F
    // without -Q uses layout 512.
    const struct
    {
        QStringList args;
        std::vector<std::string> calls;
    } cases[] = {
        {{"-L", "-IP", "10.9.3.1", "-C", "4321"}, {"loginByIP 10.9.3.1 4321"}},
        // Current receiver already 10.9.3.1: no new login, share in a quarter.
        {{"-F", "-Q", "3", "-IP", "10.9.3.1"}, {"changeLayoutType 3", "startMirroring 10.9.3.1"}},
        {{"-P"}, {"pauseMirroring 10.9.3.1"}},
        {{"-P"}, {"resumeMirroring 10.9.3.1"}},
        {{"-S"}, {"stopMirroring 10.9.3.1"}},
        {{"-S"}, {}},
        // The other quarters, each shared and stopped again.
        {{"-F", "-Q", "1", "-IP", "10.9.3.1"}, {"changeLayoutType 1", "startMirroring 10.9.3.1"}},
        {{"-S"}, {"stopMirroring 10.9.3.1"}},
        {{"-F", "-Q", "2", "-IP", "10.9.3.1"}, {"changeLayoutType 2", "startMirroring 10.9.3.1"}},
        {{"-S"}, {"stopMirroring 10.9.3.1"}},
        {{"-F", "-Q", "4", "-IP", "10.9.3.1"}, {"changeLayoutType 4", "startMirroring 10.9.3.1"}},
        {{"-S"}, {"stopMirroring 10.9.3.1"}},
        {{"-V"}, {}},
        {{"-F", "-IP", "10.9.3.2"}, {"loginByIP 10.9.3.2", "changeLayoutType 512", "startMirroring 10.9.3.2"}},
        {{"-O"}, {"stopMirroring 10.9.3.2", "logout 10.9.3.2"}},
    };
    for (const auto& c : cases) {
        engine->clear();
        // Each command line goes through the same byte form a handed-over instance would send.
        controller.onRecvDataFromIPC(parse(c.args).toBytes());
        settle();
        auto calls = engine->calls();
        // Both lists are sorted because calls from pool threads have no fixed order.
        std::sort(calls.begin(), calls.end());
        auto expected = c.calls;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(calls, expected) << c.args.join(' ').toStdString();
    }

    // Disconnect all, then quit: the loop that runs ends with it.
    engine->clear();
    // Queued so -X runs inside loop.exec, where aboutToQuit can end the loop; the 10 s timer
    // bounds the wait if it does not.
    QMetaObject::invokeMethod(
        &controller, [&] { controller.onRecvDataFromIPC(parse({"-X"}).toBytes()); }, Qt::QueuedConnection);
    QEventLoop loop;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    loop.exec();
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"stopMirroring 10.9.3.1", "logout 10.9.3.1"}));
}

TEST_F(ControllerTest, DlnaAnswersBecomeNoticesAndTheVolumeIsTheLastKnown)
{
    QSignalSpy notices(&controller, &Controller::notifyEvent);
    QSignalSpy ready(&controller, &Controller::dlnaVideoReady);
    QSignalSpy volume(&controller, &Controller::dlnaVolumeChanged);
    // A refusal at once, then the answers the renderer's queue sends later.
    EXPECT_EQ(controller.setDlnaVideo("10.9.4.1", "/tmp/v.mp4"), -6528906);
    Q_EMIT engine->dlnaVideoResult("10.9.4.1", -6528903);
    Q_EMIT engine->dlnaActionResult(-6528902);
    EXPECT_EQ(controller.getDlnaVolume(), 0) << "nothing known yet";
    // A negative reading leaves the known volume unchanged and emits nothing; only 35 becomes the
    // volume.
    Q_EMIT engine->dlnaVolumeResult(-1);
    Q_EMIT engine->dlnaVolumeResult(35);
    EXPECT_EQ(controller.getDlnaVolume(), 35);

    std::vector<int> codes;
    for (const QList<QVariant>& notice : notices)
        codes.push_back(notice.at(0).toInt());
    EXPECT_EQ(codes,
              (std::vector<int>{ClientInfo::STREAMING_VIDEO_FORMAT_NOT_SUPPORT, ClientInfo::STREAMING_NULL_RENDER,
                                ClientInfo::STREAMING_ACTION_TIMEOUT}));
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toString(), "10.9.4.1");
    EXPECT_EQ(ready.at(0).at(1).toInt(), -6528903);
    ASSERT_EQ(volume.count(), 1) << "a failed reading keeps the volume";
    EXPECT_EQ(volume.at(0).at(0).toInt(), 35);
}

TEST_F(ControllerTest, SmallForwardersReachTheEngineAndAMissingLicenceSaysSo)
{
    // The temp paths hold no licence file, so the fixed message is returned.
    EXPECT_EQ(controller.readEULA(), "No EULA file found!");
    controller.downloadDriver(2);
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"downloadDriver 2"});
}

TEST(ControllerAddressTest, OnlyPlainDottedAddressesAreAddresses)
{
    for (const char* yes : {"192.168.0.1", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(Controller::isValidIP(yes)) << yes;
    // Leading zeros, parts over 255, three parts and surrounding spaces all fail.
    for (const char* no : {"192.168.0.01", "256.1.1.1", "1.2.3", " 1.2.3.4", "1.2.3.4 "})
        EXPECT_FALSE(Controller::isValidIP(no)) << no;
}
