#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// Severity scale of Loggable, most severe first.
enum ICLogLevel : int {
    ICLogFatal = 0,
    ICLogError = 1,
    ICLogWarning = 2,
    ICLogInfo = 3,
    ICLogDebug = 4,
};

// Mix-in for objects that log through the default application log model
// with "%1".."%n" placeholders.
class Loggable
{
public:
    virtual ~Loggable() = default;

    // Whether the object logs at this level at all.
    virtual bool mfIsLogging(ICLogLevel level) const = 0;

    void icLog(ICLogLevel level, const QString& format, const QVariantList& args);
    void icLog(ICLogLevel level, const QString& format, const QVariant& arg);
    void logFormattedMessage(ICLogLevel level, const QString& text);
};
