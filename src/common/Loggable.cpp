/*
 * Formats "%1".."%n" placeholders from QVariant arguments and passes the text to the default model
 * under kClassApplication. Levels are mapped onto the model's own scale.
 */
#include "common/Loggable.h"

#include "common/ICLoggerModel.h"

void Loggable::icLog(ICLogLevel level, const QString& format, const QVariantList& args)
{
    // The check comes first, so nothing is formatted for a level the object does not log.
    if (!mfIsLogging(level))
        return;
    QString text = format;
    // In order, so with ten or more arguments "%1" also hits "%10".
    for (int i = 0; i < args.size(); ++i)
        text.replace(QLatin1Char('%') + QString::number(i + 1), args.at(i).toString(), Qt::CaseSensitive);
    logFormattedMessage(level, text);
}

void Loggable::icLog(ICLogLevel level, const QString& format, const QVariant& arg)
{
    icLog(level, format, QVariantList{arg});
}

void Loggable::logFormattedMessage(ICLogLevel level, const QString& text)
{
    ICLoggerModel::ICLoggerModelLogLevel modelLevel;
    switch (level) {
    case ICLogFatal:
        modelLevel = ICLoggerModel::LogFatal;
        break;
    case ICLogError:
        modelLevel = ICLoggerModel::LogError;
        break;
    case ICLogWarning:
        modelLevel = ICLoggerModel::LogWarn;
        break;
    case ICLogInfo:
        modelLevel = ICLoggerModel::LogInfo;
        break;
    case ICLogDebug:
        modelLevel = ICLoggerModel::LogDebug;
        break;
    // Any value outside the five named levels is logged at LogStatus.
    default:
        modelLevel = ICLoggerModel::LogStatus;
        break;
    }
    ICLoggerModel::smfGetInstance()->mpLog(modelLevel, text, ICLoggerModel::kClassApplication);
}
