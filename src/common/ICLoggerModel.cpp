/*
 * Implements the logging model. A process-wide registry hands out one default model and any number
 * of named ones; each formats statements into ICLoggerItem values and emits them by a direct
 * signal to its registered sinks. A sink runs either on the caller's thread through mpDeliver or
 * on its own QThread through mpPost. Each model keeps a threshold at the lowest level of its
 * sinks; publish drops statements below it, while status messages always pass. Where both the
 * observer lock and the threshold lock are taken, the observer lock comes first.
 */
#include "common/ICLoggerModel.h"

#include "common/ICLoggerObserver.h"

#include <QDateTime>
#include <QHash>
#include <QThread>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace
{

// Registry of models. The default model is read on every statement without
// a lock; creation is serialised so that two first calls make one model.
std::atomic<ICLoggerModel*> g_defaultModel{nullptr};
// Named models, guarded by g_registryMutex; entries are never removed one by one, only all
// together by mfDeleteInstance.
QHash<QString, ICLoggerModel*> g_namedModels;
std::mutex g_registryMutex;
// Set under the registry mutex, so the exit handler is registered only once per process.
bool g_exitHandlerRegistered = false;

void deleteAtExit()
{
    ICLoggerModel::mfDeleteInstance();
}

// mfLog4sdk can publish at most one less than this, the last byte holding the terminating zero; a
// longer result is replaced by a notice giving its length.
constexpr int kSdkBufferSize = 1024;

// Local time goes through the C library's time-zone state; one caller at a
// time keeps concurrent statements from racing on it.
QDateTime localNow()
{
    static std::mutex timeMutex;
    std::lock_guard<std::mutex> lock(timeMutex);
    return QDateTime::currentDateTime();
}

} // namespace

ICLoggerModel::ICLoggerModel()
{
    // Registers ICLoggerItem with Qt's meta type system so that signals can carry it between
    // threads.
    qRegisterMetaType<ICLoggerItem>("ICLoggerItem");
}

ICLoggerModel::~ICLoggerModel()
{
    // A null observer means all of them: every sink is finalized and deleted before the model
    // goes.
    mpUnregisterAndDeleteObserver(nullptr);
}

ICLoggerModel* ICLoggerModel::smfGetInstance(const QString& name)
{
    // Once the default model exists, it is returned without touching the mutex; named lookups
    // always lock.
    if (name.isEmpty()) {
        if (ICLoggerModel* model = g_defaultModel.load(std::memory_order_acquire))
            return model;
    }
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // first is decided before this call creates anything, so the exit handler is registered when
    // the first model of any kind is created.
    const bool first = !g_defaultModel.load() && g_namedModels.isEmpty();
    ICLoggerModel* model = nullptr;
    if (name.isEmpty()) {
        model = g_defaultModel.load();
        if (!model) {
            model = new ICLoggerModel;
            // The release store pairs with the acquire load above, so a thread taking the fast
            // path sees a fully built model.
            g_defaultModel.store(model, std::memory_order_release);
        }
    } else {
        model = g_namedModels.value(name, nullptr);
        if (!model) {
            model = new ICLoggerModel;
            g_namedModels.insert(name, model);
        }
    }
    if (first && !g_exitHandlerRegistered) {
        g_exitHandlerRegistered = true;
        std::atexit(deleteAtExit);
    }
    return model;
}

void ICLoggerModel::mfDeleteInstance()
{
    ICLoggerModel* model = nullptr;
    QHash<QString, ICLoggerModel*> named;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // Both registries are emptied under the lock and the models are deleted after it is
        // released; a later smfGetInstance builds new models, and the exit handler, already
        // registered, is not added again.
        model = g_defaultModel.exchange(nullptr);
        named.swap(g_namedModels);
    }
    delete model;
    // The registry of named models is emptied and the models deleted too: no
    // caller keeps a named model past this point (only the exit clean-up calls
    // it), and deleting them flushes their sinks and joins the sink threads.
    qDeleteAll(named);
}

ICLoggerStream ICLoggerModel::mfLog(ICLoggerModelLogLevel level, unsigned long long classId)
{
    return ICLoggerStream(this, level, classId);
}

void ICLoggerModel::mpLog(ICLoggerModelLogLevel level, const QString& text, unsigned long long classId)
{
    // The [APP] prefix marks text logged through these overloads.
    publish(level, QStringLiteral("[APP] ") + text, classId);
}

void ICLoggerModel::mpLog(const QString& text, unsigned long long classId)
{
    // Status level passes any threshold.
    mpLog(LogStatus, text, classId);
}

void ICLoggerModel::mfLog4sdk(ICLoggerModelLogLevel level, const char* format, ...)
{
    char buffer[kSdkBufferSize];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would need. Example: a 1500-character result is
    // replaced by "Logger: BUFFER OVERFLOW! size=1500"; a negative result publishes an empty text.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        buffer[0] = '\0';
    else if (length >= kSdkBufferSize)
        std::snprintf(buffer, sizeof buffer, "Logger: BUFFER OVERFLOW! size=%d", length);
    // All SDK messages carry kClassSdk, so class filters select or exclude them as a group; the
    // threshold is checked in publish, after formatting.
    publish(level, QStringLiteral("[SDK] ") + QString::fromUtf8(buffer), kClassSdk);
}

void ICLoggerModel::mpLogFrom(const char* library, ICLoggerModelLogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    mpLogFromV(library, level, format, args);
    va_end(args);
}

void ICLoggerModel::mpLogFromV(const char* library, ICLoggerModelLogLevel level, const char* format, va_list args)
{
    {
        // The level is checked before formatting, so filtered statements skip vsnprintf
        // altogether.
        std::shared_lock<std::shared_mutex> lock(m_thresholdLock);
        if (level != LogStatus && level < m_threshold)
            return;
    }
    // The buffer starts at 256 bytes and grows to the reported length plus one. Example: a
    // 300-character result fails the first pass and fits in the 301-byte second pass.
    std::vector<char> buffer(256);
    for (;;) {
        va_list copy;
        // Each pass formats from a fresh copy, because a va_list can be read only once.
        va_copy(copy, args);
        const int length = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (length < 0) {
            buffer[0] = '\0';
            break;
        }
        if (static_cast<size_t>(length) < buffer.size())
            break;
        buffer.resize(static_cast<size_t>(length) + 1);
    }
    // Library messages read "[name] text" and always carry kClassApplication.
    publish(level, QLatin1Char('[') + QLatin1String(library) + QStringLiteral("] ") + QString::fromUtf8(buffer.data()),
            kClassApplication);
}

void ICLoggerModel::publish(ICLoggerModelLogLevel level, const QString& message, unsigned long long classId)
{
    {
        // Sinks on the caller's thread run below; they may log again.
        std::shared_lock<std::shared_mutex> lock(m_thresholdLock);
        if (level != LogStatus && level < m_threshold)
            return;
    }
    // The item records the local time, the native thread id in the pid field, and the Qt thread's
    // object name as the process name.
    QThread* current = QThread::currentThread();
    ICLoggerItem item(message, localNow(), level,
                      static_cast<unsigned long long>(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                      current ? current->objectName() : QString(), classId);
    // Both connections are direct: caller-thread sinks handle the item inside this emit, while
    // own-thread sinks receive it through mpPost.
    Q_EMIT mpSignalLogItem(item);
}

void ICLoggerModel::mpRegisterObserver(ICLoggerObserver* observer, bool ownThread)
{
    if (!observer)
        return;
    std::unique_lock<std::shared_mutex> lock(m_observerLock);
    // Registering the same observer twice does nothing.
    if (m_observers.contains(observer))
        return;
    m_observers.append(observer);
    observer->mfSetLogModel(this);
    {
        std::unique_lock<std::shared_mutex> thresholdLock(m_thresholdLock);
        const ICLoggerModelLogLevel level = observer->mfGetLogLevel();
        // Registration can only lower the threshold: a debug sink opens the model to debug items,
        // and the file and console sinks still check their own level through mfPasses.
        if (level < m_threshold)
            m_threshold = level;
    }
    if (ownThread) {
        // The thread has no parent and is deleted in finalizeObserver; the sink is moved onto it,
        // so mpSlotInitialize, started by started(), runs there.
        auto* thread = new QThread;
        thread->setObjectName(observer->mfGetName());
        observer->mpSetThread(thread);
        observer->moveToThread(thread);
        connect(thread, &QThread::started, observer, &ICLoggerObserver::mpSlotInitialize);
        connect(thread, &QThread::finished, observer, &ICLoggerObserver::mpSlotThreadFinished);
        thread->start();
        connect(this, &ICLoggerModel::mpSignalLogItem, observer, &ICLoggerObserver::mpPost, Qt::DirectConnection);
    } else {
        // A caller-thread sink is initialized at once, on the thread that registers it.
        observer->mpSlotInitialize();
        connect(this, &ICLoggerModel::mpSignalLogItem, observer, &ICLoggerObserver::mpDeliver, Qt::DirectConnection);
    }
}

void ICLoggerModel::finalizeObserver(ICLoggerObserver* observer)
{
    // The signal is disconnected first, so no new item reaches the sink while it is finalized.
    QThread* thread = observer->mfGetThread();
    if (thread)
        disconnect(this, &ICLoggerModel::mpSignalLogItem, observer, &ICLoggerObserver::mpPost);
    else
        disconnect(this, &ICLoggerModel::mpSignalLogItem, observer, &ICLoggerObserver::mpDeliver);
    observer->mpPrepareForFinalization();
    if (thread) {
        observer->mpJoinThread(); // its finished() runs mpSlotFinalize() in that thread
        observer->mpSetThread(nullptr);
        delete thread;
    } else {
        observer->mpSlotFinalize();
    }
}

void ICLoggerModel::mpUnregisterAndDeleteObserver(ICLoggerObserver* observer)
{
    std::unique_lock<std::shared_mutex> lock(m_observerLock);
    if (!observer) {
        // The list is copied and cleared before the loop. With no sinks left the threshold resets
        // to LogFatal, so only fatal and status messages are still published.
        const QList<ICLoggerObserver*> all = m_observers;
        m_observers.clear();
        for (ICLoggerObserver* o : all) {
            finalizeObserver(o);
            o->mfUnSetLogModel(this);
            delete o;
        }
        std::unique_lock<std::shared_mutex> thresholdLock(m_thresholdLock);
        m_threshold = LogFatal;
        return;
    }
    if (!m_observers.removeOne(observer))
        return;
    finalizeObserver(observer);
    observer->mfUnSetLogModel(this);
    {
        std::unique_lock<std::shared_mutex> thresholdLock(m_thresholdLock);
        // Only removing a sink at the current threshold can raise it. Example: with sinks at debug
        // and warn, removing the debug one raises the threshold to warn; with no sinks left it
        // becomes LogFatal.
        if (observer->mfGetLogLevel() == m_threshold) {
            ICLoggerModelLogLevel lowest = LogFatal;
            for (ICLoggerObserver* o : qAsConst(m_observers))
                lowest = qMin(lowest, o->mfGetLogLevel());
            if (lowest > m_threshold)
                m_threshold = lowest;
        }
    }
    delete observer;
}

// Called when a sink's level moves from oldLevel to newLevel. A lower new level lowers the
// threshold at once. Raising the level that set the threshold recomputes it as the lowest of
// newLevel and all sinks' levels. Returns true in these two cases.
bool ICLoggerModel::mfNotifyAboutLogLevelChange(ICLoggerModelLogLevel oldLevel, ICLoggerModelLogLevel newLevel)
{
    std::shared_lock<std::shared_mutex> lock(m_observerLock);
    std::unique_lock<std::shared_mutex> thresholdLock(m_thresholdLock);
    if (m_threshold > newLevel) {
        m_threshold = newLevel;
        return true;
    }
    if (m_threshold < newLevel && m_threshold == oldLevel) {
        ICLoggerModelLogLevel lowest = newLevel;
        for (ICLoggerObserver* o : qAsConst(m_observers))
            lowest = qMin(lowest, o->mfGetLogLevel());
        m_threshold = lowest;
        return true;
    }
    return false;
}

bool ICLoggerModel::mfHasObservers()
{
    std::shared_lock<std::shared_mutex> lock(m_observerLock);
    return !m_observers.isEmpty();
}

ICLoggerModel::ICLoggerModelLogLevel ICLoggerModel::mfGetThreshold()
{
    std::shared_lock<std::shared_mutex> lock(m_thresholdLock);
    return m_threshold;
}

bool ICLoggerModel::mfIsDebugEnabled()
{
    return mfGetThreshold() == LogDebug;
}
bool ICLoggerModel::mfIsDiagEnabled()
{
    // Levels run from status -1 through debug 0, diag, info, warn and error to fatal 5, so diag is
    // enabled when the threshold is below info.
    return mfGetThreshold() < LogInfo;
}
bool ICLoggerModel::mfIsInfoEnabled()
{
    return mfGetThreshold() < LogWarn;
}
bool ICLoggerModel::mfIsWarningEnabled()
{
    return mfGetThreshold() < LogError;
}
bool ICLoggerModel::mfIsErrorEnabled()
{
    return mfGetThreshold() < LogFatal;
}

ICLoggerModel::ICLoggerModelLogLevel ICLoggerModel::smfLogLevelFromString(const QString& text)
{
    // The table index is the level plus one, so "status" maps to -1 and "fatal" to 5; matching
    // ignores case, and an unknown name gives LogError.
    static const char* const names[] = {"status", "debug", "diag", "info", "warn", "error", "fatal"};
    const QString lower = text.toLower();
    for (int i = 0; i < 7; ++i) {
        if (lower == QLatin1String(names[i]))
            return static_cast<ICLoggerModelLogLevel>(i - 1);
    }
    return LogError;
}

QString ICLoggerModel::smfLogLevelToString(ICLoggerModelLogLevel level)
{
    static const char* const names[] = {"status", "debug", "diag", "info", "warn", "error", "fatal"};
    // Levels outside -1..5 read as "error", the same default that parsing uses.
    const int index = static_cast<int>(level) + 1;
    if (index < 0 || index > 6)
        return QStringLiteral("error");
    return QLatin1String(names[index]);
}
