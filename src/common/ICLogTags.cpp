/*
 * Maps a log level to the three-character tag written after each line's timestamp by the file and
 * console sinks.
 */
#include "common/ICLogTags.h"

QString ICLogTags::fileTag(ICLoggerModel::ICLoggerModelLogLevel level)
{
    switch (level) {
    case ICLoggerModel::LogDebug:
        return QStringLiteral("[D]");
    case ICLoggerModel::LogInfo:
        return QStringLiteral("[I]");
    case ICLoggerModel::LogWarn:
        return QStringLiteral("[W]");
    case ICLoggerModel::LogError:
        return QStringLiteral("[C]");
    case ICLoggerModel::LogFatal:
        return QStringLiteral("[F]");
    default:
        return QStringLiteral("[U]");
    }
}
