/*
 * Exercises the logger model's name-keyed registry, its threshold that follows the lowest sink
 * level, its level predicates and text conversions, and the two ways items reach sinks. A model
 * emits each accepted item through its log signal, which a spy captures apart from any sink. It
 * also delivers the item to RecordingLogSink objects that record into a shared LogJournal. Sinks
 * registered with a thread of their own get items posted to that thread through a bounded queue;
 * the others get them at once on their own thread, or through its event loop when the item was
 * logged elsewhere. Message text comes either from printf-style formatting or from a stream object
 * that publishes when it is destroyed.
 */
#include "common/ICLoggerModel.h"
#include "RecordingLogSink.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

using Level = ICLoggerModel::ICLoggerModelLogLevel;

// Each test gets a model of its own so that sinks never cross.
ICLoggerModel* freshModel()
{
    // Numbers the names so that each call gives a distinct model, model-test-1, model-test-2 and
    // so on.
    static int counter = 0;
    return ICLoggerModel::smfGetInstance(QStringLiteral("model-test-%1").arg(++counter));
}

// Held through a shared_ptr so that the captured lambda and the test share one record, with the
// connection kept beside the items.
struct Emissions
{
    // The spy may run on another thread; a standard lock lets the thread
    // checker see that hand-over (it cannot see QThread::wait's).
    std::mutex lock;
    std::vector<ICLoggerItem> items;
    QMetaObject::Connection connection;
};

// Counts what the model emits, independently of any sink's own filter.
std::shared_ptr<Emissions> spy(ICLoggerModel* model)
{
    auto e = std::make_shared<Emissions>();
    // Connected without a context object, so Qt calls the lambda directly on whichever thread
    // emits; that is why each push takes the lock.
    e->connection = QObject::connect(model, &ICLoggerModel::mpSignalLogItem, [e](const ICLoggerItem& item) {
        std::lock_guard<std::mutex> guard(e->lock);
        e->items.push_back(item);
    });
    return e;
}

// Keeps only the message texts, so an ordered list can be compared in one assertion.
QStringList messages(const std::vector<ICLoggerItem>& items)
{
    QStringList out;
    for (const auto& i : items)
        out << i.mfGetLogMessage();
    return out;
}

} // namespace

TEST(ICLoggerModel, RegistryGivesOneModelPerNameAndDefaultForEmpty)
{
    // An empty name and no name both resolve to the default model, while a non-empty name gets its
    // own model that repeated lookups return.
    EXPECT_EQ(ICLoggerModel::smfGetInstance(), ICLoggerModel::smfGetInstance(QString()));
    EXPECT_EQ(ICLoggerModel::smfGetInstance("x-registry"), ICLoggerModel::smfGetInstance("x-registry"));
    EXPECT_NE(ICLoggerModel::smfGetInstance("x-registry"), ICLoggerModel::smfGetInstance());
}

TEST(ICLoggerModel, WithoutSinksOnlyFatalAndStatusAreEmitted)
{
    ICLoggerModel* model = freshModel();
    auto e = spy(model);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogFatal);
    // Levels -1 to 5 run from status to fatal, as the names table in LevelTextConversions shows.
    // Only status (-1) and fatal (5) pass, so status is emitted whatever the threshold, and each
    // message gains the [APP] prefix.
    for (int l = -1; l <= 5; ++l)
        model->mpLog(static_cast<Level>(l), QString::number(l));
    EXPECT_EQ(messages(e->items), QStringList({"[APP] -1", "[APP] 5"}));
    EXPECT_FALSE(model->mfIsErrorEnabled());
}

TEST(ICLoggerModel, ThresholdFollowsLowestSinkLevel)
{
    ICLoggerModel* model = freshModel();
    auto e = spy(model);
    auto journal = std::make_shared<LogJournal>();
    auto* warn = new RecordingLogSink(ICLoggerModel::LogWarn, journal);
    auto* error = new RecordingLogSink(ICLoggerModel::LogError, journal);
    // Registered as error first and warn second, yet the threshold becomes warn: it is the minimum
    // over all sinks, not the level of the last one added.
    model->mpRegisterObserver(error, false);
    model->mpRegisterObserver(warn, false);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogWarn);

    // A level equal to the threshold passes; info, one step below warn, is dropped before it is
    // emitted.
    model->mpLog(ICLoggerModel::LogWarn, "equal");
    model->mpLog(ICLoggerModel::LogInfo, "below");
    EXPECT_EQ(messages(e->items), QStringList({"[APP] equal"}));

    // Removing a sink that does not hold the minimum keeps the threshold;
    // removing the minimum raises it to the next lowest, then to fatal.
    auto* info = new RecordingLogSink(ICLoggerModel::LogInfo, journal);
    model->mpRegisterObserver(info, false);
    model->mpUnregisterAndDeleteObserver(error);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogInfo);
    model->mpUnregisterAndDeleteObserver(info);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogWarn);
    model->mpUnregisterAndDeleteObserver(warn);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogFatal);
    // Once every sink is gone the model reports no observers.
    EXPECT_FALSE(model->mfHasObservers());
}

TEST(ICLoggerModel, LevelPredicatesAndStatusSink)
{
    struct Case
    {
        Level threshold;
        bool debug, diag, info, warning, error;
    };
    // Each row gives the predicate results expected when a single sink sits at that level. At
    // status, debug reads as disabled while diag and above read as enabled.
    const Case cases[] = {
        {ICLoggerModel::LogStatus, false, true, true, true, true},
        {ICLoggerModel::LogDebug, true, true, true, true, true},
        {ICLoggerModel::LogDiag, false, true, true, true, true},
        {ICLoggerModel::LogInfo, false, false, true, true, true},
        {ICLoggerModel::LogWarn, false, false, false, true, true},
        {ICLoggerModel::LogError, false, false, false, false, true},
        {ICLoggerModel::LogFatal, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        ICLoggerModel* model = freshModel();
        auto journal = std::make_shared<LogJournal>();
        auto* sink = new RecordingLogSink(c.threshold, journal);
        model->mpRegisterObserver(sink, false);
        // Labels any failure in this iteration with the level's numeric value.
        SCOPED_TRACE(c.threshold);
        EXPECT_EQ(model->mfIsDebugEnabled(), c.debug);
        EXPECT_EQ(model->mfIsDiagEnabled(), c.diag);
        EXPECT_EQ(model->mfIsInfoEnabled(), c.info);
        EXPECT_EQ(model->mfIsWarningEnabled(), c.warning);
        EXPECT_EQ(model->mfIsErrorEnabled(), c.error);
        // Only for status: a debug message still reaches the status-level sink, even though the
        // debug predicate returned false.
        if (c.threshold == ICLoggerModel::LogStatus) {
            model->mpLog(ICLoggerModel::LogDebug, "all pass");
            EXPECT_EQ(journal->snapshot().size(), 1u);
        }
        // Per-case clean-up; SinkLevelChangeMovesThreshold shows the threshold back at fatal after
        // such a nullptr call.
        model->mpUnregisterAndDeleteObserver(nullptr);
    }
}

TEST(ICLoggerModel, DoubleRegistrationAndForeignRemovalChangeNothing)
{
    ICLoggerModel* model = freshModel();
    auto journal = std::make_shared<LogJournal>();
    auto* sink = new RecordingLogSink(ICLoggerModel::LogDebug, journal);
    model->mpRegisterObserver(sink, false);
    // The second registration of the same sink has no effect: the info line below is recorded
    // once.
    model->mpRegisterObserver(sink, false);
    model->mpLog(ICLoggerModel::LogInfo, "once");
    EXPECT_EQ(journal->snapshot().size(), 1u);

    // A QPointer turns null when its object is deleted, so the test can see whether removal
    // deleted a sink that was never registered.
    QPointer<RecordingLogSink> stranger = new RecordingLogSink(ICLoggerModel::LogDebug, journal);
    model->mpUnregisterAndDeleteObserver(stranger);
    ASSERT_FALSE(stranger.isNull()) << "not registered, so not deleted";
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogDebug);
    // The stranger was never handed to the model, so the test frees it itself.
    delete stranger.data();

    QPointer<RecordingLogSink> watched = sink;
    // Removing a registered sink deletes it, and the journal shows that its finalize step has run.
    model->mpUnregisterAndDeleteObserver(sink);
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(journal->finalized);
}

TEST(ICLoggerModel, SinkLevelChangeMovesThreshold)
{
    ICLoggerModel* model = freshModel();
    auto journal = std::make_shared<LogJournal>();
    auto* a = new RecordingLogSink(ICLoggerModel::LogWarn, journal);
    auto* b = new RecordingLogSink(ICLoggerModel::LogError, journal);
    model->mpRegisterObserver(a, false);
    model->mpRegisterObserver(b, false);
    // A level change made after registration reaches the model: lowering a to debug drops the
    // threshold to debug.
    a->mpSetLogLevel(ICLoggerModel::LogDebug);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogDebug);
    a->mpSetLogLevel(ICLoggerModel::LogFatal); // the minimum rises
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogError);
    // An old and a new level that are both fatal make the notify hook return false.
    EXPECT_FALSE(model->mfNotifyAboutLogLevelChange(ICLoggerModel::LogFatal, ICLoggerModel::LogFatal));
    model->mpUnregisterAndDeleteObserver(nullptr);
    EXPECT_EQ(model->mfGetThreshold(), ICLoggerModel::LogFatal);
}

TEST(ICLoggerModel, LevelTextConversions)
{
    // Index l + 1 maps level -1 (status) to entry 0 and level 5 (fatal) to entry 6.
    const char* names[] = {"status", "debug", "diag", "info", "warn", "error", "fatal"};
    for (int l = -1; l <= 5; ++l) {
        EXPECT_EQ(ICLoggerModel::smfLogLevelToString(static_cast<Level>(l)), names[l + 1]);
        EXPECT_EQ(ICLoggerModel::smfLogLevelFromString(names[l + 1]), l);
    }
    // Parsing ignores letter case, unknown text falls back to error, and levels outside -1..5
    // print as error.
    EXPECT_EQ(ICLoggerModel::smfLogLevelFromString("WARN"), ICLoggerModel::LogWarn);
    EXPECT_EQ(ICLoggerModel::smfLogLevelFromString("verbose"), ICLoggerModel::LogError);
    EXPECT_EQ(ICLoggerModel::smfLogLevelToString(static_cast<Level>(9)), "error");
    EXPECT_EQ(ICLoggerModel::smfLogLevelToString(static_cast<Level>(-2)), "error");
}

TEST(ICLoggerModel, SdkEntryFormatsAndReportsOverflow)
{
    ICLoggerModel* model = freshModel();
    auto e = spy(model);
    // The printf-style entry gives its result the [SDK] prefix and the kClassSdk class instead of
    // [APP].
    model->mfLog4sdk(ICLoggerModel::LogFatal, "%s %d", "port", 6542);
    // A 1024-character result is replaced by an overflow note with its size, while 1023 characters
    // pass whole, so the formatting limit lies between the two.
    const std::string big(1024, 'x');
    model->mfLog4sdk(ICLoggerModel::LogFatal, "%s", big.c_str());
    model->mfLog4sdk(ICLoggerModel::LogFatal, "%s", big.substr(1).c_str());
    ASSERT_EQ(e->items.size(), 3u);
    EXPECT_EQ(e->items[0].mfGetLogMessage(), "[SDK] port 6542");
    EXPECT_EQ(e->items[0].mfGetLogClass(), ICLoggerModel::kClassSdk);
    EXPECT_EQ(e->items[1].mfGetLogMessage(), "[SDK] Logger: BUFFER OVERFLOW! size=1024");
    EXPECT_EQ(e->items[2].mfGetLogMessage(), QString("[SDK] ") + QString(1023, 'x'));
}

TEST(ICLoggerModel, StreamWritesEachTypeAsStated)
{
    ICLoggerModel* model = freshModel();
    auto e = spy(model);
    const unsigned char bytes[] = "AB";
    const unsigned short utf16[] = {0x48, 0xE9, 0};
    // The second argument, 7, becomes the item's class. An unsigned char is written as its number
    // (65), a plain char as a letter, and the zero-terminated unsigned short array is read as
    // UTF-16, giving H and é.
    model->mfLog(ICLoggerModel::LogFatal, 7)
        << static_cast<unsigned char>(65) << ' ' << 'A' << " " << -12LL << ' ' << 3u << ' ' << static_cast<short>(-4)
        << ' ' << 1.5f << ' ' << QString("q") << QByteArray("b") << utf16;
    // An unsigned char array is written as an address, so only the 0x prefix is checked.
    model->mfLog(ICLoggerModel::LogFatal) << bytes;
    // A stream with nothing written still publishes, giving just the prefix.
    model->mfLog(ICLoggerModel::LogFatal);
    // Qt::hex turns 255 into ff but leaves the double 2.5 as it is.
    model->mfLog(ICLoggerModel::LogFatal) << Qt::hex << 255 << ' ' << 2.5;
    // Each stream publishes when it is destroyed at the end of its statement, so four items exist
    // by this point.
    ASSERT_EQ(e->items.size(), 4u);
    EXPECT_EQ(e->items[0].mfGetLogMessage(), QString::fromUtf8("[APP] 65 A -12 3 -4 1.5 qbH\u00e9"));
    EXPECT_EQ(e->items[0].mfGetLogClass(), 7u);
    EXPECT_TRUE(e->items[1].mfGetLogMessage().startsWith("[APP] 0x")) << e->items[1].mfGetLogMessage().toStdString();
    EXPECT_EQ(e->items[2].mfGetLogMessage(), "[APP] ");
    EXPECT_EQ(e->items[3].mfGetLogMessage(), "[APP] ff 2.5");
}

TEST(ICLoggerModel, StreamCopyPublishesSeparately)
{
    ICLoggerModel* model = freshModel();
    auto e = spy(model);
    {
        ICLoggerStream first = model->mfLog(ICLoggerModel::LogFatal);
        first << "a";
        {
            // The copy starts with the text written so far (a). After that the two grow apart, and
            // each publishes once when destroyed, the copy first because its scope closes first.
            ICLoggerStream second(first);
            second << "b";
        }
        first << "c";
    }
    EXPECT_EQ(messages(e->items), QStringList({"[APP] ab", "[APP] ac"}));
}

TEST(ICLoggerModel, ItemsAreStampedAndShareTheirPayload)
{
    // A default item has status level, zero pid and class, an empty message and a null time.
    ICLoggerItem none;
    EXPECT_EQ(none.mfGetLogLevel(), ICLoggerModel::LogStatus);
    EXPECT_EQ(none.mfGetLogPid(), 0u);
    EXPECT_EQ(none.mfGetLogClass(), 0u);
    EXPECT_TRUE(none.mfGetLogMessage().isEmpty());
    EXPECT_TRUE(none.mfGetLogTime().isNull());

    ICLoggerItem copy = none;
    // The setters detach the copy from the payload it shared with none, so none is left unchanged.
    copy.mpSetLogMessage("changed");
    copy.mpSetLogLevel(ICLoggerModel::LogWarn);
    EXPECT_TRUE(none.mfGetLogMessage().isEmpty()) << "setters detach";
    EXPECT_EQ(none.mfGetLogLevel(), ICLoggerModel::LogStatus);

    ICLoggerModel* model = freshModel();
    auto e = spy(model);
    QThread worker;
    worker.setObjectName("stamping worker");
    std::atomic<unsigned long long> workerId{0};
    // Runs on the worker thread once it starts, so the item is stamped there; quit ends the
    // worker's event loop so that wait returns.
    QObject::connect(&worker, &QThread::started, [&] {
        workerId = reinterpret_cast<quintptr>(QThread::currentThreadId());
        model->mpLog(ICLoggerModel::LogFatal, "from worker", 3);
        QThread::currentThread()->quit();
    });
    const QDateTime before = QDateTime::currentDateTime();
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    // The spy wrote from the worker thread, and taking its lock orders those writes before these
    // reads.
    std::lock_guard<std::mutex> guard(e->lock);
    ASSERT_EQ(e->items.size(), 1u); // direct connection from the spy lambda's point of view
    const ICLoggerItem& item = e->items[0];
    // The process name comes from the logging thread's object name, and the pid from its thread
    // id.
    EXPECT_EQ(item.mfGetLogProcessName(), "stamping worker");
    EXPECT_EQ(item.mfGetLogPid(), workerId.load());
    EXPECT_EQ(item.mfGetLogClass(), 3u);
    EXPECT_GE(item.mfGetLogTime(), before);
}

TEST(ICLoggerModel, OwnThreadSinkGetsEveryItemInOrderAndDrainsOnRemoval)
{
    ICLoggerModel* model = freshModel();
    auto journal = std::make_shared<LogJournal>();
    auto* sink = new RecordingLogSink(ICLoggerModel::LogDebug, journal, "Observer Thread for test");
    // true gives the sink a thread of its own, named by the third constructor argument.
    model->mpRegisterObserver(sink, true);
    // Two producers each log 500 lines at the same time, and the sink must receive all 1000.
    std::thread other([&] {
        for (int i = 0; i < 500; ++i)
            model->mfLog(ICLoggerModel::LogDebug) << "o" << i;
    });
    for (int i = 0; i < 500; ++i)
        model->mfLog(ICLoggerModel::LogDebug) << "m" << i;
    other.join();
    // Removal lets the sink thread drain what was queued and then finalize, so the snapshot is
    // read only after this call.
    model->mpUnregisterAndDeleteObserver(sink);

    const auto items = journal->snapshot();
    ASSERT_EQ(items.size(), 1000u);
    int nextMain = 0, nextOther = 0;
    // Lines from the two threads may interleave, but each thread's lines must keep their order; a
    // counter for each prefix checks this.
    for (const auto& item : items) {
        const QString m = item.mfGetLogMessage();
        if (m.startsWith("[APP] m"))
            EXPECT_EQ(m, QString("[APP] m%1").arg(nextMain++));
        else
            EXPECT_EQ(m, QString("[APP] o%1").arg(nextOther++));
    }
    // Init, event handling and finalize all ran on the sink's thread, not on the test's.
    EXPECT_EQ(journal->initThread, "Observer Thread for test");
    EXPECT_EQ(journal->eventThread, "Observer Thread for test");
    EXPECT_EQ(journal->finalizeThread, "Observer Thread for test");
    EXPECT_TRUE(journal->finalized);
}

TEST(ICLoggerModel, SinkWithoutThreadRunsAtOnceOnItsThreadAndGetsOtherThreadsItemsThere)
{
    QThread* own = QThread::currentThread();
    const QString ownName = own->objectName();
    // Names the test thread so the journal can show which thread handled events; the old name is
    // restored at the end.
    own->setObjectName("sink's thread");
    ICLoggerModel* model = freshModel();
    auto journal = std::make_shared<LogJournal>();
    auto* sink = new RecordingLogSink(ICLoggerModel::LogDebug, journal);
    model->mpRegisterObserver(sink, false);

    // Logged on the sink's own thread, the item is delivered before the statement ends.
    model->mfLog(ICLoggerModel::LogInfo) << "here";
    EXPECT_EQ(journal->snapshot().size(), 1u) << "delivered within the statement";
    // The other thread lives on past the delivery, as a client's thread does:
    // nothing but the delivery itself orders its item before the sink reads it.
    std::promise<void> delivered;
    // An item logged on another thread is handed to the sink's thread, so this thread must run its
    // event loop to receive it.
    std::thread other([&] {
        model->mfLog(ICLoggerModel::LogInfo) << "there";
        delivered.get_future().wait();
    });
    const QDeadlineTimer deadline(10000);
    // Pumps events in 50 ms slices until the second item arrives or 10 s pass.
    while (journal->snapshot().size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Only now may the other thread end.
    delivered.set_value();
    other.join();

    const auto items = journal->snapshot();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(messages(items), QStringList({"[APP] here", "[APP] there"}));
    EXPECT_EQ(items[1].mfGetLogLevel(), ICLoggerModel::LogInfo);
    EXPECT_EQ(journal->eventThread, "sink's thread");
    model->mpUnregisterAndDeleteObserver(sink);
    own->setObjectName(ownName);
}

// A sink slower than anything: it stops at each line starting "hold" until
// the test lets it go.
class HeldLogSink : public RecordingLogSink
{
public:
    using RecordingLogSink::RecordingLogSink;

    // Blocks delivery of hold lines: each one raises m_held, wakes any waiter, then waits up to 60
    // s until release has been called as many times as lines are held. Other lines pass straight
    // through.
    void mpSlotLogEvent(const ICLoggerItem& item) override
    {
        if (item.mfGetLogMessage().startsWith("[APP] hold")) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_released >= m_held; });
        }
        RecordingLogSink::mpSlotLogEvent(item);
    }
    // Returns true once count hold lines are blocked, or false after 60 s.
    bool waitUntilHeld(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_held >= count; });
    }
    // Each call frees one held line.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_released;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    int m_released = 0;
};

TEST(ICLoggerModel, OwnThreadSinkBehindAFloodKeepsItsQueueBoundedAndSaysHowManyLinesItLost)
{
    // The largest number of items that may be queued for a sink with its own thread.
    constexpr int kBound = static_cast<int>(ICLoggerObserver::kMaxPostedItems);
    ICLoggerModel* model = freshModel();
    auto journal = std::make_shared<LogJournal>();
    auto* sink = new HeldLogSink(ICLoggerModel::LogDebug, journal, "Observer Thread for held");
    model->mpRegisterObserver(sink, true);

    // Two runs of drops, each while the sink is held, each told once with its own count.
    QStringList expected;
    const int extra[] = {300, 1};
    for (int run = 0; run < 2; ++run) {
        // The hold line blocks the sink thread, so every line logged after it piles up in the
        // queue.
        model->mpLog(ICLoggerModel::LogDebug, QString("hold %1").arg(run));
        ASSERT_TRUE(sink->waitUntilHeld(run + 1));
        expected << QString("[APP] hold %1").arg(run);
        // Only the first kBound lines fit; the extra 300 in the first run and 1 in the second are
        // dropped, and the sink later receives one warning line with that count.
        for (int i = 0; i < kBound + extra[run]; ++i) {
            model->mpLog(ICLoggerModel::LogDebug, QString("r%1 line %2").arg(run).arg(i));
            if (i < kBound)
                expected << QString("[APP] r%1 line %2").arg(run).arg(i);
        }
        // Despite the overflow, the queue sits exactly at its bound.
        EXPECT_EQ(sink->mfPostedCount(), ICLoggerObserver::kMaxPostedItems);
        expected << QString("[APP] %1 log lines dropped: the sink fell behind").arg(extra[run]);
        sink->release();
        // The sink takes the whole queue before the next run begins.
        ASSERT_TRUE(Eventually([&] { return journal->snapshot().size() == size_t(expected.size()); }, 60));
    }
    model->mpLog(ICLoggerModel::LogDebug, "after");
    expected << "[APP] after";
    model->mpUnregisterAndDeleteObserver(sink);

    const auto items = journal->snapshot();
    EXPECT_EQ(messages(items), expected);
    const auto note = std::find_if(items.begin(), items.end(),
                                   [](const ICLoggerItem& i) { return i.mfGetLogMessage().contains("dropped"); });
    ASSERT_NE(note, items.end());
    // The drop notice is logged at warn level.
    EXPECT_EQ(note->mfGetLogLevel(), ICLoggerModel::LogWarn);
}

TEST(ICLoggerModel, DeleteInstanceEmptiesTheRegistry)
{
    // QPointers reveal the deletion of both the default model and a named one.
    QPointer<ICLoggerModel> byDefault = ICLoggerModel::smfGetInstance();
    QPointer<ICLoggerModel> named = ICLoggerModel::smfGetInstance("x-deleted");
    auto journal = std::make_shared<LogJournal>();
    named->mpRegisterObserver(new RecordingLogSink(ICLoggerModel::LogDebug, journal), true);
    named->mpLog(ICLoggerModel::LogInfo, "before the clean-up");

    // Deletes every registered model; the named model's threaded sink is finalized, and its one
    // queued item has been delivered.
    ICLoggerModel::mfDeleteInstance();
    EXPECT_TRUE(byDefault.isNull());
    EXPECT_TRUE(named.isNull());
    EXPECT_TRUE(journal->finalized) << "the sink thread ran to its end";
    EXPECT_EQ(journal->snapshot().size(), 1u);
    // Asking again after deletion builds a new model with no sinks.
    ICLoggerModel* again = ICLoggerModel::smfGetInstance("x-deleted");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->mfGetThreshold(), ICLoggerModel::LogFatal) << "a fresh model without sinks";
}
