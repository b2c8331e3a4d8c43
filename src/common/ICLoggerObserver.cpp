#include "common/ICLoggerObserver.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

ICLoggerObserver::ICLoggerObserver(ICLoggerModel::ICLoggerModelLogLevel level, const QString& name)
    : m_level(level), m_name(name)
{
}

ICLoggerObserver::~ICLoggerObserver() = default;

void ICLoggerObserver::mpSetLogLevel(ICLoggerModel::ICLoggerModelLogLevel level)
{
    ICLoggerModel::ICLoggerModelLogLevel old;
    ICLoggerModel* model;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        old = m_level;
        m_level = level;
        model = m_model.data();
    }
    // The model takes its own locks; ours is released first (lock order).
    if (model)
        model->mfNotifyAboutLogLevelChange(old, level);
}

ICLoggerModel::ICLoggerModelLogLevel ICLoggerObserver::mfGetLogLevel()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_level;
}

bool ICLoggerObserver::mfPasses(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return level == ICLoggerModel::LogStatus || level >= mfGetLogLevel();
}

bool ICLoggerObserver::mfSetLogModel(ICLoggerModel* model)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (!m_model.isNull())
        return false;
    m_model = model;
    return true;
}

bool ICLoggerObserver::mfUnSetLogModel(ICLoggerModel* model)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (m_model.data() != model)
        return false;
    m_model.clear();
    return true;
}

void ICLoggerObserver::mpSetThread(QThread* thread)
{
    m_thread = thread;
}

void ICLoggerObserver::mpPost(const ICLoggerItem& item)
{
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        if (m_posted.size() >= kMaxPostedItems) {
            if (m_dropped++ == 0)
                m_firstDropped = item;
            return;
        }
        wasEmpty = m_posted.empty();
        m_posted.push_back(item);
    }
    // One drain call is queued per batch; it runs before a later request to finish.
    if (wasEmpty)
        QMetaObject::invokeMethod(this, "mpSlotDrainPosted", Qt::QueuedConnection);
}

void ICLoggerObserver::mpDeliver(const ICLoggerItem& item)
{
    if (QThread::currentThread() == thread())
        mpSlotLogEvent(item);
    else
        mpPost(item);
}

void ICLoggerObserver::mpSlotDrainPosted()
{
    std::deque<ICLoggerItem> items;
    unsigned long long dropped;
    ICLoggerItem note;
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        items.swap(m_posted);
        dropped = m_dropped;
        m_dropped = 0;
        if (dropped)
            note = std::exchange(m_firstDropped, ICLoggerItem());
    }
    for (const ICLoggerItem& item : items)
        mpSlotLogEvent(item);
    // Drops happen only while the queue is full, so they all fell between the
    // last item taken here and the first one posted after.
    if (dropped) {
        note.mpSetLogMessage(QStringLiteral("[APP] %1 log lines dropped: the sink fell behind").arg(dropped));
        note.mpSetLogLevel(ICLoggerModel::LogWarn);
        mpSlotLogEvent(note);
    }
}

std::size_t ICLoggerObserver::mfPostedCount()
{
    std::lock_guard<std::mutex> lock(m_postLock);
    return m_posted.size();
}

void ICLoggerObserver::mpSlotThreadFinished()
{
    mpSlotFinalize();
    // Pairs with mpJoinThread(): QThread::wait() alone is not a hand-over the
    // thread checker can see.
    std::lock_guard<std::mutex> lock(m_postLock);
}

void ICLoggerObserver::mpJoinThread()
{
    if (!m_thread)
        return;
    m_thread->wait();
    std::lock_guard<std::mutex> lock(m_postLock);
}

void ICLoggerObserver::mpPrepareForFinalization()
{
    if (!m_thread)
        return;
    // Queued behind the items already posted, so they are written first.
    QMetaObject::invokeMethod(this, "mpSlotPrepareForFinalization", Qt::QueuedConnection);
}

void ICLoggerObserver::mpSlotPrepareForFinalization()
{
    if (m_thread)
        m_thread->quit();
}
