#include "common/ICLoggerObserver.h"

#include <QMetaObject>
#include <QThread>

ICLoggerObserver::ICLoggerObserver(ICLoggerModel::ICLoggerModelLogLevel level, const QString& name)
    : m_level(level)
    , m_name(name)
{
}

ICLoggerObserver::~ICLoggerObserver() = default;

void ICLoggerObserver::mpSetLogLevel(ICLoggerModel::ICLoggerModelLogLevel level)
{
    ICLoggerModel::ICLoggerModelLogLevel old;
    ICLoggerModel* model;
    {
        QWriteLocker lock(&m_lock);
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
    QReadLocker lock(&m_lock);
    return m_level;
}

bool ICLoggerObserver::mfPasses(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return level == ICLoggerModel::LogStatus || level >= mfGetLogLevel();
}

bool ICLoggerObserver::mfSetLogModel(ICLoggerModel* model)
{
    QWriteLocker lock(&m_lock);
    if (!m_model.isNull())
        return false;
    m_model = model;
    return true;
}

bool ICLoggerObserver::mfUnSetLogModel(ICLoggerModel* model)
{
    QWriteLocker lock(&m_lock);
    if (m_model.data() != model)
        return false;
    m_model.clear();
    return true;
}

void ICLoggerObserver::mpSetThread(QThread* thread)
{
    m_thread = thread;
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
