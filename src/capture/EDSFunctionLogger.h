#pragma once

#include <QElapsedTimer>
#include <QString>

// Logs entering and leaving a scope with the time spent in it.
class EDSFunctionLogger
{
public:
    explicit EDSFunctionLogger(const QString& name);
    ~EDSFunctionLogger();
    EDSFunctionLogger(const EDSFunctionLogger&) = delete;
    EDSFunctionLogger& operator=(const EDSFunctionLogger&) = delete;

private:
    QString mvName;
    QElapsedTimer mvStart;
};
