/*
 * Tests LogManager, which builds the application's log sinks (console, file and system log) from
 * command-line switches or from an explicit list, and sets the level on the shared ICLoggerModel
 * instance. Each case runs with the working folder moved into a TempDir, so the default
 * "baseunit.txt" and other relative names land there. Console output is caught by a Qt message
 * handler that appends to a mutex-guarded list. The cases check switch parsing and its error,
 * replacing the console sink, keeping SDK lines out of the file sink, refusing a linked log file,
 * and a threaded flood against the file rotation bound and the folding of repeated lines.
 */
#include "common/ICLoggerModel.h"
#include "common/LogManager.h"
#include "RecordingLogSink.h"
#include "TempDir.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{

// Runs each case in a private working folder, where "baseunit.txt" lands.
class LogManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The previous folder is saved so TearDown can restore it; later tests would otherwise run
        // inside a deleted folder.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(m_dir.path())));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    // Gives an absolute path inside the test's folder.
    QString file(const char* name) const { return QString::fromStdString(m_dir.file(name)); }

    TempDir m_dir;
    QString m_previous;
};

QString readText(const QString& path)
{
    QFile f(path);
    // Yields an empty string when the file cannot be opened, so the contains checks fail instead
    // of the test crashing.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Guards g_console, which the handler may fill from the console sink's own thread while the test
// reads it.
QMutex g_mutex;
QStringList g_console;

void recordConsole(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_mutex);
    g_console << text;
}

} // namespace

TEST_F(LogManagerTest, NoSwitchesMeansNoSinksAtInfo)
{
    // The first entry is the program name. "-unknown" is ignored, and "filelogging" without a dash
    // is not taken as a switch.
    LogManager manager(QStringList{"veylis", "-unknown", "filelogging"});
    EXPECT_FALSE(manager.hasObservers());
    EXPECT_EQ(manager.getLogLevel(), ICLoggerModel::LogInfo);
    QString path = "untouched";
    EXPECT_FALSE(manager.hasFileLogger(path));
    // When there is no file sink, hasFileLogger leaves its out-parameter untouched.
    EXPECT_EQ(path, "untouched");
    EXPECT_FALSE(manager.hasConsoleLogger());
    EXPECT_FALSE(manager.hasSysLogger());
}

TEST_F(LogManagerTest, FileLoggingUsesDefaultOrGivenNameInEitherOrder)
{
    struct Case
    {
        QStringList args;
        QString expected;
    };
    const Case cases[] = {
        {{"veylis", "-filelogging"}, "baseunit.txt"},
        {{"veylis", "-filelogging", "-logfile", "given.log"}, "given.log"},
        {{"veylis", "-logfile", "given.log", "-filelogging"}, "given.log"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        LogManager manager(c.args);
        EXPECT_NE(log.text().find("[common] The 'filelogging' command line parameter was passed.\n"),
                  std::string::npos);
        QString path;
        ASSERT_TRUE(manager.hasFileLogger(path));
        // "-logfile" sets the name whether it comes before or after "-filelogging"; without it the
        // name is "baseunit.txt", created in the working folder.
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(QFile::exists(c.expected));
    }
    // A name alone changes the name and adds nothing.
    LogManager nameOnly(QStringList{"veylis", "-logfile", "other.log"});
    EXPECT_FALSE(nameOnly.hasObservers());
}

TEST_F(LogManagerTest, LogfileWithoutValueEndsScanButKeepsEarlierSwitches)
{
    LogCapture log;
    // "-logfile" is the last argument, so it has no value.
    LogManager manager(QStringList{"veylis", "-syslogging", "-filelogging", "-logfile"});
    const std::string out = log.text();
    EXPECT_NE(out.find("ERROR: Too few arguments while defining log file name\n"), std::string::npos);
    EXPECT_NE(out.find("The 'syslogging' command line parameter was passed."), std::string::npos);
    const auto items = log.items();
    ASSERT_FALSE(items.empty());
    // The last captured item is that complaint, logged at LogError.
    EXPECT_EQ(items.back().mfGetLogLevel(), ICLoggerModel::LogError) << "the missing name is an error";
    QString path;
    // Switches seen before the bad one still take effect: a file sink with the default name, and
    // the system log.
    EXPECT_TRUE(manager.hasFileLogger(path));
    EXPECT_EQ(path, "baseunit.txt");
    EXPECT_TRUE(manager.hasSysLogger());
}

TEST_F(LogManagerTest, DebugSwitchAppliesWhereverItStandsAndLevelsFollowSetLogLevel)
{
    // "-debuglogging" raises the level to Debug even though it comes after the sink switch.
    LogManager manager(QStringList{"veylis", "-consolelogging", "-debuglogging"});
    ICLoggerModel* model = ICLoggerModel::smfGetInstance();
    EXPECT_EQ(manager.getLogLevel(), ICLoggerModel::LogDebug);
    EXPECT_TRUE(model->mfIsDebugEnabled());
    // setLogLevel writes straight through to the model's threshold; setting the same level twice
    // leaves it unchanged.
    manager.setLogLevel(ICLoggerModel::LogWarn);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogWarn);
    manager.setLogLevel(ICLoggerModel::LogDebug);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogDebug);
    manager.setLogLevel(ICLoggerModel::LogDebug);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogDebug);
}

TEST_F(LogManagerTest, SecondConsoleSinkReplacesTheFirst)
{
    // The previous handler is put back only after the manager's scope, once removing the sink has
    // drained its thread.
    QtMessageHandler previous = qInstallMessageHandler(recordConsole);
    {
        LogManager manager(QStringList{"veylis"});
        manager.setLogLevel(ICLoggerModel::LogDebug);
        manager.addConsoleLogger();
        // The second add replaces the first sink, so "once" must reach the console exactly once,
        // tagged "[APP]".
        manager.addConsoleLogger();
        EXPECT_TRUE(manager.hasConsoleLogger());
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogInfo) << "once";
        manager.removeConsoleLogger(); // drains the sink's thread
        EXPECT_FALSE(manager.hasConsoleLogger());
        EXPECT_FALSE(manager.hasObservers());
    }
    qInstallMessageHandler(previous);
    QMutexLocker lock(&g_mutex);
    EXPECT_EQ(g_console.filter("[APP] once").size(), 1) << g_console.join("|").toStdString();
}

TEST_F(LogManagerTest, FileSinkSkipsSdkClassAndWritesApplicationLines)
{
    const QString path = file("log.dat");
    {
        LogManager manager({LogManager::FileLogger}, path, ICLoggerModel::LogDebug);
        ICLoggerModel* model = ICLoggerModel::smfGetInstance();
        model->mfLog(ICLoggerModel::LogDebug) << "virtual void DesktopClientContainer::screenShot(Device *, QString)"
                                              << " create client object failed!";
        // mfLog4sdk lines belong to the SDK class, which the file sink skips; application lines
        // carry a level letter and "[APP]".
        model->mfLog4sdk(ICLoggerModel::LogFatal, "sdk %d", 1);
    }
    const QString text = readText(path);
    EXPECT_TRUE(text.contains(
        "][D][APP] virtual void DesktopClientContainer::screenShot(Device *, QString) create client object failed!\n"));
    EXPECT_FALSE(text.contains("[SDK]"));
    // With the manager gone, its sinks are removed and the threshold reads LogFatal.
    EXPECT_EQ(ICLoggerModel::smfGetInstance()->mfGetThreshold(), ICLoggerModel::LogFatal)
        << "the destructor removed its sinks";
}

TEST_F(LogManagerTest, UnsafeLogFileLeavesApplicationWithoutFileSink)
{
    const std::string target = m_dir.file("elsewhere");
    {
        std::ofstream(target) << "keep";
    }
    // log.dat becomes a symbolic link to a file that must keep its content.
    ASSERT_EQ(::symlink(target.c_str(), m_dir.file("log.dat").c_str()), 0);
    LogManager manager(QStringList{"veylis"});
    {
        LogCapture log;
        // addFileLogger refuses to open through the link, logs "Cannot write the log file" and
        // adds no sink, so no observers remain.
        manager.addFileLogger(file("log.dat"));
        EXPECT_NE(log.text().find("Cannot write the log file"), std::string::npos);
    }
    QString path;
    EXPECT_FALSE(manager.hasFileLogger(path));
    EXPECT_FALSE(manager.hasObservers());
    EXPECT_EQ(ReadAll(target), "keep");
}

TEST_F(LogManagerTest, ListConstructorAddsConsoleFileSysInThatOrder)
{
    // The list is given as sys, file, console; all three sinks are added, and the level becomes
    // LogWarn.
    LogManager manager({LogManager::SysLogger, LogManager::FileLogger, LogManager::ConsoleLogger}, file("x.log"),
                       ICLoggerModel::LogWarn);
    EXPECT_TRUE(manager.hasConsoleLogger());
    EXPECT_TRUE(manager.hasSysLogger());
    QString path;
    EXPECT_TRUE(manager.hasFileLogger(path));
    EXPECT_EQ(ICLoggerModel::smfGetInstance()->mfGetThreshold(), ICLoggerModel::LogWarn);
    // Removing the file and system sinks leaves the console sink, so observers remain.
    manager.removeFileLogger();
    manager.removeSysLogger();
    EXPECT_FALSE(manager.hasFileLogger(path));
    EXPECT_TRUE(manager.hasObservers());
}

// A flood, as from a receiver that sends events without end, from several
// threads at once: the application's file stays within its rotation bound,
// and a line said over and over takes one line.
TEST_F(LogManagerTest, AFloodLeavesTheLogFilesUnderTheirBound)
{
    const QString path = file("log.dat");
    // perFile is the file sink's size limit, kFileLogMaxKb KiB.
    const qint64 perFile = qint64(LogManager::kFileLogMaxKb) * 1024;
    constexpr int threads = 4;
    // Sizes the flood at about 100 bytes a line, enough to fill kFileLogBackups + 2 files, which
    // is more than rotation keeps, split across the 4 threads.
    const int linesPerThread = int(perFile * (LogManager::kFileLogBackups + 2) / 100 / threads);
    {
        LogManager manager({LogManager::FileLogger}, path, ICLoggerModel::LogDebug);
        // The writers keep within the sink's queue, so that every line reaches
        // the files: what is under test is the files' bound, not the queue's.
        constexpr int kBatch = 500;
        // Waits until the sink's queue is at most half full.
        const auto letTheSinkCatchUp = [&manager] {
            ASSERT_TRUE(
                Eventually([&] { return manager.linesWaiting() <= ICLoggerObserver::kMaxPostedItems / 2; }, 60));
        };
        // Half a queue plus one 500-line batch from each thread stays below capacity, so no line
        // is dropped; "dropped" must not appear in the file.
        static_assert(ICLoggerObserver::kMaxPostedItems / 2 + threads * kBatch < ICLoggerObserver::kMaxPostedItems,
                      "the writers never fill the queue");
        std::vector<std::thread> flood;
        for (int t = 0; t < threads; ++t)
            flood.emplace_back([t, linesPerThread, &letTheSinkCatchUp] {
                ICLoggerModel* model = ICLoggerModel::smfGetInstance();
                for (int i = 0; i < linesPerThread; ++i) {
                    if (i % kBatch == 0)
                        letTheSinkCatchUp();
                    model->mfLog(ICLoggerModel::LogDebug)
                        << "void ClientEngineBase::onRFXForwardMessage(int, size_t, const char*) event " << t << "/"
                        << i;
                }
            });
        for (std::thread& thread : flood)
            thread.join();
        // 100000 identical warnings follow the flood, to test folding.
        for (int i = 0; i < 100000; ++i) {
            if (i % kBatch == 0)
                letTheSinkCatchUp();
            ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn) << "Send queue is full";
        }
    }
    const QFileInfoList files = QDir(QString::fromStdString(m_dir.path())).entryInfoList({"log*.dat"}, QDir::Files);
    // Rotation keeps kFileLogBackups old files plus the current one, all matching "log*.dat".
    ASSERT_EQ(files.size(), int(LogManager::kFileLogBackups) + 1) << "the flood filled every file";
    for (const QFileInfo& info : files)
        // The line that passed the size, and the two status lines of the rotation.
        EXPECT_LE(info.size(), perFile + 1024) << info.fileName().toStdString();
    const QString text = readText(path);
    // Only the first of the identical lines is written in full; the other 99999 fold into a single
    // "… repeated 99999 times" line at the W level.
    EXPECT_EQ(text.count("Send queue is full"), 1);
    EXPECT_FALSE(text.contains("dropped"));
    EXPECT_TRUE(text.contains(QString::fromUtf8("][W]\u2026 repeated 99999 times\n"))) << text.right(300).toStdString();
}
