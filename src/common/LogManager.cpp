/*
 * Keeps at most one console, one file and one system-log sink registered with the default
 * ICLoggerModel, all at one shared level. Either constructor picks the sinks: from command-line
 * flags or from a list of types. Each add first removes any sink of the same kind, so a second add
 * replaces the first. Every sink goes through addObserver, which applies the current level and
 * records it in m_observers. That list is what setLogLevel, linesWaiting and the destructor walk.
 */
#include "common/LogManager.h"

#include "common/CommonLog.h"
#include "common/ICConsoleLogger.h"
#include "common/ICLoggerFile.h"
#include "common/ICSysLogger.h"

#include <algorithm>
#include <vector>

LogManager::LogManager(const QStringList& arguments)
{
    parseArguments(arguments);
}

LogManager::LogManager(const std::vector<LoggerType>& types, const QString& fileName,
                       ICLoggerModel::ICLoggerModelLogLevel level)
    : m_level(level)
{
    // The order in types does not matter: sinks are always added console first, then file, then
    // system log.
    auto wanted = [&types](LoggerType t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    if (wanted(ConsoleLogger))
        addConsoleLogger();
    if (wanted(FileLogger))
        addFileLogger(fileName);
    if (wanted(SysLogger))
        addSysLogger();
}

LogManager::~LogManager()
{
    // The model deletes each observer as it unregisters it, so none of the sink pointers may be
    // used after this.
    ICLoggerModel* model = ICLoggerModel::smfGetInstance();
    for (ICLoggerObserver* observer : m_observers)
        model->mpUnregisterAndDeleteObserver(observer);
}

void LogManager::parseArguments(const QStringList& arguments)
{
    bool wantFile = false;
    bool wantConsole = false;
    bool wantSys = false;
    QString fileName = QStringLiteral("baseunit.txt");
    // Noted now, logged once the sinks they ask for exist.
    std::vector<const char*> notes;
    // Set only when "-logfile" is the last argument; parsing stops there, but the flags already
    // read still take effect.
    const char* error = nullptr;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("-debuglogging")) {
            m_level = ICLoggerModel::LogDebug;
            notes.push_back("The 'debuglogging' command line parameter was passed.");
        } else if (arg == QLatin1String("-filelogging")) {
            wantFile = true;
            notes.push_back("The 'filelogging' command line parameter was passed.");
        } else if (arg == QLatin1String("-logfile")) {
            if (i + 1 >= arguments.size()) {
                error = "ERROR: Too few arguments while defining log file name";
                break;
            }
            notes.push_back("The 'logfile' command line parameter was passed.");
            // A later "-logfile" overrides an earlier one; a name that is never given leaves
            // "baseunit.txt".
            fileName = arguments.at(++i);
        } else if (arg == QLatin1String("-consolelogging")) {
            wantConsole = true;
            notes.push_back("The 'consolelogging' command line parameter was passed.");
        } else if (arg == QLatin1String("-syslogging")) {
            wantSys = true;
            notes.push_back("The 'syslogging' command line parameter was passed.");
        }
    }
    // Sinks are added before anything is logged, so the notes and the error below reach the sinks
    // they asked for.
    if (wantConsole)
        addConsoleLogger();
    if (wantFile)
        addFileLogger(fileName);
    if (wantSys)
        addSysLogger();
    for (const char* note : notes)
        COMMON_LOG(LogInfo, "%s", note);
    if (error)
        COMMON_LOG(LogError, "%s", error);
}

void LogManager::addObserver(ICLoggerObserver* observer)
{
    observer->mpSetLogLevel(m_level);
    ICLoggerModel::smfGetInstance()->mpRegisterObserver(observer, true);
    m_observers.push_back(observer);
}

void LogManager::removeObserver(ICLoggerObserver* observer)
{
    // The pointer leaves m_observers before the model deletes the object, so no later walk of the
    // list meets it.
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    ICLoggerModel::smfGetInstance()->mpUnregisterAndDeleteObserver(observer);
}

void LogManager::addConsoleLogger()
{
    removeConsoleLogger();
    m_consoleLogger = new ICConsoleLogger;
    addObserver(m_consoleLogger);
}

void LogManager::addSysLogger()
{
    removeSysLogger();
    m_sysLogger = new ICSysLogger;
    addObserver(m_sysLogger);
}

unsigned int LogManager::fileLogMaxKb()
{
    // The setting can only lower the size. For example, "2048" gives 2048. "8", "8192" or "abc"
    // each log a warning and give 4096; an unset or empty value gives 4096 silently.
    const QByteArray setting = qgetenv(kFileSizeSetting);
    if (setting.isEmpty())
        return kFileLogMaxKb;
    bool ok = false;
    const unsigned int kb = setting.toUInt(&ok);
    if (!ok || kb < kFileLogMinKb || kb > kFileLogMaxKb) {
        COMMON_LOG(LogWarn, "%s '%s' is not from %u to %u; the log file rotates at %u kB.", kFileSizeSetting,
                   setting.left(32).constData(), kFileLogMinKb, kFileLogMaxKb, kFileLogMaxKb);
        return kFileLogMaxKb;
    }
    return kb;
}

void LogManager::addFileLogger(const QString& path)
{
    removeFileLogger();
    // The sink is built before its file is known to be writable; on failure it is deleted here and
    // m_fileLogger stays null.
    auto* sink = new ICLoggerFile(path, ICLoggerModel::LogError, fileLogMaxKb(), kFileLogBackups, true);
    if (!sink->mfCheckAccess()) {
        COMMON_LOG(
            LogError, "Cannot write the log file %s (%s); logging to the file is off.", qPrintable(sink->mfGetPath()),
            qPrintable(sink->mfGetOpenError().isEmpty() ? QStringLiteral("not writable") : sink->mfGetOpenError()));
        delete sink;
        return;
    }
    // Lines of class kClassSdk never reach the file sink.
    sink->mpAddExcludeClassFilter(ICLoggerModel::kClassSdk);
    m_fileLogger = sink;
    addObserver(m_fileLogger);
}

void LogManager::removeConsoleLogger()
{
    if (!m_consoleLogger)
        return;
    // The member is cleared before removeObserver deletes the object, so it never points at a
    // freed sink.
    ICLoggerObserver* observer = m_consoleLogger;
    m_consoleLogger = nullptr;
    removeObserver(observer);
}

void LogManager::removeFileLogger()
{
    if (!m_fileLogger)
        return;
    ICLoggerObserver* observer = m_fileLogger;
    m_fileLogger = nullptr;
    removeObserver(observer);
}

void LogManager::removeSysLogger()
{
    if (!m_sysLogger)
        return;
    ICLoggerObserver* observer = m_sysLogger;
    m_sysLogger = nullptr;
    removeObserver(observer);
}

bool LogManager::hasFileLogger(QString& path) const
{
    if (!m_fileLogger)
        return false;
    // When there is no file sink, path is left as the caller passed it.
    path = m_fileLogger->mfGetPath();
    return true;
}

std::size_t LogManager::linesWaiting() const
{
    std::size_t waiting = 0;
    for (ICLoggerObserver* observer : m_observers)
        waiting += observer->mfPostedCount();
    return waiting;
}

void LogManager::setLogLevel(ICLoggerModel::ICLoggerModelLogLevel level)
{
    // An unchanged level is skipped; otherwise every registered sink gets the new one.
    if (level == m_level)
        return;
    m_level = level;
    for (ICLoggerObserver* observer : m_observers)
        observer->mpSetLogLevel(level);
}
