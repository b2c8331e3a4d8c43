/*
 * Declares the log message value that a model hands to its sinks. Getters read the shared
 * ICLoggerItemData, and setters write to it. Q_DECLARE_METATYPE lets it be held in QVariant and,
 * together with the model's qRegisterMetaType call, carried by signals.
 */
#pragma once

#include "common/ICLoggerItemData.h"
#include "common/ICLoggerModel.h"

#include <QMetaType>
#include <QSharedDataPointer>

// One published log message; a value type whose payload is implicitly shared.
class ICLoggerItem
{
public:
    ICLoggerItem();
    ICLoggerItem(const QString& message, const QDateTime& time, ICLoggerModel::ICLoggerModelLogLevel level,
                 unsigned long long pid, const QString& processName, unsigned long long classId);
    ICLoggerItem(const ICLoggerItem& other);
    ICLoggerItem& operator=(const ICLoggerItem& other);
    ~ICLoggerItem();

    void mpSetLogMessage(const QString& message);
    void mpSetLogLevel(ICLoggerModel::ICLoggerModelLogLevel level);
    void mpSetLogTime(const QDateTime& time);
    void mpSetLogPid(unsigned long long pid);
    void mpSetLogClass(unsigned long long classId);
    void mpSetLogProcessName(const QString& name);

    QString mfGetLogMessage() const { return d->message; }
    // The payload keeps the level as a plain int, and the cast returns it unchecked, so a default
    // item reads as level -1.
    ICLoggerModel::ICLoggerModelLogLevel mfGetLogLevel() const
    {
        return static_cast<ICLoggerModel::ICLoggerModelLogLevel>(d->level);
    }
    QDateTime mfGetLogTime() const { return d->time; }
    unsigned long long mfGetLogPid() const { return d->pid; }
    unsigned long long mfGetLogClass() const { return d->classId; }
    QString mfGetLogProcessName() const { return d->processName; }

private:
    // Getters are const members, so they use the const operator-> and never detach.
    QSharedDataPointer<ICLoggerItemData> d;
};

Q_DECLARE_METATYPE(ICLoggerItem)
