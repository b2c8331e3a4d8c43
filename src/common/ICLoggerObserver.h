#pragma once

#include "common/ICLoggerModel.h"

#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>

class QThread;

// Abstract sink of the application log. Once registered it is owned by the
// model; with a thread of its own, its slots run there in emission order.
class ICLoggerObserver : public QObject
{
    Q_OBJECT

public:
    ICLoggerObserver(ICLoggerModel::ICLoggerModelLogLevel level, const QString& name);
    ~ICLoggerObserver() override;

    void mpSetLogLevel(ICLoggerModel::ICLoggerModelLogLevel level);
    ICLoggerModel::ICLoggerModelLogLevel mfGetLogLevel();
    bool mfSetLogModel(ICLoggerModel* model);
    bool mfUnSetLogModel(ICLoggerModel* model);
    void mpSetThread(QThread* thread);
    QThread* mfGetThread() const { return m_thread; }
    QString mfGetName() const { return m_name; }
    // Asks the sink's own thread to quit after the items already posted.
    void mpPrepareForFinalization();

    // Whether an item of this level passes the sink's own filter.
    bool mfPasses(ICLoggerModel::ICLoggerModelLogLevel level);

public slots:
    virtual void mpSlotInitialize() = 0;
    virtual void mpSlotLogEvent(const ICLoggerItem& logitem) = 0;
    virtual void mpSlotFinalize() = 0;
    void mpSlotPrepareForFinalization();

protected:
    void mpSetName(const QString& name) { m_name = name; }

private:
    QThread* m_thread = nullptr;
    QReadWriteLock m_lock;
    ICLoggerModel::ICLoggerModelLogLevel m_level;
    QString m_name;
    QPointer<ICLoggerModel> m_model;
};
