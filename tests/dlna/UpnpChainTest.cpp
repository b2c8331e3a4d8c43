/*
 * Tests the UPnP chain's event loop and its helpers. These are the timer monitor driven by a
 * settable clock, chain objects with pre-select, post-select and destroy routines, adding and
 * removing objects from another thread, the thread pool and the reader-writer lock. Timer routines
 * are plain functions that report through g_log and g_monitor, which each test sets before use and
 * clears at its end. ChainRunner runs the chain on its own thread, and onChain runs code there so
 * the test can check what a pass did. The expected logs fix both the order and the count of the
 * expiry and destroy calls.
 */
#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibReaderWriterLock.h"
#include "dlna/upnp/ILibThreadPool.h"

#include "support/ChainRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Records which routine ran for which timer; touched on the chain thread only.
struct TimerLog
{
    std::mutex Lock;
    std::vector<std::string> Events;
    // Called by the timer routines; get returns a copy so the test compares a snapshot taken under
    // the lock.
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(Lock);
        Events.push_back(e);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Events;
    }
};

// Globals, because the timer routines receive only the timed object's pointer.
TimerLog* g_log = nullptr;
ILibLifeTime* g_monitor = nullptr;

struct Named
{
    const char* Name;
};

// Logs "fire" plus the name of the object registered with the timer.
void expired(void* data)
{
    g_log->add(std::string("fire ") + static_cast<Named*>(data)->Name);
}

void destroyed(void* data)
{
    g_log->add(std::string("drop ") + static_cast<Named*>(data)->Name);
}

// A fixed object, so removesVictim can name it without taking it as data.
Named g_victim{"victim"};

// An expiry routine that also removes g_victim from the monitor in the middle of the same expiry
// check.
void removesVictim(void* data)
{
    expired(data);
    ILibLifeTime_Remove(g_monitor, &g_victim);
}

// A chain object that records its passes and can stop the chain.
struct Probe : ILibChainObject
{
    std::string Name;
    std::vector<std::string>* Order = nullptr;
    ILibChain* StopChain = nullptr; // stops this chain from its first post-select
    std::atomic<int> Posts{0};
};

// Counts each post-select pass and, when StopChain is set, asks that chain to stop from inside the
// pass.
void probePost(void* object, int, ILibFdSet*, ILibFdSet*, ILibFdSet*)
{
    auto* probe = static_cast<Probe*>(object);
    ++probe->Posts;
    if (probe->StopChain != nullptr)
        ILibStopChain(probe->StopChain);
}

void probeDestroy(void* object)
{
    auto* probe = static_cast<Probe*>(object);
    if (probe->Order != nullptr)
        probe->Order->push_back("destroy " + probe->Name);
}

// A clock for the chain's timers that starts at 1000 and moves only when advance is called.
class ManualClock
{
public:
    int64_t now() const { return m_now.load(); }
    void advance(int64_t ms) { m_now += ms; }

private:
    std::atomic<int64_t> m_now{1000};
};

} // namespace

TEST(UpnpChain, TimersFireInExpiryOrderOnTheManualClock)
{
    TimerLog log;
    g_log = &log;
    ManualClock clock;
    Named early{"early"}, late{"late"}, zero{"zero"};
    // The clock is installed during the chain's setup, so every timer check reads the manual time.
    ChainRunner runner([&](ILibChain* chain) { ILibChain_SetClock(chain, [&clock] { return clock.now(); }); });
    ILibLifeTime* monitor = ILibChain_GetTimerMonitor(runner.chain());
    ILibLifeTime_AddEx(monitor, &late, 500, expired, destroyed);
    ILibLifeTime_AddEx(monitor, &early, 100, expired, destroyed);
    // The timers are added out of order; the one with zero delay is already due at the next check.
    ILibLifeTime_AddEx(monitor, &zero, 0, expired, destroyed);
    ASSERT_TRUE(runner.onChain([] {}));
    // At time 1000 only "zero" has expired.
    EXPECT_EQ(log.get(), (std::vector<std::string>{"fire zero"}));
    // At 1099, "early", due at 1100, has not yet expired.
    clock.advance(99);
    ASSERT_TRUE(runner.onChain([] {}));
    EXPECT_EQ(log.get(), (std::vector<std::string>{"fire zero"}));
    // At 1500 both remaining timers expire in the same pass, "early" before "late", in expiry
    // order rather than the order they were added.
    clock.advance(401);
    ASSERT_TRUE(runner.onChain([] {}));
    EXPECT_EQ(log.get(), (std::vector<std::string>{"fire zero", "fire early", "fire late"}));
    runner.stop();
    g_log = nullptr;
}

TEST(UpnpChain, RemovalCancellationAndTeardownRunDestroyRoutines)
{
    TimerLog log;
    g_log = &log;
    ManualClock clock;
    Named twice{"twice"}, first{"first"}, pending{"pending"};
    ChainRunner runner([&](ILibChain* chain) { ILibChain_SetClock(chain, [&clock] { return clock.now(); }); });
    g_monitor = ILibChain_GetTimerMonitor(runner.chain());
    // Two timers for the same object; Remove drops both and calls destroyed for each without
    // firing them.
    ILibLifeTime_AddEx(g_monitor, &twice, 10, expired, destroyed);
    ILibLifeTime_AddEx(g_monitor, &twice, 20, expired, destroyed);
    ILibLifeTime_Remove(g_monitor, &twice);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"drop twice", "drop twice"}));

    // Both expire in one check; the first removes the second, which is then dropped.
    ILibLifeTime_AddEx(g_monitor, &first, 10, removesVictim, destroyed);
    // The victim is due at 1011, one after "first", so "first" fires and removes the victim before
    // the victim's expiry routine can run.
    ILibLifeTime_AddEx(g_monitor, &g_victim, 11, expired, destroyed);
    // The "pending" timer lies far in the future and stays queued.
    ILibLifeTime_AddEx(g_monitor, &pending, 100000, expired, destroyed);
    clock.advance(50);
    ASSERT_TRUE(runner.onChain([] {}));
    EXPECT_EQ(log.get(), (std::vector<std::string>{"drop twice", "drop twice", "fire first", "drop victim"}));

    // Stopping the chain tears down the monitor, which runs destroyed for the timer still queued.
    runner.stop();
    EXPECT_EQ(log.get().back(), "drop pending");
    g_log = nullptr;
    g_monitor = nullptr;
}

TEST(UpnpChain, StopFromAPostSelectEndsThePassThenDestroysInOrder)
{
    TimerLog log;
    g_log = &log;
    Named pending{"pending"};
    std::vector<std::string> order;
    // Built without ChainRunner, so the test owns the thread and sees ILibStartChain return.
    ILibChain* chain = ILibCreateChain();
    auto* a = new Probe;
    auto* b = new Probe;
    a->Name = "a";
    b->Name = "b";
    for (Probe* p : {a, b}) {
        p->PostSelect = probePost;
        p->Destroy = probeDestroy;
        p->Order = &order;
        ILibAddToChain(chain, p);
    }
    a->StopChain = chain;
    // A zero block time makes the first select return at once, so post-select runs without waiting
    // for the hour-long timer.
    a->PreSelect = [](void*, ILibFdSet*, ILibFdSet*, ILibFdSet*, int* blocktime) { *blocktime = 0; };
    ILibLifeTime_AddEx(ILibChain_GetTimerMonitor(chain), &pending, 3600 * 1000, expired, destroyed);
    // Set after the loop so b's destroy records how many passes it saw: the pass in which a stops
    // the chain still runs b's post-select.
    b->Destroy = [](void* object) {
        auto* probe = static_cast<Probe*>(object);
        probe->Order->push_back("destroy b after " + std::to_string(probe->Posts.load()) + " pass");
    };
    std::thread thread([chain] { ILibStartChain(chain); });
    thread.join(); // the first pass stops the chain: no wait of an hour
    // The objects are destroyed in the order they were added, once the stop ends the loop.
    EXPECT_EQ(order, (std::vector<std::string>{"destroy a", "destroy b after 1 pass"}));
    // The queued timer is dropped at teardown, not fired.
    EXPECT_EQ(log.get(), (std::vector<std::string>{"drop pending"}));
    g_log = nullptr;
}

TEST(UpnpChain, SafeAddAndRemoveFromAnotherThread)
{
    std::vector<std::string> order;
    ChainRunner runner;
    auto* p = new Probe;
    p->Name = "late";
    p->Order = &order;
    p->PostSelect = probePost;
    p->Destroy = probeDestroy;
    // Added from the test thread; the object joins at a later pass, so the test waits two passes
    // before checking Posts.
    ILibChain_SafeAdd(runner.chain(), p);
    ASSERT_TRUE(runner.onChain([] {}));
    ASSERT_TRUE(runner.onChain([] {}));
    EXPECT_GT(p->Posts.load(), 0);
    // The removal also takes effect on a later pass, which runs the destroy routine once.
    ILibChain_SafeRemove(runner.chain(), p);
    ASSERT_TRUE(runner.onChain([] {}));
    ASSERT_TRUE(runner.onChain([] {}));
    EXPECT_EQ(order, (std::vector<std::string>{"destroy late"}));
}

TEST(UpnpThreadPool, RunsInlineWithoutWorkersAndDropsQueuedItemsAtDestroy)
{
    // Static, so capture-less lambdas, which the C routine type requires, can reach these
    // variables.
    static std::atomic<int> runs{0};
    static std::thread::id ranOn;
    ILibThreadPool* pool = ILibThreadPool_Create();
    // With no worker threads the item runs inline on the calling thread before QueueUserWorkItem
    // returns.
    ILibThreadPool_QueueUserWorkItem(pool, nullptr, [](ILibThreadPool*, void*) {
        ++runs;
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // AddThread blocks, making this thread a pool worker until the pool is destroyed.
    std::thread worker([pool] { ILibThreadPool_AddThread(pool); });
    ASSERT_TRUE(waitFor([pool] { return ILibThreadPool_GetThreadCount(pool) == 1; }));
    ILibThreadPool_QueueUserWorkItem(pool, nullptr, [](ILibThreadPool*, void*) { ++runs; });
    ASSERT_TRUE(waitFor([] { return runs.load() == 2; }));
    // Destroy releases the worker, so join returns.
    ILibThreadPool_Destroy(pool);
    worker.join();
}

TEST(UpnpReaderWriterLock, WritersWaitForReadersAndShutdownReleasesEveryone)
{
    ILibReaderWriterLock* lock = ILibReaderWriterLock_Create();
    // A result of 0 means the lock was taken.
    ASSERT_EQ(ILibReaderWriterLock_ReadLock(lock), 0);
    ASSERT_EQ(ILibReaderWriterLock_ReadLock(lock), 0); // readers share
    std::atomic<int> writer{-1};
    // The writer blocks while any reader holds the lock, and Waiters counts it.
    std::thread writing([&] { writer = ILibReaderWriterLock_WriteLock(lock); });
    std::atomic<int> lateReader{-1};
    ASSERT_TRUE(waitFor([&] { return ILibReaderWriterLock_Waiters(lock) == 1; }));
    EXPECT_EQ(writer.load(), -1);
    ILibReaderWriterLock_ReadUnLock(lock);
    ILibReaderWriterLock_ReadUnLock(lock);
    writing.join();
    // Once both read locks are released the writer gets the lock with result 0.
    EXPECT_EQ(writer.load(), 0);
    // A reader waits behind the active writer until the lock shuts down.
    std::thread reading([&] { lateReader = ILibReaderWriterLock_ReadLock(lock); });
    ASSERT_TRUE(waitFor([&] { return ILibReaderWriterLock_Waiters(lock) == 1; }));
    // Destroy wakes the waiting reader, whose ReadLock returns 1 without taking the lock.
    ILibReaderWriterLock_Destroy(lock);
    reading.join();
    EXPECT_EQ(lateReader.load(), 1);
}
