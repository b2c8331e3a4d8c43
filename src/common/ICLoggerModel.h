#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdarg>
#include <shared_mutex>

class ICLoggerItem;
class ICLoggerObserver;
class ICLoggerStream;

// Hub of the application log. A statement opens a stream with mfLog(level,
// class), streams text into it and ends; the text is stamped with time and
// thread and published by mpSignalLogItem to every registered sink.
//
// Any thread may log. Sinks are registered, removed and re-levelled by one
// thread at a time (the main thread, through LogManager). The first call of
// smfGetInstance() must come before other threads log.
class ICLoggerModel : public QObject
{
    Q_OBJECT

public:
    // Higher is more severe; LogStatus passes every level filter.
    enum ICLoggerModelLogLevel : int {
        LogStatus = -1,
        LogDebug = 0,
        LogDiag = 1,
        LogInfo = 2,
        LogWarn = 3,
        LogError = 4,
        LogFatal = 5,
    };

    static constexpr unsigned long long kClassApplication = 0;
    static constexpr unsigned long long kClassSdk = 0x10000; // mfLog4sdk

    // The model of that name, created on first use; the empty name gives the
    // application's default model.
    static ICLoggerModel* smfGetInstance(const QString& name = QString());
    // Exit clean-up: deletes every model (and so every sink).
    static void mfDeleteInstance();

    ~ICLoggerModel() override;

    ICLoggerStream mfLog(ICLoggerModelLogLevel level, unsigned long long classId = kClassApplication);
    void mpLog(ICLoggerModelLogLevel level, const QString& text, unsigned long long classId = kClassApplication);
    void mpLog(const QString& text, unsigned long long classId = kClassApplication);
    void mfLog4sdk(ICLoggerModelLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // One line from a library's log macro, printf-style, tagged "[library] ".
    void mpLogFrom(const char* library, ICLoggerModelLogLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void mpLogFromV(const char* library, ICLoggerModelLogLevel level, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

    // Takes ownership of the sink. With ownThread the sink is moved to a
    // thread of its own and receives items through a queued connection.
    void mpRegisterObserver(ICLoggerObserver* observer, bool ownThread);
    // Stops, removes and deletes one sink (null: all of them). Blocks until
    // the sink's thread has drained the items already posted to it.
    void mpUnregisterAndDeleteObserver(ICLoggerObserver* observer);
    bool mfNotifyAboutLogLevelChange(ICLoggerModelLogLevel oldLevel, ICLoggerModelLogLevel newLevel);
    bool mfHasObservers();

    bool mfIsDebugEnabled();
    bool mfIsDiagEnabled();
    bool mfIsInfoEnabled();
    bool mfIsWarningEnabled();
    bool mfIsErrorEnabled();
    ICLoggerModelLogLevel mfGetThreshold();

    static ICLoggerModelLogLevel smfLogLevelFromString(const QString& text);
    static QString smfLogLevelToString(ICLoggerModelLogLevel level);

Q_SIGNALS:
    void mpSignalLogItem(const ICLoggerItem& item);

private:
    ICLoggerModel();
    void publish(ICLoggerModelLogLevel level, const QString& message, unsigned long long classId);
    void finalizeObserver(ICLoggerObserver* observer);

    QList<ICLoggerObserver*> m_observers;
    // Standard locks: the thread checker sees their hand-overs.
    std::shared_mutex m_thresholdLock;
    std::shared_mutex m_observerLock;
    ICLoggerModelLogLevel m_threshold = LogFatal;
};

#include "common/ICLoggerItem.h"
#include "common/ICLoggerStream.h"
