/*
 * Exercises the recursive Mutex and the scoped MutexLocker. Ownership is probed from a second
 * thread, because a recursive mutex would grant try_lock to the thread that already holds it.
 */
#include "common/Mutex.h"
#include "common/MutexLocker.h"

#include <gtest/gtest.h>

#include <future>

namespace
{

// Probes from a fresh async thread and releases any lock it got, so a probe never leaves the mutex
// held by a thread that has already finished.
bool TryFromOtherThread(Mutex& m)
{
    return std::async(std::launch::async,
                      [&m] {
                          bool got = m.try_lock();
                          if (got)
                              m.unlock();
                          return got;
                      })
        .get();
}

} // namespace

TEST(Mutex, IsRecursiveAndExcludesOtherThreads)
{
    Mutex m("sync");
    EXPECT_EQ(m.name(), "sync");
    EXPECT_EQ(Mutex(nullptr).name(), "");

    ASSERT_EQ(m.lock(), 0);
    ASSERT_EQ(m.lock(), 0);
    EXPECT_FALSE(TryFromOtherThread(m));
    EXPECT_EQ(m.unlock(), 0);
    // After one unlock of two nested locks, the mutex is still owned.
    EXPECT_FALSE(TryFromOtherThread(m));
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_TRUE(TryFromOtherThread(m));
}

TEST(MutexLocker, HoldsForItsScopeAndReleasesOnlyWhatItGot)
{
    Mutex m("scoped");
    {
        MutexLocker hold(&m, true);
        EXPECT_TRUE(hold.lockAquired());
        EXPECT_FALSE(TryFromOtherThread(m));
    }
    EXPECT_TRUE(TryFromOtherThread(m));

    ASSERT_EQ(m.lock(), 0);
    bool acquired = std::async(std::launch::async, [&m] {
                        // With false, the locker does not wait. Here it fails, and its destructor
                        // must not release the main thread's hold.
                        MutexLocker attempt(&m, false);
                        return attempt.lockAquired();
                    }).get();
    EXPECT_FALSE(acquired);
    // The failed attempt left our hold intact.
    EXPECT_FALSE(TryFromOtherThread(m));
    m.unlock();

    {
        MutexLocker attempt(&m, false);
        EXPECT_TRUE(attempt.lockAquired());
    }
    EXPECT_TRUE(TryFromOtherThread(m));

    MutexLocker nothing(nullptr, true);
    EXPECT_FALSE(nothing.lockAquired());
}
