#pragma once

#include <QDateTime>
#include <QSharedData>
#include <QString>

// Shared payload of ICLoggerItem (atomic reference count from QSharedData).
class ICLoggerItemData : public QSharedData
{
public:
    unsigned long long pid = 0;
    unsigned long long classId = 0;
    int level = -1;
    QString message;
    QDateTime time;
    QString processName;
};
