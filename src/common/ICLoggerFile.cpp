/*
 * Implements the file sink. The constructors open a path or adopt a C file, wrap it in a UTF-8
 * QTextStream and write a format header. mpSlotLogEvent filters each item by level and class,
 * folds repeats of the last line into a counter, and passes other lines to writeLine. writeLine
 * rotates a path-based file before each write, then writes and flushes. One mutex guards stream,
 * file, filters, limits and repeat state, which are shared by the setters on caller threads and
 * the slots on the sink thread.
 */
#include "common/ICLoggerFile.h"

#include "common/ICLogTags.h"
#include "common/OwnFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A long run of one repeated line is summed up at least this often.
constexpr qint64 kRepeatSummaryMs = 30000;

// The format number prints as "2.0" (one decimal) and the start time as local day and time;
// writeHeader puts this line at the top of each new, truncated or rotated file.
QString headerLine()
{
    return QStringLiteral("===== Log format: ") + QString::number(2.0, 'f', 1) +
        QStringLiteral(" Log file started on ") +
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QStringLiteral(" =====\n");
}

// The log file through the one opening rule of every log (OwnFile.h).
int openOwnFile(const QString& path, bool truncate, QString* error)
{
    // The path is converted to the local 8-bit file-name encoding; on failure the reason from
    // OpenOwnFile becomes *error and the negative descriptor is returned as it is.
    std::string reason;
    const int fd = OpenOwnFile(QFile::encodeName(path).constData(), truncate, &reason);
    if (fd < 0)
        *error = QString::fromLocal8Bit(reason.c_str());
    return fd;
}

void appendUnique(std::vector<unsigned long long>& list, unsigned long long classId)
{
    // Keeps each class id at most once, so one removal call is enough to drop it.
    if (std::find(list.begin(), list.end(), classId) == list.end())
        list.push_back(classId);
}

bool contains(const std::vector<unsigned long long>& list, unsigned long long classId)
{
    return std::find(list.begin(), list.end(), classId) != list.end();
}

bool simpleLoggingRequested()
{
    // An entry is "NAME=value", so any variable whose name starts with ic_simple_logging, in any
    // letter case, turns simple logging on; the value is not read, and ic_simple_logging=0 counts
    // too.
    const QStringList entries = QProcessEnvironment::systemEnvironment().toStringList();
    return std::any_of(entries.begin(), entries.end(),
                       [](const QString& e) { return e.toLower().startsWith(QLatin1String("ic_simple_logging")); });
}

} // namespace

ICLoggerFile::ICLoggerFile(const QString& path, ICLoggerModel::ICLoggerModelLogLevel level, unsigned int maxSizeKb,
                           unsigned int backupCount, bool append)
    : ICLoggerObserver(level, QStringLiteral("Observer Thread")), m_path(path),
      m_maxSize(static_cast<unsigned int>(maxSizeKb * 1024u)) // 32-bit product: 4 GiB and more wrap
      ,
      m_backupCount(backupCount), m_simpleLogging(simpleLoggingRequested())
{
    // Only a null path takes the generated name; an empty but non-null path is used as given.
    if (m_path.isNull()) {
        m_path = QStringLiteral("iclogger") + QDateTime::currentDateTime().toString(QStringLiteral("hh_mm_ss")) +
            QStringLiteral(".log");
    }
    // Parented to this sink, so Qt deletes it together with the sink.
    m_file = new QFile(this);
    const bool opened = openFile(append);

    // Folder, base name and suffix come from the final path whether or not the open succeeded;
    // backupName and rotation rely on them.
    m_fileInfo = std::make_unique<QFileInfo>(m_path);
    m_folder = m_fileInfo->absolutePath();
    m_baseName = m_fileInfo->baseName();
    m_suffix = m_fileInfo->completeSuffix();
    mpSetName(QStringLiteral("Observer Thread for ") + m_baseName);

    // Writable needs both a successful open and write permission from the file info; otherwise no
    // stream is made, and every log event returns early.
    if (opened)
        m_writable = m_fileInfo->isWritable();
    if (m_writable)
        createStream();
    if (!m_stream)
        return;
    // Appending to a non-empty file continues it without a second header; a truncated or empty
    // file gets one.
    if (append && m_file->size() > 0)
        return;
    writeHeader();
}

ICLoggerFile::ICLoggerFile(FILE* file, const QString& name, ICLoggerModel::ICLoggerModelLogLevel level)
    : ICLoggerObserver(level, QStringLiteral("Observer Thread for ") + name), m_path(name),
      m_simpleLogging(simpleLoggingRequested())
{
    m_file = new QFile(this);
    // This sink has no file info, so writeLine never rotates it; DontCloseHandle leaves the C file
    // open after the QFile is closed.
    if (file && m_file->open(file, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::DontCloseHandle))
        m_writable = true;
    else
        m_openError = m_file->errorString();
    if (m_writable)
        createStream();
    if (m_stream)
        writeHeader();
}

// The stream is reset under the same mutex that the setters and the log slot take; the QFile, a
// child object, is closed and deleted by Qt afterwards.
ICLoggerFile::~ICLoggerFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream.reset();
}

bool ICLoggerFile::openFile(bool append)
{
    // The old handle is closed first so the QFile can take the new descriptor; truncate is the
    // inverse of append, so rotation passes false to start the file empty.
    if (m_file->isOpen())
        m_file->close();
    QString error;
    const int fd = openOwnFile(m_path, !append, &error);
    if (fd < 0) {
        m_openError = error;
        return false;
    }
    // AutoCloseHandle hands the descriptor to the QFile for closing; when the open fails, the
    // branch below closes it itself.
    if (!m_file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        m_openError = m_file->errorString();
        ::close(fd);
        return false;
    }
    m_openError.clear();
    return true;
}

// The stream writes through m_file, so it is rebuilt each time the file is reopened or emptied.
void ICLoggerFile::createStream()
{
    m_stream = std::make_unique<QTextStream>(m_file);
    m_stream->setCodec("UTF-8");
}

void ICLoggerFile::writeHeader()
{
    *m_stream << headerLine();
    m_stream->flush();
}

// A size of 0 turns rotation off, because rotateIfNeeded returns for m_maxSize <= 0; the new limit
// applies from the next line written.
void ICLoggerFile::mpSetFileSize(unsigned int maxSizeKb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return;
    m_maxSize = static_cast<unsigned int>(maxSizeKb * 1024u);
}

// With 0 backups, rotation empties the file in place instead of keeping copies.
void ICLoggerFile::mpSetBackupFileCount(unsigned int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return;
    m_backupCount = count;
}

void ICLoggerFile::mpAddExcludeClassFilter(unsigned long long classId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    appendUnique(m_excludeClasses, classId);
    // Adding either kind of filter switches on the class check in mpSlotLogEvent.
    m_filtersActive = true;
}

void ICLoggerFile::mpAddIncludeClassFilter(unsigned long long classId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    appendUnique(m_includeClasses, classId);
    m_filtersActive = true;
}

void ICLoggerFile::mpRemoveExcludeClassFilter(unsigned long long classId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_excludeClasses.begin(), m_excludeClasses.end(), classId);
    if (it == m_excludeClasses.end())
        return;
    m_excludeClasses.erase(it);
    // The check stays on while either list still holds an id.
    updateFiltersActive();
}

void ICLoggerFile::mpRemoveIncludeClassFilter(unsigned long long classId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_includeClasses.begin(), m_includeClasses.end(), classId);
    if (it == m_includeClasses.end())
        return;
    m_includeClasses.erase(it);
    updateFiltersActive();
}

void ICLoggerFile::updateFiltersActive()
{
    m_filtersActive = !m_includeClasses.empty() || !m_excludeClasses.empty();
}

// Write permission is read again from the file system only while the file is open and writable;
// otherwise the last answer stands. The C-file sink has no file info and counts as writable.
bool ICLoggerFile::mfCheckAccess()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file && m_file->isOpen() && m_file->isWritable()) {
        if (m_fileInfo) {
            m_fileInfo->refresh();
            m_writable = m_fileInfo->isWritable();
        } else {
            m_writable = true;
        }
    }
    return m_writable;
}

void ICLoggerFile::mpSlotInitialize()
{
}

void ICLoggerFile::mpSlotLogEvent(const ICLoggerItem& logitem)
{
    // The level is checked before the mutex is taken, so filtered items cost no lock.
    if (!mfPasses(logitem.mfGetLogLevel()))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_writable || !m_stream)
        return;
    // Exclusion wins, so an id in both lists is dropped; with only excludes every other id passes,
    // and with includes only the listed ids pass.
    if (m_filtersActive) {
        const unsigned long long classId = logitem.mfGetLogClass();
        if (!m_excludeClasses.empty() && contains(m_excludeClasses, classId))
            return;
        if (!m_includeClasses.empty() && !contains(m_includeClasses, classId))
            return;
    }
    const QDateTime time = logitem.mfGetLogTime();
    const ICLoggerModel::ICLoggerModelLogLevel level = logitem.mfGetLogLevel();
    const QString& message = logitem.mfGetLogMessage();
    // Example: warnings A, A, A write A once and count 2; a following B first writes "… repeated 2
    // times", stamped with the third A's time, then B itself.
    if (m_haveLast && level == m_lastLevel && message == m_lastMessage) {
        if (m_repeats++ == 0)
            m_repeatsSince = time;
        m_lastRepeat = time;
        // m_repeatsSince is the time of the first repeat and writeRepeats clears the count, so a
        // long run is summed once per 30 s of its own timestamps, and the next repeat starts a new
        // window.
        if (m_repeatsSince.msecsTo(time) >= kRepeatSummaryMs)
            writeRepeats();
        return;
    }
    writeRepeats();
    writeLine(time, level, message);
    // Only lines written here become the base for comparison; a summary line never does.
    m_haveLast = true;
    m_lastLevel = level;
    m_lastMessage = message;
}

void ICLoggerFile::writeLine(const QDateTime& time, ICLoggerModel::ICLoggerModelLogLevel level, const QString& message)
{
    // Rotation happens before writing, so a file can pass the limit by one line, and the next line
    // then rotates it. A failed reopen during rotation leaves no stream, hence the check below.
    if (m_fileInfo)
        rotateIfNeeded();
    if (!m_stream)
        return;
    *m_stream << '[' << time.toString(QStringLiteral("yy-MM-dd hh:mm:ss:zzz")) << ']' << ICLogTags::fileTag(level)
              << message << '\n';
    m_stream->flush();
}

void ICLoggerFile::writeRepeats()
{
    if (m_repeats == 0)
        return;
    const unsigned long long repeats = m_repeats;
    m_repeats = 0;
    // The summary carries the time of the last repeat and the level of the repeated line.
    writeLine(m_lastRepeat, m_lastLevel, QStringLiteral("\u2026 repeated %1 times").arg(repeats));
}

void ICLoggerFile::mpSlotFinalize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pending repeats are written before closing, so a run at the end is not lost; with no stream
    // and no file info left, later events return early and nothing rotates.
    if (m_stream)
        writeRepeats();
    m_stream.reset();
    m_fileInfo.reset();
    if (m_file)
        m_file->close();
}

// Example: /var/log/app.log with index 2 gives /var/log/app_2.log; completeSuffix keeps everything
// after the first dot, so x.tar.log gives x_2.tar.log.
QString ICLoggerFile::backupName(unsigned int index) const
{
    return QStringLiteral("%1/%2_%3.%4").arg(m_folder, m_baseName, QString::number(index), m_suffix);
}

// Called under the mutex before each line. With N backups the newest full
// file becomes backup 1 and the oldest kept is backup N.
void ICLoggerFile::rotateIfNeeded()
{
    // The limit is in bytes, and the file rotates only once it is strictly larger.
    if (m_maxSize <= 0 || m_file->size() <= m_maxSize)
        return;
    if (m_backupCount > 0) {
        // Copies run from the oldest slot down, so each copy lands in a slot already moved on.
        // With 3 backups, 2 goes over 3, then 1 over 2, and the old 3 is lost. A missing slot is
        // skipped, and the one above it stays as it was.
        for (unsigned int i = m_backupCount; i >= 2; --i) {
            const QString older = backupName(i - 1);
            if (!QFile::exists(older))
                continue;
            const QString newer = backupName(i);
            if (QFile::exists(newer))
                QFile::remove(newer);
            QFile::copy(older, newer);
        }
        *m_stream << "Status:\t" << QString(48, QLatin1Char('-')) << '\n';
        *m_stream << "Status:\tMaximum file size reached (" << (m_maxSize / 1024) << " kB).\n";
        m_stream->flush();
        m_stream.reset();
        const QString first = backupName(1);
        if (QFile::exists(first))
            QFile::remove(first);
        // The file is copied, not renamed; openFile(false) below then truncates the original path.
        QFile::copy(m_path, first);
        if (!openFile(false)) {
            m_writable = false; // the file vanished or was replaced: stop writing
            return;
        }
        createStream();
    } else {
        // With no backups the same file is emptied in place and starts again with a header.
        m_stream->flush();
        m_stream.reset();
        m_file->resize(0);
        createStream();
    }
    writeHeader();
}
