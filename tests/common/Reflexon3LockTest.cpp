/*
 * Tests the Reflexon3 ConditionVariable and ReadWriteLock. The condition variable counts
 * notifications, which stay pending until a wait takes them; the read-write lock is checked for
 * its try-locks and the order in which waiters get in. ObservedLock polls the lock's waiting
 * counts so a test releases only once its threads are queued, which makes the order depend on the
 * lock and not on thread start-up.
 */
#include "common/reflexon3/ConditionVariable.h"
#include "common/reflexon3/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Reflexon3;
using namespace std::chrono_literals;

TEST(ConditionVariable, NotificationsStayPendingUntilTaken)
{
    ConditionVariable cv;
    cv.notifyOne();
    // A notification with no waiter stays pending, so this wait returns 0 at once.
    EXPECT_EQ(0, cv.waitFor(1000));
    cv.notifyOne();
    cv.notifyOne();
    cv.wait();
    cv.wait();
    // Two notifications were taken by two waits, so nothing is pending and the zero-length wait
    // gives -993.
    EXPECT_EQ(-993, cv.waitFor(0));
    cv.notifyOne();
    EXPECT_EQ(0, cv.waitFor(0, 0));
}

TEST(ConditionVariable, NotifyAllLeavesNothingPendingAndTimeoutsUndoTheWait)
{
    ConditionVariable cv;
    cv.notifyAll();
    // notifyAll with no waiter leaves nothing pending, so this wait gives -993.
    EXPECT_EQ(-993, cv.waitFor(10));
    EXPECT_EQ(-993, cv.waitFor(0, 5));
    // The timed-out waits left no waiter behind: this notification stays pending.
    cv.notifyOne();
    EXPECT_EQ(0, cv.waitFor(0));
}

TEST(ConditionVariable, WakesWaitingThreads)
{
    ConditionVariable cv;
    // The pending count lets the thread through whether it starts waiting before or after
    // notifyOne.
    std::thread one([&] { cv.wait(); });
    cv.notifyOne();
    one.join();

    constexpr int kWaiters = 3;
    std::atomic<int> woken{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (cv.waitFor(10000) != 0)
                ++failures;
            ++woken;
        });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // notifyAll reaches only threads that are already waiting, so it is repeated until all three
    // have woken or ten seconds have passed.
    while (woken < kWaiters && std::chrono::steady_clock::now() < deadline) {
        cv.notifyAll();
        std::this_thread::sleep_for(2ms);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(kWaiters, woken.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(-993, cv.waitFor(0));
}

TEST(ReadWriteLock, TryLocksAndFreeUnlock)
{
    ReadWriteLock lock;
    lock.unlock(); // free: nothing happens
    EXPECT_EQ(0, lock.wrTryLock());
    EXPECT_EQ(-995, lock.rdTryLock());
    EXPECT_EQ(-995, lock.wrTryLock());
    lock.unlock();
    EXPECT_EQ(0, lock.rdTryLock());
    // Readers share the lock, and each read needs its own unlock before a writer can get in.
    EXPECT_EQ(0, lock.rdTryLock());
    EXPECT_EQ(-995, lock.wrTryLock());
    lock.unlock();
    lock.unlock();
    EXPECT_EQ(0, lock.wrTryLock());
    lock.unlock();
}

namespace
{

class ObservedLock : public ReadWriteLock
{
public:
    // Polls until the given numbers of threads wait; bounded.
    bool waitUntilWaiting(int readers, int writers)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitingReaders() == readers && waitingWriters() == writers)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

} // namespace

TEST(ReadWriteLock, ReadersPassWaitingWriterAndWriterGoesFirstWhenFree)
{
    ObservedLock lock;
    std::mutex orderMutex;
    std::vector<char> order;
    const auto record = [&](char c) {
        std::lock_guard<std::mutex> g(orderMutex);
        order.push_back(c);
    };

    lock.rdLock();
    std::thread writer([&] {
        lock.wrLock();
        record('W');
        lock.unlock();
    });
    // Waits until the writer is queued, so the try-lock below really meets a waiting writer.
    EXPECT_TRUE(lock.waitUntilWaiting(0, 1));
    // A second reader is admitted although a writer waits.
    EXPECT_EQ(0, lock.rdTryLock());
    lock.unlock();
    lock.unlock();
    writer.join();
    EXPECT_EQ(std::vector<char>{'W'}, order);

    // With a writer active, a reader and a writer wait; on release the writer goes first.
    order.clear();
    lock.wrLock();
    std::thread reader([&] {
        lock.rdLock();
        record('R');
        lock.unlock();
    });
    std::thread writer2([&] {
        lock.wrLock();
        record('W');
        lock.unlock();
    });
    // Releasing only after both are queued makes the recorded order show the lock's own choice.
    EXPECT_TRUE(lock.waitUntilWaiting(1, 1));
    lock.unlock();
    reader.join();
    writer2.join();
    EXPECT_EQ((std::vector<char>{'W', 'R'}), order);
}
