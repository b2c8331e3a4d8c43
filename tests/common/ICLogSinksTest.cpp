/*
 * Tests the log sinks: ICLoggerFile writing to a path or to an open C FILE, ICConsoleLogger
 * writing through the Qt message handler, and ICSysLogger through its mpWriteSysLog hook.
 * Placeholder filling in Loggable and the Stopwatch are tested too. Most tests feed ICLoggerItem
 * values straight into mpSlotLogEvent and close with mpSlotFinalize, without registering the sink.
 * Only the Loggable test goes through the ICLoggerModel singleton, with a RecordingLogSink
 * registered. A fixed item time makes every expected line exact.
 */
#include "common/ICConsoleLogger.h"
#include "common/ICLoggerFile.h"
#include "common/ICLoggerModel.h"
#include "common/ICSysLogger.h"
#include "common/Loggable.h"
#include "common/Stopwatch.h"
#include "RecordingLogSink.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Level = ICLoggerModel::ICLoggerModelLogLevel;

// Every item carries this time, so each line starts with [21-03-04 05:06:07:089].
const QDateTime kTime(QDate(2021, 3, 4), QTime(5, 6, 7, 89));

ICLoggerItem item(Level level, const QString& text, unsigned long long classId = 0)
{
    // Builds an item whose text gets the [APP] prefix. classId is what the class filters test
    // against.
    return ICLoggerItem(QStringLiteral("[APP] ") + text, kTime, level, 1, QString(), classId);
}

QString lineFor(const char* tag, const QString& text)
{
    // The exact line the file sink writes: time, level tag and text, with no spaces between them,
    // ending in a newline.
    return QStringLiteral("[21-03-04 05:06:07:089]%1[APP] %2\n").arg(QLatin1String(tag), text);
}

QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// Header written at the top of a new or truncated file. The date and time vary, so they are
// matched only as digits.
const QRegularExpression kHeader(QStringLiteral(
    "^===== Log format: 2\\.0 Log file started on \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d =====\\n"));

// Finishes a sink that was never registered, as the model would.
void finish(ICLoggerFile& sink)
{
    sink.mpSlotFinalize();
}

struct QtMessage
{
    QtMsgType type;
    QString category;
    QString text;
};

// The Qt handler may be called from any thread, so the captured messages are guarded by a mutex.
QMutex g_messagesMutex;
std::vector<QtMessage> g_messages;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QMutexLocker lock(&g_messagesMutex);
    g_messages.push_back({type, QString::fromLatin1(context.category), text});
}

// Records syslog calls instead of sending them to the system log. entries must be set before
// anything is logged.
class CapturedSysLogger : public ICSysLogger
{
public:
    struct Entry
    {
        int priority;
        std::string format;
        std::string text;
    };
    std::vector<Entry>* entries = nullptr;

protected:
    void mpWriteSysLog(int priority, const char* format, const char* text) override
    {
        entries->push_back({priority, format, text});
    }
};

// Lets a test switch mfIsLogging off to show that icLog then logs nothing.
class CountingLoggable : public Loggable
{
public:
    bool enabled = true;
    bool mfIsLogging(ICLogLevel) const override { return enabled; }
};

} // namespace

// The arguments after the level are the rotation size in kB and the backup count, both 0 here, and
// append.
TEST(ICLoggerFile, NewFileHasHeaderAndOneLinePerMessageWithLevelTags)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("app.log"));
    {
        ICLoggerFile sink(path, ICLoggerModel::LogStatus, 0, 0, true);
        ASSERT_TRUE(sink.mfCheckAccess());
        // The values -1, 1 and 9 are all tagged [U]. Only 0 and 2 to 5 get their own tags.
        for (int l : {-1, 0, 1, 2, 3, 4, 5, 9})
            sink.mpSlotLogEvent(item(static_cast<Level>(l), QString::number(l)));
        finish(sink);
    }
    const QString text = readText(path);
    ASSERT_TRUE(kHeader.match(text).hasMatch()) << text.toStdString();
    const QString body = text.mid(text.indexOf('\n') + 1);
    EXPECT_EQ(body,
              lineFor("[U]", "-1") + lineFor("[D]", "0") + lineFor("[U]", "1") + lineFor("[I]", "2") +
                  lineFor("[W]", "3") + lineFor("[C]", "4") + lineFor("[F]", "5") + lineFor("[U]", "9"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    // The sink creates the file with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner only";
}

// Appending to a file that already has content writes no second header. append set to false
// empties the file and writes a new header.
TEST(ICLoggerFile, AppendToNonEmptyFileAddsNoHeaderWhileTruncateRestarts)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("app.log"));
    {
        ICLoggerFile first(path, ICLoggerModel::LogDebug, 0, 0, true);
        first.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "one"));
        finish(first);
    }
    {
        ICLoggerFile again(path, ICLoggerModel::LogDebug, 0, 0, true);
        again.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "two"));
        finish(again);
    }
    QString text = readText(path);
    EXPECT_EQ(text.count("===== Log format"), 1);
    EXPECT_TRUE(text.endsWith(lineFor("[I]", "one") + lineFor("[I]", "two")));
    {
        ICLoggerFile fresh(path, ICLoggerModel::LogDebug, 0, 0, false);
        finish(fresh);
    }
    text = readText(path);
    EXPECT_TRUE(kHeader.match(text).hasMatch());
    EXPECT_FALSE(text.contains("one"));
}

// At LogWarn an Info item is dropped and a Warn item is kept. A Status item passes whatever the
// sink's level.
TEST(ICLoggerFile, SinkLevelFiltersButStatusAlwaysPasses)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("level.log"));
    ICLoggerFile sink(path, ICLoggerModel::LogWarn, 0, 0, false);
    sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "below"));
    sink.mpSlotLogEvent(item(ICLoggerModel::LogWarn, "equal"));
    sink.mpSlotLogEvent(item(ICLoggerModel::LogStatus, "status"));
    finish(sink);
    const QString text = readText(path);
    EXPECT_FALSE(text.contains("below"));
    EXPECT_TRUE(text.endsWith(lineFor("[W]", "equal") + lineFor("[U]", "status")));
}

// A null path makes the sink log to a relative file named iclogger plus three two-digit groups, in
// the working folder.
TEST(ICLoggerFile, NullPathLogsToTimeNamedFileInWorkingFolder)
{
    TempDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
    {
        ICLoggerFile sink(QString(), ICLoggerModel::LogDebug, 0, 0, true);
        EXPECT_TRUE(QRegularExpression("^iclogger\\d\\d_\\d\\d_\\d\\d\\.log$").match(sink.mfGetPath()).hasMatch())
            << sink.mfGetPath().toStdString();
        // mid(8, 8) skips the 8 characters of "iclogger" and keeps the 8 characters of the digit
        // groups.
        EXPECT_EQ(sink.mfGetName(), "Observer Thread for iclogger" + sink.mfGetPath().mid(8, 8));
        finish(sink);
        EXPECT_TRUE(QFile::exists(QDir(QString::fromStdString(dir.path())).filePath(sink.mfGetPath())));
    }
    // Restores the working folder, because later tests resolve relative paths against it.
    QDir::setCurrent(previous);
}

TEST(ICLoggerFile, RotatesAtOneKilobyteKeepingTwoBackups)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("rot.log"));
    const QString backup1 = QString::fromStdString(dir.file("rot_1.log"));
    const QString backup2 = QString::fromStdString(dir.file("rot_2.log"));
    // A 1 kB limit with two backups. Each line is over 100 bytes, so a rotation comes within a few
    // lines. The ASSERT_LT bounds catch a rotation that never happens.
    ICLoggerFile sink(path, ICLoggerModel::LogDebug, 1, 2, false);
    const QString filler(100, 'x');
    int n = 0;
    while (!QFile::exists(backup1)) {
        ASSERT_LT(n, 50);
        sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, QString::number(n++) + filler));
    }
    const QString first = readText(backup1);
    // Before rotating, the sink ends the full file with a dashed status line and the reason for
    // rotating.
    EXPECT_TRUE(first.endsWith("Status:\t" + QString(48, '-') + "\nStatus:\tMaximum file size reached (1 kB).\n"));
    EXPECT_GT(first.size(), 1024);
    QString current = readText(path);
    ASSERT_TRUE(kHeader.match(current).hasMatch());
    // The new file holds only its header and the line that caused the rotation.
    EXPECT_EQ(current.mid(current.indexOf('\n') + 1), lineFor("[I]", QString::number(n - 1) + filler))
        << "the line that triggered rotation starts the fresh file";
    EXPECT_FALSE(QFile::exists(backup2));

    while (!QFile::exists(backup2)) {
        ASSERT_LT(n, 100);
        sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, QString::number(n++) + filler));
    }
    // At the second rotation the files shift: the old backup 1 becomes backup 2.
    EXPECT_EQ(readText(backup2), first) << "the old backup 1 moves to backup 2";
    EXPECT_NE(readText(backup1), first);
    finish(sink);
}

// With zero backups, rotation empties the file and starts it over. No status lines are written, no
// other file appears, and the size stays near 1 kB.
TEST(ICLoggerFile, RotationWithoutBackupsRestartsTheFile)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("nob.log"));
    ICLoggerFile sink(path, ICLoggerModel::LogDebug, 1, 0, false);
    for (int n = 0; n < 30; ++n)
        sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, QString::number(n) + QString(100, 'y')));
    finish(sink);
    const QString text = readText(path);
    EXPECT_TRUE(kHeader.match(text).hasMatch());
    EXPECT_LE(text.size(), 1024 + 200);
    EXPECT_FALSE(text.contains("Status:"));
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files), QStringList({"nob.log"}));
}

TEST(ICLoggerFile, RepeatedLinesAreCountedInOneLine)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("rep.log"));
    ICLoggerFile sink(path, ICLoggerModel::LogDebug, 0, 0, false);
    auto at = [](Level level, const QString& text, int ms) {
        return ICLoggerItem(QStringLiteral("[APP] ") + text, kTime.addMSecs(ms), level, 1, QString(), 0);
    };
    auto line = [](const char* tag, const QString& text, int ms) {
        return QStringLiteral("[%1]%2[APP] %3\n")
            .arg(kTime.addMSecs(ms).toString(QStringLiteral("yy-MM-dd hh:mm:ss:zzz")), QLatin1String(tag), text);
    };
    const QString full = QStringLiteral("Send queue is full");
    // Five identical Warn lines give the first line and then "repeated 4 times", stamped with the
    // time of the last repeat, 400 ms.
    for (int i = 0; i < 5; ++i)
        sink.mpSlotLogEvent(at(ICLoggerModel::LogWarn, full, i * 100));
    // Another level is another line.
    sink.mpSlotLogEvent(at(ICLoggerModel::LogError, full, 500));
    sink.mpSlotLogEvent(at(ICLoggerModel::LogInfo, "other", 600));
    // A run longer than 30 s leaves a count every 30 s, and the rest at the end.
    for (int i = 0; i <= 70; ++i)
        sink.mpSlotLogEvent(at(ICLoggerModel::LogInfo, "flood", 1000 + i * 1000));
    finish(sink);
    const QString text = readText(path);
    const QString body = text.mid(text.indexOf('\n') + 1);
    auto repeated = [](const char* tag, int times, int ms) {
        // A repeat line carries the time and tag but not the [APP] text.
        return QStringLiteral("[%1]%2\u2026 repeated %3 times\n")
            .arg(kTime.addMSecs(ms).toString(QStringLiteral("yy-MM-dd hh:mm:ss:zzz")), QLatin1String(tag))
            .arg(times);
    };
    EXPECT_EQ(body,
              line("[W]", full, 0) + repeated("[W]", 4, 400) + line("[C]", full, 500) + line("[I]", "other", 600) +
                  line("[I]", "flood", 1000) + repeated("[I]", 31, 32000) + repeated("[I]", 31, 63000) +
                  repeated("[I]", 8, 71000))
        << text.toStdString();
}

TEST(ICLoggerFile, ClassFilters)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("f.log"));
    ICLoggerFile sink(path, ICLoggerModel::LogDebug, 0, 0, false);
    sink.mpAddExcludeClassFilter(7);
    // Adding the same class id twice keeps one entry, so a single remove clears it.
    sink.mpAddExcludeClassFilter(7); // one entry
    sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "seven excluded", 7));
    sink.mpRemoveExcludeClassFilter(7); // last entry gone: filters off
    sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "seven back", 7));
    // With class 0 included, items of any other class are dropped, including the SDK class.
    sink.mpAddIncludeClassFilter(0);
    sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "application", 0));
    sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "sdk dropped", ICLoggerModel::kClassSdk));
    // Removing an id that is not listed leaves the include filter in force, so class 5 is dropped.
    sink.mpRemoveIncludeClassFilter(99); // not listed: nothing changes
    sink.mpSlotLogEvent(item(ICLoggerModel::LogInfo, "other dropped", 5));
    finish(sink);
    const QString text = readText(path);
    EXPECT_FALSE(text.contains("excluded"));
    EXPECT_FALSE(text.contains("dropped"));
    EXPECT_TRUE(text.contains("seven back"));
    EXPECT_TRUE(text.contains("application"));
}

// A path that is a symbolic link is refused in both append and truncate mode. An error is reported
// and the link's target is left untouched.
TEST(ICLoggerFile, RefusesSymbolicLinkAndLeavesTargetAlone)
{
    TempDir dir;
    const std::string target = dir.file("victim");
    {
        std::ofstream(target) << "precious";
    }
    const std::string link = dir.file("log.dat");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (bool append : {true, false}) {
        ICLoggerFile sink(QString::fromStdString(link), ICLoggerModel::LogDebug, 0, 0, append);
        EXPECT_FALSE(sink.mfCheckAccess());
        EXPECT_FALSE(sink.mfGetOpenError().isEmpty());
        sink.mpSlotLogEvent(item(ICLoggerModel::LogError, "dropped"));
        finish(sink);
    }
    EXPECT_EQ(ReadAll(target), "precious");
}

// Only root can give a file to another user, so the test is skipped otherwise.
TEST(ICLoggerFile, RefusesFileOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a file to another user";
    TempDir dir;
    const std::string path = dir.file("log.dat");
    {
        std::ofstream(path) << "theirs";
    }
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ICLoggerFile sink(QString::fromStdString(path), ICLoggerModel::LogDebug, 0, 0, false);
    EXPECT_FALSE(sink.mfCheckAccess());
    // The sink refuses a file it does not own and reports this exact message. The file's content
    // stays as it was.
    EXPECT_EQ(sink.mfGetOpenError(), "owned by another user");
    finish(sink);
    EXPECT_EQ(ReadAll(path), "theirs");
}

// Wraps a FILE that is already open. The sink writes its header and lines to it but leaves it open
// for the caller.
TEST(ICLoggerFile, WrapsOpenCFileWithoutClosingIt)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        ICLoggerFile sink(f, "stdout-like", ICLoggerModel::LogDebug);
        EXPECT_EQ(sink.mfGetName(), "Observer Thread for stdout-like");
        EXPECT_TRUE(sink.mfCheckAccess());
        sink.mpSlotLogEvent(item(ICLoggerModel::LogDebug, "to c file"));
        finish(sink);
    }
    EXPECT_EQ(std::fputs("after", f) >= 0, true) << "the C file stays open";
    std::rewind(f);
    char buf[512] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    const QString text = QString::fromUtf8(buf, static_cast<int>(got));
    EXPECT_TRUE(kHeader.match(text).hasMatch());
    EXPECT_TRUE(text.contains(lineFor("[D]", "to c file") + "after"));
    std::fclose(f);
}

TEST(ICConsoleLogger, SeverityAndTagPerLevel)
{
    // Messages are caught through the Qt handler, which is restored before the checks so that a
    // failing check cannot leave it installed.
    QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    {
        QMutexLocker lock(&g_messagesMutex);
        g_messages.clear();
    }
    ICConsoleLogger sink;
    // A new console sink defaults to LogError, so the level is lowered to let every item through.
    EXPECT_EQ(sink.mfGetLogLevel(), ICLoggerModel::LogError);
    EXPECT_EQ(sink.mfGetName(), "Observer Thread");
    sink.mpSetLogLevel(ICLoggerModel::LogDebug);
    for (int l : {-1, 0, 1, 2, 3, 4, 5})
        sink.mpSlotLogEvent(item(static_cast<Level>(l), "m"));
    qInstallMessageHandler(previous);

    struct Expect
    {
        QtMsgType type;
        const char* tag;
    };
    // Each level's Qt message type and tag. Unlike the file sink, the console puts a space on each
    // side of the tag.
    const Expect expected[] = {{QtInfoMsg, "[U]"},    {QtDebugMsg, "[D]"},    {QtInfoMsg, "[U]"},    {QtInfoMsg, "[I]"},
                               {QtWarningMsg, "[W]"}, {QtCriticalMsg, "[C]"}, {QtCriticalMsg, "[F]"}};
    ASSERT_EQ(g_messages.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(g_messages[i].type, expected[i].type) << i;
        EXPECT_EQ(g_messages[i].category, "default");
        EXPECT_EQ(g_messages[i].text, QString("[21-03-04 05:06:07:089] %1 [APP] m").arg(expected[i].tag));
    }
}

TEST(ICSysLogger, PriorityAndFormatPerLevelSkippingStatusAndDiag)
{
    std::vector<CapturedSysLogger::Entry> entries;
    CapturedSysLogger sink;
    sink.entries = &entries;
    // Even at the lowest level only 5 of the 7 items reach syslog. The two that never reach it are
    // the ones this test's name calls Status and Diag.
    sink.mpSetLogLevel(ICLoggerModel::LogStatus);
    for (int l : {-1, 0, 1, 2, 3, 4, 5})
        sink.mpSlotLogEvent(item(static_cast<Level>(l), "m"));
    ASSERT_EQ(entries.size(), 5u);
    // The standard syslog priorities: debug 7, info 6, warning 4, error 3, critical 2.
    const int priorities[] = {7, 6, 4, 3, 2};
    const char* formats[] = {"[DEBUG] %s", "[INFO] %s", "[WARNING] %s", "[ERROR] %s", "[CRIT] %s"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].priority, priorities[i]);
        EXPECT_EQ(entries[i].format, formats[i]);
        // The time follows the text after three spaces, in hh:mm:ss.zzz form.
        EXPECT_EQ(entries[i].text, "[APP] m   [05:06:07.089]");
    }
}

TEST(Loggable, ReplacesPlaceholdersInOrderAndMapsLevels)
{
    // Registers a recording sink with the model singleton. The sink is unregistered and deleted
    // before the journal is read.
    ICLoggerModel* model = ICLoggerModel::smfGetInstance();
    auto journal = std::make_shared<LogJournal>();
    auto* sink = new RecordingLogSink(ICLoggerModel::LogStatus, journal);
    model->mpRegisterObserver(sink, false);
    CountingLoggable object;
    // Every occurrence of each placeholder is replaced. The item gets the [APP] prefix, and
    // ICLogWarning maps to LogWarn.
    object.icLog(ICLogWarning, "a=%1 b=%2 a=%1", QVariantList{1, "two"});
    // A lone QVariant fills only %1, so %2 stays in the text as written.
    object.icLog(ICLogDebug, "only %1 %2", QVariant(5));
    QVariantList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QString("v%1").arg(i);
    // Placeholders are replaced from %1 upward. Replacing %1 with v1 turns "%10" into "v10" before
    // %10 is ever looked at.
    object.icLog(ICLogFatal, "%10", ten);
    // While mfIsLogging is false, icLog logs nothing, so "silent" never reaches the sink.
    object.enabled = false;
    object.icLog(ICLogFatal, "silent", QVariant());
    // logFormattedMessage still logs even though the object is disabled. An unknown level like 42
    // arrives as LogStatus.
    object.logFormattedMessage(static_cast<ICLogLevel>(42), "odd");
    model->mpUnregisterAndDeleteObserver(sink);

    const auto items = journal->snapshot();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].mfGetLogMessage(), "[APP] a=1 b=two a=1");
    EXPECT_EQ(items[0].mfGetLogLevel(), ICLoggerModel::LogWarn);
    EXPECT_EQ(items[1].mfGetLogMessage(), "[APP] only 5 %2");
    EXPECT_EQ(items[1].mfGetLogLevel(), ICLoggerModel::LogDebug);
    EXPECT_EQ(items[2].mfGetLogMessage(), "[APP] v10") << "%1 replaced inside %10 first";
    EXPECT_EQ(items[2].mfGetLogLevel(), ICLoggerModel::LogFatal);
    EXPECT_EQ(items[3].mfGetLogLevel(), ICLoggerModel::LogStatus);
}

TEST(Stopwatch, CountsNanosecondsUpwards)
{
    Stopwatch w;
    const long long a = w.getElapsed();
    usleep(2000);
    const long long b = w.getElapsed();
    EXPECT_GE(a, 0);
    // A 2 ms sleep must add at least 1,000,000 ns, which leaves half the sleep as margin.
    EXPECT_GE(b - a, 1000000);
}
