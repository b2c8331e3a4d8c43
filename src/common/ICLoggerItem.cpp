/*
 * Builds and changes log items. Each constructed item gets its own payload, copies share it, and a
 * setter gives its item a private copy before changing it.
 */
#include "common/ICLoggerItem.h"

// A default item has level -1, zero ids, and null message, time and process name, as
// ICLoggerItemData sets them.
ICLoggerItem::ICLoggerItem() : d(new ICLoggerItemData)
{
}

ICLoggerItem::ICLoggerItem(const QString& message, const QDateTime& time, ICLoggerModel::ICLoggerModelLogLevel level,
                           unsigned long long pid, const QString& processName, unsigned long long classId)
    : d(new ICLoggerItemData)
{
    d->message = message;
    d->time = time;
    d->level = level;
    d->pid = pid;
    d->processName = processName;
    d->classId = classId;
}

// Copying only raises the reference count of the shared payload.
ICLoggerItem::ICLoggerItem(const ICLoggerItem& other) = default;
ICLoggerItem& ICLoggerItem::operator=(const ICLoggerItem& other) = default;
ICLoggerItem::~ICLoggerItem() = default;

// QSharedDataPointer detaches on every non-const access.
void ICLoggerItem::mpSetLogMessage(const QString& message)
{
    d->message = message;
}
void ICLoggerItem::mpSetLogLevel(ICLoggerModel::ICLoggerModelLogLevel level)
{
    d->level = level;
}
void ICLoggerItem::mpSetLogTime(const QDateTime& time)
{
    d->time = time;
}
void ICLoggerItem::mpSetLogPid(unsigned long long pid)
{
    d->pid = pid;
}
void ICLoggerItem::mpSetLogClass(unsigned long long classId)
{
    d->classId = classId;
}
void ICLoggerItem::mpSetLogProcessName(const QString& name)
{
    d->processName = name;
}
