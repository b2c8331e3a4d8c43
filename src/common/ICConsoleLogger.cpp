/*
 * Writes each log item that passes this sink's level to Qt's message handler, as a bracketed local
 * timestamp, the level tag shared with the file sink, and the message text, choosing Qt's severity
 * from the item's level.
 */
#include "common/ICConsoleLogger.h"

#include "common/ICLogTags.h"

#include <QDebug>
#include <QMessageLogger>

ICConsoleLogger::ICConsoleLogger() : ICLoggerObserver(ICLoggerModel::LogError, QStringLiteral("Observer Thread"))
{
}

void ICConsoleLogger::mpSlotInitialize()
{
}

void ICConsoleLogger::mpSlotFinalize()
{
}

void ICConsoleLogger::mpSlotLogEvent(const ICLoggerItem& logitem)
{
    const ICLoggerModel::ICLoggerModelLogLevel level = logitem.mfGetLogLevel();
    if (!mfPasses(level))
        return;
    const QString time =
        QLatin1Char('[') + logitem.mfGetLogTime().toString(QStringLiteral("yy-MM-dd hh:mm:ss:zzz")) + QLatin1Char(']');
    const QString tag = ICLogTags::fileTag(level);
    // A logger with no file, line or function context and the category "default"; noquote() keeps
    // the QString parts from being wrapped in quotes.
    QMessageLogger logger(nullptr, 0, nullptr, "default");
    switch (level) {
    case ICLoggerModel::LogDebug:
        logger.debug().noquote() << time << tag << logitem.mfGetLogMessage();
        break;
    case ICLoggerModel::LogWarn:
        logger.warning().noquote() << time << tag << logitem.mfGetLogMessage();
        break;
    case ICLoggerModel::LogError:
    case ICLoggerModel::LogFatal:
        logger.critical().noquote() << time << tag << logitem.mfGetLogMessage();
        break;
    // Status, diag, info and any unknown level all go to Qt's info severity.
    default:
        logger.info().noquote() << time << tag << logitem.mfGetLogMessage();
        break;
    }
}
