#include "AppProcess.h"
#include "CodeLeak.h"
#include "UserFolders.h"

#include "common/LogManager.h"
#include "common/TempDir.h"
#include "engine/EngineTypes.h"

#include "../engine/EngineTestSupport.h"
#include "../engine/NativeTestReceiver.h"
#include "../engine/ShareableLegacyReceiver.h"
#include "FakeLegacyReceiver.h"
#include "OwnAuthorityUnifiedReceiver.h"
#include "platform/PortalTestDesktop.h"
#include "platform/PrivateXServer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSettings>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
struct SlowReceiverRun;

struct AppProcessTest : AppProcess
{
    void startSharing(SlowReceiverRun& run);

    // The stored stop key, "Ctrl+Meta+S": Control+Super+S on this desktop.
    static void pressStopKey()
    {
        X11DisplayPtr keyboard = x11::openDisplay(nullptr);
        ASSERT_TRUE(keyboard);
        for (KeySym key : {XK_Control_L, XK_Super_L, XK_s})
            XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), key), True, CurrentTime);
        for (KeySym key : {XK_s, XK_Super_L, XK_Control_L})
            XTestFakeKeyEvent(keyboard.get(), XKeysymToKeycode(keyboard.get(), key), False, CurrentTime);
        XSync(keyboard.get(), False);
    }

    // The program's own log file (the engine's lines go there).
    QByteArray programLog() const
    {
        QFile log(QString::fromStdString(dir.path()) + "/cache/Veylis/log.dat");
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
};
} // namespace

TEST_F(AppProcessTest, StartsWithItsWindowAndQuitsWhenALaterStartSaysSo)
{
    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();

    // A later start without a command leaves the first one alone.
    QProcess idle;
    start(idle, {});
    ASSERT_TRUE(idle.waitForFinished(30000)) << idle.readAll().toStdString();
    EXPECT_EQ(idle.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(idle.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess closer;
    start(closer, {"-X"});
    // The hand-over gives each of its three steps 10 s; under a loaded run the
    // whole of that can be used before the closer exits.
    ASSERT_TRUE(closer.waitForFinished(60000));
    EXPECT_EQ(closer.exitCode(), 0);

    ASSERT_TRUE(first.waitForFinished(30000)) << output.toStdString();
    output += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
}

TEST_F(AppProcessTest, AStartWhileTheLastInstanceEndsWaitsForItAndComesUpItself)
{
    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();

    QProcess closer;
    start(closer, {"-X"});
    ASSERT_TRUE(closer.waitForFinished(60000));
    // At once, while the first is still ending.
    QProcess next;
    start(next, {});
    QByteArray nextOutput;
    EXPECT_TRUE(waitForOutput(next, nextOutput, "main window shown", 60000)) << nextOutput.toStdString();

    ASSERT_TRUE(first.waitForFinished(30000)) << output.toStdString();
    output += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // The window and its bindings went before what they are bound to.
    EXPECT_FALSE(output.contains("TypeError")) << output.toStdString();

    if (next.state() == QProcess::Running) {
        QProcess secondCloser;
        start(secondCloser, {"-X"});
        ASSERT_TRUE(secondCloser.waitForFinished(60000));
        ASSERT_TRUE(next.waitForFinished(30000));
        EXPECT_EQ(next.exitCode(), 0);
    }
}

TEST_F(AppProcessTest, AMarkerLeftByAKilledInstanceHidesNoLaterOne)
{
    const QString tmp = QString::fromStdString(dir.path()) + "/tmp";
    QProcess killed;
    start(killed, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(killed, output, "main window shown", 60000)) << output.toStdString();
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    // Its key file is cleared away with the temporary files: the next key
    // file gets the old one's inode back, and with it the dead instance's key.
    const QStringList keyFiles = QDir(tmp).entryList({"qipc_sharedmemory_*"}, QDir::Files);
    ASSERT_EQ(keyFiles.size(), 1);
    const QByteArray keyFile = QFile::encodeName(tmp + "/" + keyFiles.first());
    const key_t deadKey = ftok(keyFile.constData(), 'Q');
    ASSERT_TRUE(QFile::remove(keyFile));

    QProcess first;
    start(first, {});
    output.clear();
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    QProcess idle;
    start(idle, {});
    ASSERT_TRUE(idle.waitForFinished(30000)) << idle.readAll().toStdString();
    EXPECT_EQ(idle.exitCode(), 0);

    // Ended by the session, the instance quits as usual and takes its marker along.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QDir(tmp).entryList({"qipc_sharedmemory_*"}, QDir::Files).isEmpty());

    // Where the inode was not reused, the dead marker is still there: the
    // machine gets it back.
    const int deadMarker = shmget(deadKey, 0, 0);
    shmid_ds state = {};
    if (deadMarker != -1 && shmctl(deadMarker, IPC_STAT, &state) == 0 && state.shm_nattch == 0)
        shmctl(deadMarker, IPC_RMID, nullptr);
}

TEST_F(AppProcessTest, StartLeavesAnEmptyOwnerOnlySdkLogBesideTheLogAndIgnoresHandedOverCommands)
{
    const QString base = QString::fromStdString(dir.path());
    const QString logFolder = base + "/cache/Veylis";
    QDir().mkpath(logFolder);
    for (const QString& path :
         {logFolder + "/Reflexon2ClientAll.log", base + "/log.txt", base + "/Reflexon2ClientAll.log"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        file.write("old");
    }
    QProcess first;
    start(first, {"start"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    ASSERT_TRUE(QFile::exists(logFolder + "/log.dat")) << output.toStdString();
    EXPECT_FALSE(QFile::exists(base + "/log.txt"));
    const QFileInfo sdkLog(logFolder + "/Reflexon2ClientAll.log");
    EXPECT_EQ(sdkLog.size(), 0);
    EXPECT_EQ(sdkLog.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A file of that name in the working folder is not the program's any more.
    EXPECT_EQ(QFileInfo(base + "/Reflexon2ClientAll.log").size(), 3);

    // "start" is also the automatic-test syntax, whose instance ignores
    // handed-over commands.
    QProcess closer;
    start(closer, {"-X"});
    // The hand-over gives each of its three steps 10 s; under a loaded run the
    // whole of that can be used before the closer exits.
    ASSERT_TRUE(closer.waitForFinished(60000));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    first.waitForFinished(30000);
}

TEST_F(AppProcessTest, LosingTheDisplayEndsTheIdleProgramWithStatusOneAndOneLine)
{
    PrivateXServer server(1024, 768);
    ASSERT_TRUE(server.ok());
    env.insert("DISPLAY", QString::fromStdString(server.name()));
    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    // The hot keys hold an X connection of their own, as do the display
    // server's users: the program is idle with all of them open.
    server.end();
    ASSERT_TRUE(first.waitForFinished(60000)) << output.toStdString();
    output += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(first.exitCode(), 1) << output.toStdString();
    EXPECT_EQ(output.count("the display went away"), 1) << output.toStdString();
    EXPECT_FALSE(output.contains("terminate called")) << output.toStdString();
    EXPECT_FALSE(output.contains("XIO:")) << output.toStdString();
    QFile log(QString::fromStdString(dir.path()) + "/cache/Veylis/log.dat");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("the display went away"), 1);
}

TEST_F(AppProcessTest, ALaterStartHandsItsLoginOverAndTheFirstLogsIn)
{
    const std::string address = engineAddress(181);
    NativeTestReceiver::Setup setup;
    setup.name = "room-9";
    setup.askForCode = true;
    setup.loginCode = "4242";
    NativeTestReceiver receiver(address, setup);
    ASSERT_TRUE(receiver.started);

    QProcess first;
    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();

    QProcess second;
    start(second, {"-L", "-IP", QString::fromStdString(address), "-C", "4242"});
    ASSERT_TRUE(second.waitForFinished(60000)) << second.readAll().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The later start never opened a window of its own.
    EXPECT_FALSE(second.readAll().contains("main window shown"));

    const Json::Value login = receiver.rpc.WaitMethod("Login", 60000);
    ASSERT_FALSE(login.isNull()) << output.toStdString();
    EXPECT_EQ(login["params"]["Password"].asString(), "4242");

    // Pressed while the window does not have the focus.
    ASSERT_NO_FATAL_FAILURE(pressStopKey());
    EXPECT_TRUE(waitForOutput(first, output, "[Controller::onRecvHotkey] 1", 30000)) << output.toStdString();

    QProcess closer;
    start(closer, {"-X"});
    // The hand-over gives each of its three steps 10 s; under a loaded run the
    // whole of that can be used before the closer exits.
    ASSERT_TRUE(closer.waitForFinished(60000));
    ASSERT_TRUE(first.waitForFinished(30000));
    output += first.readAll();
    EXPECT_EQ(first.exitCode(), 0);
    // The handed-over record reached the log only with its code masked.
    EXPECT_TRUE(output.contains("LoginCode:")) << output.toStdString();
    EXPECT_FALSE(containsCode(output, "4242")) << output.toStdString();
}

TEST_F(AppProcessTest, CodesGivenToTheProgramReachNoLog)
{
    const QString base = QString::fromStdString(dir.path());
    // A companion code stored before the start, and a login code on the command line.
    const QString codeFile = base + "/config/Veylis/companion-code";
    QDir().mkpath(QFileInfo(codeFile).absolutePath());
    {
        QFile file(codeFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write("6284");
    }
    // Every category but the script engine's disassembly, whose addresses
    // may hold any four digits.
    env.insert("QT_LOGGING_RULES", "*.debug=true;qt.v4.asm.debug=false");
    QProcess first;
    start(first, {"-L", "-IP", "127.0.43.9", "-C", "5917"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    // The login with that code has been tried (nothing listens there) once the
    // controller has the login's outcome.
    EXPECT_TRUE(waitForOutput(first, output, "[Controller::onLoginResult]", 60000)) << output.toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    output += first.readAll();

    for (const char* secret : {"5917", "6284"})
        EXPECT_FALSE(containsCode(output, secret)) << secret << " in the output:\n" << output.toStdString();
    // Every file the run wrote except the code's own.
    int logs = 0;
    QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == codeFile)
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray content = file.readAll();
        logs += path.endsWith("/log.dat");
        for (const char* secret : {"5917", "6284"})
            EXPECT_FALSE(containsCode(content, secret)) << secret << " in " << path.toStdString();
    }
    EXPECT_EQ(logs, 1); // the application's log was among them
}

// A first-generation receiver of the supported product (OEM 5, product 3)
// logs in from the program and is shown the screen; another product is refused.
TEST_F(AppProcessTest, TheSupportedFirstGenerationReceiverLogsInAndIsShownTheScreen)
{
    const std::string refusedAddress = engineAddress(186);
    FakeLegacyReceiver refused(refusedAddress);
    refused.SetProductCodes(4, 5);
    ASSERT_TRUE(refused.StartCommand());
    const std::string address = engineAddress(187);
    FakeLegacyReceiver legacy(address);
    legacy.SetProductCodes(3, 5);
    ASSERT_TRUE(startShareableLegacy(legacy));

    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    handOver({"-L", "-IP", QString::fromStdString(refusedAddress)});
    ASSERT_TRUE(waitForOutput(first, output, "setWarningType, code = -110", 60000)) << output.toStdString();
    handOver({"-L", "-IP", QString::fromStdString(address)});
    ASSERT_TRUE(waitForOutput(first, output, "result =  101", 60000)) << output.toStdString();
    handOver({"-F"});
    EXPECT_TRUE(legacy.WaitImagePackets(1, 60000)) << output.toStdString();
    quit(first, output);
}

// Every generation refuses the address at once: the presenter hears of it
// then, well before the ten-second connect time-out.
TEST_F(AppProcessTest, AWrongAddressFailsAtOnce)
{
    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    handOver({"-L", "-IP", QString::fromStdString(engineAddress(188))});
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(waitForOutput(first, output, "result =  105", 60000)) << output.toStdString();
    EXPECT_LT(took.elapsed(), 8000) << "the login waited for the connect time-out";
    EXPECT_TRUE(waitForOutput(first, output, "setWarningType, code = -106", 30000)) << output.toStdString();
    quit(first, output);
}

// A unified receiver whose authority is not trusted: the presenter is told so;
// with that authority's file named in the setting, the same receiver logs in.
TEST_F(AppProcessTest, AnUntrustedUnifiedReceiverIsNamedAndTheCaFileSettingTrustsIt)
{
    OwnAuthorityUnifiedReceiver receiver(engineAddress(189));
    ASSERT_TRUE(receiver.started);

    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        if (trusted) {
            QSettings settings(QString::fromStdString(dir.path()) + "/config/Veylis/Veylis.conf", QSettings::IniFormat);
            settings.setValue("RECEIVER_CA_FILE", QString::fromStdString(receiver.ca.certPath));
        }
        QProcess first;
        start(first, {});
        QByteArray output;
        ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
        handOver({"-L", "-IP", QString::fromStdString(receiver.address)});
        if (trusted)
            EXPECT_TRUE(waitForOutput(first, output, "result =  101", 60000)) << output.toStdString();
        else
            EXPECT_TRUE(waitForOutput(first, output, "setWarningType, code = -113", 60000)) << output.toStdString();
        quit(first, output);
        // The program's log file, the one a log report sends, says why.
        QFile log(QString::fromStdString(dir.path()) + "/cache/Veylis/log.dat");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        const QByteArray refusal = "login to " + QByteArray::fromStdString(receiver.address) +
            " refused, error -6527015, certificate not trusted: the receiver's certificate, room-receiver, is signed "
            "by "
            "an authority that is not trusted (Room Receiver CA)";
        EXPECT_EQ(logged.contains(refusal), !trusted) << logged.right(4000).toStdString();
    }
}

namespace
{
// What the program holds now, read from /proc.
struct ProcessUse
{
    int threads = 0;
    int descriptors = 0;
    long residentKiB = 0;
};

ProcessUse processUse(qint64 pid)
{
    ProcessUse use;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                use.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                use.residentKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    use.descriptors = int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    return use;
}
} // namespace

// A receiver killed in the middle of a share, a hundred times, and twenty
// refused logins: each notice, login and loss gives back what it took.
// Counted after the first loss and the first refusal, once the window's
// notice and the toolkit's caches exist.
TEST_F(AppProcessTest, ReceiverLossesAndRefusedLoginsLeaveThreadsAndDescriptorsFlat)
{
    const QString address = QString::fromStdString(engineAddress(240));
    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();

    auto notices = [&] { return output.count("setWarningType, code = "); };
    auto waitForNotices = [&](int count) {
        QDeadlineTimer deadline(60000);
        while (notices() < count && !deadline.hasExpired() && first.state() == QProcess::Running) {
            first.waitForReadyRead(100);
            output += first.readAll();
        }
        return notices() >= count;
    };

    // A lost receiver's queue and connection threads end some time after its
    // notice (seconds under a thread checker), so a baseline is taken once the
    // counts have held still for 3 s, or after 45 s.
    const auto quiet = [&] {
        ProcessUse use = processUse(first.processId());
        QElapsedTimer still;
        still.start();
        for (QDeadlineTimer deadline(45000); !deadline.hasExpired() && still.elapsed() < 3000;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const ProcessUse now = processUse(first.processId());
            if (now.threads != use.threads || now.descriptors != use.descriptors)
                still.restart();
            use = now;
        }
        return use;
    };
    // A leak stays and grows; the count is taken once it is back within the
    // bound of its reference, or after 20 s.
    const auto settled = [&](const ProcessUse& reference) {
        ProcessUse use = processUse(first.processId());
        for (int k = 0; k < 100 && (use.threads - reference.threads > 2 || use.descriptors - reference.descriptors > 2);
             ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            use = processUse(first.processId());
        }
        return use;
    };

    ProcessUse start;
    constexpr int kLosses = 100;
    for (int n = 0; n < kLosses; ++n) {
        const int before = notices();
        {
            NativeTestReceiver::Setup setup;
            setup.name = "room-loss";
            setup.loginCode.clear();
            NativeTestReceiver receiver(address.toStdString(), setup);
            ASSERT_TRUE(receiver.started) << "loss " << n;
            const int from = output.size();
            handOver({"-L", "-IP", address});
            // The share goes to the current receiver: the program must have
            // taken the login, not only the receiver have heard it.
            ASSERT_TRUE(waitForOutput(first, output, "result =  101", 60000, from))
                << "loss " << n << output.toStdString();
            handOver({"-F"});
            ASSERT_TRUE(receiver.fake.WaitVideoFrames(0, 1, 60000)) << "loss " << n << output.toStdString();
        }
        ASSERT_TRUE(waitForNotices(before + 1)) << "loss " << n << output.toStdString();
        if (n == 0)
            start = quiet();
    }
    const ProcessUse afterLosses = settled(start);

    NativeTestReceiver::Setup coded;
    coded.name = "room-code";
    coded.askForCode = true;
    coded.loginCode = "4242";
    const std::string codedAddress = engineAddress(241);
    NativeTestReceiver receiver(codedAddress, coded);
    ASSERT_TRUE(receiver.started);
    constexpr int kRefusals = 20;
    ProcessUse afterFirstRefusal;
    for (int n = 0; n < kRefusals; ++n) {
        const int before = notices();
        handOver({"-L", "-IP", QString::fromStdString(codedAddress), "-C", "1111"});
        ASSERT_TRUE(waitForNotices(before + 1)) << "refusal " << n << output.toStdString();
        if (n == 0)
            afterFirstRefusal = quiet();
    }
    const ProcessUse end = settled(afterFirstRefusal);

    RecordProperty("resident_kib_after_first_loss", int(start.residentKiB));
    RecordProperty("resident_kib_after_losses", int(afterLosses.residentKiB));
    RecordProperty("resident_kib_after_refusals", int(end.residentKiB));
    std::printf("after the first loss: %d threads, %d descriptors, %ld KiB; after %d losses: %d, %d, %ld KiB; "
                "after the first refusal: %d, %d, %ld KiB; after %d refusals: %d, %d, %ld KiB\n",
                start.threads, start.descriptors, start.residentKiB, kLosses, afterLosses.threads,
                afterLosses.descriptors, afterLosses.residentKiB, afterFirstRefusal.threads,
                afterFirstRefusal.descriptors, afterFirstRefusal.residentKiB, kRefusals, end.threads, end.descriptors,
                end.residentKiB);
    // Fewer than at the baseline is no leak: the toolkit's idle pool threads
    // expire after their own time-out.
    EXPECT_LE(afterLosses.threads - start.threads, 2);
    EXPECT_LE(afterLosses.descriptors - start.descriptors, 2);
    EXPECT_LE(end.threads - afterFirstRefusal.threads, 2);
    EXPECT_LE(end.descriptors - afterFirstRefusal.descriptors, 2);
    quit(first, output);
}

// A receiver that floods the program with events once it is logged in: the
// log file and its rotated copies stay within their bound, and an event said
// over and over takes one line and a count. The rotation size is lowered
// through its setting so that the flood fills every file in seconds.
TEST_F(AppProcessTest, AFloodingReceiverLeavesTheLogFilesUnderTheirBound)
{
    constexpr int kFileKb = 32;
    env.insert(LogManager::kFileSizeSetting, QString::number(kFileKb));
    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    const QString folder = QString::fromStdString(dir.path()) + "/cache/Veylis";
    const QString oldest = folder + QStringLiteral("/log_%1.dat").arg(LogManager::kFileLogBackups);
    NativeTestReceiver::Setup setup;
    setup.name = "room-flood";
    setup.loginCode.clear();
    setup.flood = true;
    const std::string address = engineAddress(190);
    NativeTestReceiver receiver(address, setup);
    ASSERT_TRUE(receiver.started);

    QProcess first;
    start(first, {});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();

    // The console gets every line of the flood: it is read while the test
    // waits, as a terminal would (a full pipe would hold the program). Its
    // beginning and its latest part are kept for a failure's message.
    constexpr int kKeptBytes = 256 * 1024;
    QByteArray head = output, tail = output;
    bool loggedIn = false;
    const auto drainUntil = [&](const std::function<bool()>& done) {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired() && first.state() == QProcess::Running) {
            first.waitForReadyRead(100);
            const QByteArray more = first.readAll();
            loggedIn = loggedIn || (tail.right(64) + more).contains("result =  101");
            head += more.left(std::max(0, kKeptBytes - head.size()));
            tail = (tail + more).right(kKeptBytes);
        }
        return done();
    };
    const auto console = [&] {
        return head.size() < kKeptBytes ? head.toStdString()
                                        : (head + "\n[...]\n" + tail.right(32 * 1024)).toStdString();
    };
    handOver({"-L", "-IP", QString::fromStdString(address)});
    // The share names no receiver, so it goes to the current one: the program
    // must have taken the login, not only the receiver have heard it.
    ASSERT_TRUE(drainUntil([&] { return loggedIn; })) << console();
    // Shared, so that the pointer positions reach the engine too.
    handOver({"-F"});
    ASSERT_TRUE(drainUntil([&] { return !receiver.rpc.WaitMethod("StartSend", 0).isNull(); })) << console();

    // Until the oldest kept file exists and the flood has gone on as long
    // again, so that files were dropped at least once.
    ASSERT_TRUE(drainUntil([&] { return QFile::exists(oldest); }))
        << "flood events sent: " << receiver.rpc.FloodSent() << "\n"
        << console();
    const size_t sent = receiver.rpc.FloodSent();
    EXPECT_TRUE(drainUntil([&] { return receiver.rpc.FloodSent() >= 2 * sent; })) << console();
    quit(first, output);

    const QFileInfoList files = QDir(folder).entryInfoList({"log*.dat"}, QDir::Files);
    EXPECT_EQ(files.size(), int(LogManager::kFileLogBackups) + 1);
    QByteArray all;
    for (const QFileInfo& info : files) {
        // A file ends with the line that passed the size and the rotation's two status lines.
        EXPECT_LE(info.size(), kFileKb * 1024 + 1024) << info.fileName().toStdString();
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        all += file.readAll();
    }
    // Most of the events were counted, not written.
    const int written = all.count("onRFXForwardMessage");
    long long counted = 0;
    const QRegularExpression repeated(QString::fromUtf8("\u2026 repeated (\\d+) times"));
    for (auto it = repeated.globalMatch(QString::fromUtf8(all)); it.hasNext();)
        counted += it.next().captured(1).toLongLong();
    EXPECT_GT(written, 0) << "the flood reached the log";
    EXPECT_GT(counted, 4 * written) << all.right(2000).toStdString();
}

namespace
{
// Logged by the engine when its window thread waits for a receiver, and when
// a question about an existing receiver was refused inside a held lock.
const char kWindowThreadWait[] = "waiting for a receiver on the window thread";
const char kRefusedInsideLock[] = "refused inside a held lock";

// The program and a receiver that logs in without a code and answers one method slowly.
struct SlowReceiverRun
{
    SlowReceiverRun(int host, const char* slowMethod)
        : address(engineAddress(host)), receiver(address, setup(slowMethod))
    {
    }
    static NativeTestReceiver::Setup setup(const char* slowMethod)
    {
        NativeTestReceiver::Setup s;
        s.name = "room-9";
        s.loginCode = "";
        s.answerDelayMs[slowMethod] = 4000;
        return s;
    }
    std::string address;
    NativeTestReceiver receiver;
    QProcess first;
    QByteArray output;
};
} // namespace

// The program logs in to the receiver through the hand-over and is asked to share (-F).
void AppProcessTest::startSharing(SlowReceiverRun& run)
{
    ASSERT_TRUE(run.receiver.started);
    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    start(run.first, {});
    ASSERT_TRUE(waitForOutput(run.first, run.output, "main window shown", 60000)) << run.output.toStdString();
    handOver({"-L", "-IP", QString::fromStdString(run.address)});
    ASSERT_TRUE(waitForOutput(run.first, run.output, "[Controller::onLoginResult]", 60000)) << run.output.toStdString();
    handOver({"-F"});
    ASSERT_FALSE(run.receiver.rpc.WaitMethod("StartSend", 60000).isNull()) << run.output.toStdString();
}

// A stop waits for the receiver's answer off the window thread: a disconnect
// handed over meanwhile runs after it, and the program keeps taking commands.
TEST_F(AppProcessTest, StopThenDisconnectDuringASlowStopBothComplete)
{
    SlowReceiverRun run(182, "StopSend");
    ASSERT_NO_FATAL_FAILURE(startSharing(run));
    ASSERT_TRUE(waitForOutput(run.first, run.output, "[Controller::onMirrorResult]", 60000))
        << run.output.toStdString();

    handOver({"-S"});
    ASSERT_FALSE(run.receiver.rpc.WaitMethod("StopSend", 60000).isNull()) << run.output.toStdString();
    // The receiver still holds its answer.
    handOver({"-O"});
    EXPECT_TRUE(run.receiver.fake.WaitCommandClosed(60000)) << "the disconnect ran after the stop";
    quit(run.first, run.output);
    EXPECT_EQ(run.output.count("[Controller::logout]"), 1) << run.output.toStdString();
    const QByteArray log = programLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(kWindowThreadWait)) << log.toStdString();
    EXPECT_FALSE(log.contains(kRefusedInsideLock)) << log.toStdString();
}

// The Stop key reaches a share whose start still waits for the receiver.
TEST_F(AppProcessTest, StopKeyDuringAStartThatWaitsForTheReceiverStopsIt)
{
    SlowReceiverRun run(183, "StartSend");
    ASSERT_NO_FATAL_FAILURE(startSharing(run));

    // While the receiver keeps its answer.
    ASSERT_NO_FATAL_FAILURE(pressStopKey());
    ASSERT_TRUE(waitForOutput(run.first, run.output, "[Controller::stopMirroring]", 60000)) << run.output.toStdString();
    // The stop runs once the start has its answer, and the share ends.
    EXPECT_FALSE(run.receiver.rpc.WaitMethod("StopSend", 60000).isNull()) << run.output.toStdString();
    quit(run.first, run.output);
    const QByteArray log = programLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(kWindowThreadWait)) << log.toStdString();
    EXPECT_FALSE(log.contains(kRefusedInsideLock)) << log.toStdString();
}

// On a Wayland desktop the presenter is asked for the screen when they first
// share, not when the program starts or logs in; the share then reaches the
// receiver, and its stop is no fault in the log.
TEST_F(AppProcessTest, OnAPortalDesktopThePresenterIsAskedOnTheFirstShareAndAStopWarnsOfNothing)
{
    PortalTestDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    ASSERT_TRUE(desktop.startPortal()) << desktop.error();
    auto questions = [&desktop] {
        int count = 0;
        for (const std::string& call : desktop.calls())
            count += call.find("CreateSession") != std::string::npos;
        return count;
    };
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(desktop.busAddress()));
    env.insert("VEYLIS_DISPLAY_BACKEND", "portal");
    env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
    NativeTestReceiver::Setup setup = NativeTestReceiver::recording();
    setup.loginCode = "";
    const std::string address = engineAddress(184);
    NativeTestReceiver receiver(address, setup);
    ASSERT_TRUE(receiver.started);

    QProcess first;
    QByteArray output;
    start(first, {});
    ASSERT_TRUE(waitForOutput(first, output, "main window shown", 60000)) << output.toStdString();
    handOver({"-L", "-IP", QString::fromStdString(address)});
    ASSERT_TRUE(waitForOutput(first, output, "result =  101", 60000)) << output.toStdString();
    EXPECT_EQ(questions(), 0) << "the presenter was asked before sharing";

    handOver({"-F"});
    waitForOutput(first, output, "NEVERMATCH", 15000);
    ASSERT_FALSE(receiver.rpc.WaitMethod("StartSend", 100).isNull()) << output.right(20000).toStdString();
    EXPECT_EQ(questions(), 1);
    EXPECT_TRUE(eventually([&] { return !receiver.fake.VideoFrames(0).empty(); }, 30000)) << "no picture arrived";
    handOver({"-S"});
    EXPECT_FALSE(receiver.rpc.WaitMethod("StopSend", 60000).isNull()) << output.toStdString();
    quit(first, output);

    const QByteArray log = programLog();
    ASSERT_FALSE(log.isEmpty());
    for (const QByteArray& line : log.split('\n'))
        if (line.contains("PipeWire") || line.contains("Portal")) {
            EXPECT_FALSE(line.contains("[W]") || line.contains("[C]")) << line.toStdString();
        }
}
