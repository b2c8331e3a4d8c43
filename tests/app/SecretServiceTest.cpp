// The companion code in a desktop secret service: a private session bus and a
// keyring daemon of the test's own, unlocked with a password given here.
#include "CodeLeak.h"
#include "UserFolders.h"

#include "app/CompanionCodeStore.h"

#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace
{
// Every Qt message logged during a test, gathered by collect and cleared in SetUp, so tests can
// check that no code appears in any of them.
QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}

// Each test gets its own temporary folder and session bus; the keyring daemon starts only in tests
// that call startKeyring.
struct SecretServiceTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess bus;
    QProcess keyring;
    QtMessageHandler previous = nullptr;

    void SetUp() override
    {
        useOwnUserFolders(base, env);

        bus.setProcessEnvironment(env);
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-daemon is missing";
        QByteArray address;
        QDeadlineTimer deadline(20000);
        // With --print-address=1 the daemon writes its address and a newline to standard output;
        // reading stops at that newline, after 20 s, or when the daemon exits.
        while (!address.contains('\n') && !deadline.hasExpired() && bus.state() == QProcess::Running) {
            bus.waitForReadyRead(100);
            address += bus.readAllStandardOutput();
        }
        address = address.trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Put into env so the keyring daemon and secret-tool join the same private bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(address));
        // This process talks to the private bus only.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        g_messages.clear();
        // The earlier handler is kept and restored in TearDown.
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        // The keyring goes first, before the bus it is registered on; each process gets 10 s after
        // terminate before it is killed.
        for (QProcess* process : {&keyring, &bus})
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000)) {
                    process->kill();
                    process->waitForFinished(10000);
                }
            }
    }

    void startKeyring()
    {
        keyring.setProcessEnvironment(env);
        keyring.setProcessChannelMode(QProcess::MergedChannels);
        keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        ASSERT_TRUE(keyring.waitForStarted(10000)) << "gnome-keyring-daemon is missing";
        // With --unlock the daemon reads the password from standard input.
        keyring.write("keyring-password-for-tests");
        // Written out before the channel closes: nothing runs an event loop here.
        ASSERT_TRUE(keyring.waitForBytesWritten(10000));
        // Closing standard input marks the end of the password.
        keyring.closeWriteChannel();
        QDeadlineTimer deadline(30000);
        // Checks every 50 ms, for up to 30 s, until the store sees a secret service on the bus.
        while (!CompanionCodeStore::secretServiceRuns() && !deadline.hasExpired())
            QThread::msleep(50);
        // On failure, prints the daemon's merged output and the collected messages.
        ASSERT_TRUE(CompanionCodeStore::secretServiceRuns())
            << keyring.readAll().toStdString() << g_messages.join('\n').toStdString();
    }

    // What the secret service holds, read by its own command-line client.
    QString lookedUp()
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start("secret-tool", {"lookup", "application", "veylis"});
        // A timeout returns a marker that no four-digit code can equal.
        if (!tool.waitForFinished(30000))
            return "<no answer>";
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
};
} // namespace

TEST_F(SecretServiceTest, TheCodeLivesInTheSecretServiceAndAnOldFileMovesThere)
{
    ASSERT_NO_FATAL_FAILURE(startKeyring());
    const QString path = base + "/config/companion-code";
    // A store built with false writes the code to the file; the store built next finds the file,
    // moves the code into the service and removes the file.
    ASSERT_TRUE(CompanionCodeStore(path, false).setCode("7391"));
    ASSERT_TRUE(QFile::exists(path));

    CompanionCodeStore store(path);
    EXPECT_EQ(store.code(), "7391");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(lookedUp(), "7391");

    EXPECT_TRUE(store.setCode("4821"));
    // Three digits, five digits, a letter and a leading space are each refused, leaving 4821
    // stored.
    for (const char* bad : {"123", "12345", "12a4", " 1234"})
        EXPECT_FALSE(store.setCode(bad)) << bad;
    EXPECT_EQ(lookedUp(), "4821");
    EXPECT_EQ(CompanionCodeStore(path).code(), "4821");
    EXPECT_FALSE(QFile::exists(path));

    // An empty code is accepted and clears the entry, so secret-tool finds nothing.
    EXPECT_TRUE(store.setCode(""));
    EXPECT_EQ(lookedUp(), "");
    EXPECT_EQ(store.code(), "");

    // Neither code may appear in any logged message.
    for (const QString& line : g_messages)
        EXPECT_FALSE(containsCode(line, QStringLiteral("7391")) || containsCode(line, QStringLiteral("4821")))
            << line.toStdString();
}

TEST_F(SecretServiceTest, ABusWithoutSecretServiceKeepsTheOwnerOnlyFile)
{
    // Only the bus runs here, with no keyring, so the store keeps the code in a file readable and
    // writable by its owner alone.
    ASSERT_FALSE(CompanionCodeStore::secretServiceRuns());
    const QString path = base + "/config/companion-code";
    CompanionCodeStore store(path);
    EXPECT_TRUE(store.setCode("5062"));
    EXPECT_EQ(store.code(), "5062");
    EXPECT_EQ(QFileInfo(path).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    for (const QString& line : g_messages)
        EXPECT_FALSE(containsCode(line, QStringLiteral("5062"))) << line.toStdString();
}
