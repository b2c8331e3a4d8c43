#pragma once

#include "common/ICLoggerModel.h"

#include "common/ICLoggerItem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <shared_mutex>

class QThread;

// Abstract sink of the application log. Once registered it is owned by the
// model; with a thread of its own, its slots run there in emission order.
class ICLoggerObserver : public QObject
{
    Q_OBJECT

public:
    // Items waiting for a sink's own thread: a sink slower than a flood drops
    // what comes beyond this rather than growing without end.
    static constexpr std::size_t kMaxPostedItems = 4096;

    ICLoggerObserver(ICLoggerModel::ICLoggerModelLogLevel level, const QString& name);
    ~ICLoggerObserver() override;

    void mpSetLogLevel(ICLoggerModel::ICLoggerModelLogLevel level);
    ICLoggerModel::ICLoggerModelLogLevel mfGetLogLevel();
    bool mfSetLogModel(ICLoggerModel* model);
    bool mfUnSetLogModel(ICLoggerModel* model);
    void mpSetThread(QThread* thread);
    QThread* mfGetThread() const { return m_thread; }
    // Any thread: queues the item for the sink's own thread. The item goes
    // over under a standard mutex rather than inside a queued call, so the
    // hand-over is one the thread checker sees. Beyond kMaxPostedItems the
    // item is dropped; the sink is told how many, in one line, in their place.
    void mpPost(const ICLoggerItem& item);
    // Any thread, for a sink without a thread of its own: runs the sink at
    // once on the thread it lives on and posts the item there from any other,
    // again under the standard mutex rather than inside a queued call.
    void mpDeliver(const ICLoggerItem& item);
    // Items posted and not yet taken by the sink's thread.
    std::size_t mfPostedCount();
    // Waits for the sink's own thread to end; afterwards everything that
    // thread wrote is safe to read or delete here.
    void mpJoinThread();
    QString mfGetName() const { return m_name; }
    // Asks the sink's own thread to quit after the items already posted.
    void mpPrepareForFinalization();

    // Whether an item of this level passes the sink's own filter.
    bool mfPasses(ICLoggerModel::ICLoggerModelLogLevel level);

public Q_SLOTS:
    virtual void mpSlotInitialize() = 0;
    virtual void mpSlotLogEvent(const ICLoggerItem& logitem) = 0;
    virtual void mpSlotFinalize() = 0;
    void mpSlotPrepareForFinalization();
    void mpSlotDrainPosted();
    // Runs mpSlotFinalize() as the sink's own thread ends.
    void mpSlotThreadFinished();

protected:
    void mpSetName(const QString& name) { m_name = name; }

private:
    QThread* m_thread = nullptr;
    std::shared_mutex m_lock;
    std::mutex m_postLock; // the items below, and the end of the sink's thread
    std::deque<ICLoggerItem> m_posted;
    unsigned long long m_dropped = 0; // since the sink's thread last took the queue
    ICLoggerItem m_firstDropped; // its time and origin stamp the note
    ICLoggerModel::ICLoggerModelLogLevel m_level;
    QString m_name;
    QPointer<ICLoggerModel> m_model;
};
