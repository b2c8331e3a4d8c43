#pragma once

#include "common/ICLoggerObserver.h"

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

class QFile;
class QFileInfo;
class QTextStream;

// File sink: one line per message, optional size rotation with numbered
// backups, and class filters. A message that repeats the previous one (same
// level and text) is counted instead of written; the count follows as one
// line "… repeated N times" before the next other line, at the end, and
// every 30 s of a long run of repeats. Its slots run on its own thread once it is
// registered; the setters may be called from any thread.
//
// The file is opened without following a symbolic link, created readable by
// its owner only, and refused when another user owns it: such a sink stays
// unwritable (mfCheckAccess() is false, mfGetOpenError() says why).
class ICLoggerFile : public ICLoggerObserver
{
    Q_OBJECT

public:
    // A null path logs to "iclogger<hh_mm_ss>.log" in the working folder.
    ICLoggerFile(const QString& path, ICLoggerModel::ICLoggerModelLogLevel level, unsigned int maxSizeKb,
                 unsigned int backupCount, bool append);
    // Writes to an open C file without taking it over.
    ICLoggerFile(FILE* file, const QString& name, ICLoggerModel::ICLoggerModelLogLevel level);
    ~ICLoggerFile() override;

    void mpSetFileSize(unsigned int maxSizeKb);
    void mpSetBackupFileCount(unsigned int count);
    void mpAddExcludeClassFilter(unsigned long long classId);
    void mpAddIncludeClassFilter(unsigned long long classId);
    void mpRemoveExcludeClassFilter(unsigned long long classId);
    void mpRemoveIncludeClassFilter(unsigned long long classId);
    bool mfCheckAccess();

    QString mfGetPath() const { return m_path; }
    QString mfGetOpenError() const { return m_openError; }
    bool mfIsSimpleLogging() const { return m_simpleLogging; }

public Q_SLOTS:
    void mpSlotInitialize() override;
    void mpSlotLogEvent(const ICLoggerItem& logitem) override;
    void mpSlotFinalize() override;

private:
    bool openFile(bool append);
    void createStream();
    void writeHeader();
    void rotateIfNeeded();
    void writeLine(const QDateTime& time, ICLoggerModel::ICLoggerModelLogLevel level, const QString& message);
    void writeRepeats();
    QString backupName(unsigned int index) const;
    void updateFiltersActive();

    QFile* m_file = nullptr;
    std::unique_ptr<QTextStream> m_stream;
    std::mutex m_mutex;
    QString m_path;
    long long m_maxSize = 0;
    unsigned int m_backupCount = 0;
    std::unique_ptr<QFileInfo> m_fileInfo;
    QString m_folder;
    QString m_baseName;
    QString m_suffix;
    bool m_simpleLogging = false;
    bool m_writable = false;
    bool m_filtersActive = false;
    std::vector<unsigned long long> m_includeClasses;
    std::vector<unsigned long long> m_excludeClasses;
    QString m_openError;
    // The last line written, and how often it came again since.
    bool m_haveLast = false;
    ICLoggerModel::ICLoggerModelLogLevel m_lastLevel = ICLoggerModel::LogDebug;
    QString m_lastMessage;
    unsigned long long m_repeats = 0;
    QDateTime m_repeatsSince;
    QDateTime m_lastRepeat;
};
