#pragma once

#include "common/ICLoggerModel.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class ICConsoleLogger;
class ICLoggerFile;
class ICLoggerObserver;
class ICSysLogger;

// Decides which sinks the application log has: at most one console, one
// file and one system-log sink, with one common level, each registered with
// the default model on a thread of its own. Used on the main thread only.
class LogManager : public QObject
{
    Q_OBJECT

public:
    enum LoggerType : int { FileLogger = 0, ConsoleLogger = 1, SysLogger = 2 };

    // The file sink rotates at this size and keeps this many older files, so
    // a flooding peer can fill at most (1 + backups) x size on disk.
    static constexpr unsigned int kFileLogMaxKb = 4096;
    static constexpr unsigned int kFileLogBackups = 3;
    // The environment setting VEYLIS_LOG_FILE_KB lowers the size, down to
    // kFileLogMinKb; it never raises it.
    static constexpr const char* kFileSizeSetting = "VEYLIS_LOG_FILE_KB";
    static constexpr unsigned int kFileLogMinKb = 16;
    static unsigned int fileLogMaxKb();

    // Reads "-debuglogging", "-filelogging", "-logfile <name>",
    // "-consolelogging" and "-syslogging"; level info by default.
    explicit LogManager(const QStringList& arguments);
    LogManager(const std::vector<LoggerType>& types, const QString& fileName,
               ICLoggerModel::ICLoggerModelLogLevel level);
    ~LogManager() override;

    void addConsoleLogger();
    // When the file cannot be opened safely, no file sink is added and the
    // reason goes to standard error; the application goes on without it.
    void addFileLogger(const QString& path);
    void addSysLogger();
    void removeConsoleLogger();
    void removeFileLogger();
    void removeSysLogger();

    bool hasConsoleLogger() const { return m_consoleLogger != nullptr; }
    bool hasSysLogger() const { return m_sysLogger != nullptr; }
    bool hasFileLogger(QString& path) const;

    void setLogLevel(ICLoggerModel::ICLoggerModelLogLevel level);
    ICLoggerModel::ICLoggerModelLogLevel getLogLevel() const { return m_level; }
    bool hasObservers() const { return !m_observers.empty(); }
    // Lines posted to the sinks and not yet taken by their threads.
    std::size_t linesWaiting() const;

private:
    void parseArguments(const QStringList& arguments);
    void addObserver(ICLoggerObserver* observer);
    void removeObserver(ICLoggerObserver* observer);

    ICLoggerModel::ICLoggerModelLogLevel m_level = ICLoggerModel::LogInfo;
    std::vector<ICLoggerObserver*> m_observers;
    ICLoggerFile* m_fileLogger = nullptr;
    ICConsoleLogger* m_consoleLogger = nullptr;
    ICSysLogger* m_sysLogger = nullptr;
};
