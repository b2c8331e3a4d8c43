/*
 * Writes log items to the system log from the sink's slot, with its own filter starting at
 * LogError. Each level from debug to fatal maps to one fixed syslog priority and bracketed tag.
 */
#include "common/ICSysLogger.h"

#include <syslog.h>

ICSysLogger::ICSysLogger() : ICLoggerObserver(ICLoggerModel::LogError, QStringLiteral("Observer Thread"))
{
}

void ICSysLogger::mpSlotInitialize()
{
}

void ICSysLogger::mpSlotFinalize()
{
}

void ICSysLogger::mpSlotLogEvent(const ICLoggerItem& logitem)
{
    const ICLoggerModel::ICLoggerModelLogLevel level = logitem.mfGetLogLevel();
    // LogStatus passes mfPasses but has no case below, so it ends at default together with
    // LogDiag.
    if (!mfPasses(level))
        return;
    int priority;
    const char* format;
    switch (level) {
    case ICLoggerModel::LogDebug:
        priority = LOG_DEBUG;
        format = "[DEBUG] %s";
        break;
    case ICLoggerModel::LogInfo:
        priority = LOG_INFO;
        format = "[INFO] %s";
        break;
    case ICLoggerModel::LogWarn:
        priority = LOG_WARNING;
        format = "[WARNING] %s";
        break;
    case ICLoggerModel::LogError:
        priority = LOG_ERR;
        format = "[ERROR] %s";
        break;
    case ICLoggerModel::LogFatal:
        priority = LOG_CRIT;
        format = "[CRIT] %s";
        break;
    default:
        return;
    }
    // The item's time is appended, for example "disk full   [14:03:07.125]".
    const QString text = logitem.mfGetLogMessage() +
        QStringLiteral("   [%1]").arg(logitem.mfGetLogTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    const QByteArray latin1 = text.toLatin1();
    // The message goes in as the "%s" argument and never as the format, so a "%" inside a message
    // is printed as it is.
    mpWriteSysLog(priority, format, latin1.constData());
}

void ICSysLogger::mpWriteSysLog(int priority, const char* format, const char* text)
{
    syslog(priority, format, text);
}
