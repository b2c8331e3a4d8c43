// The listener slot: calls run with no lock held, a listener may set another
// from its own call, and set() waits for the calls of other threads.
#include "common/ListenerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

struct Listener
{
    int calls = 0;
};

// Waits up to 20 s for a flag another thread sets.
bool waitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 2000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag;
}

} // namespace

TEST(ListenerSlot, AListenerMaySetAnotherFromItsOwnCall)
{
    auto slot = std::make_shared<ListenerSlot<Listener>>();
    auto first = std::make_shared<Listener>();
    auto second = std::make_shared<Listener>();
    slot->set(first.get());
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread reporter([slot, second, done] {
        slot->call([&](Listener& l) {
            ++l.calls;
            slot->set(second.get());
            slot->call([](Listener& inner) { ++inner.calls; });
        });
        *done = true;
    });
    if (!waitFor(*done)) {
        reporter.detach(); // the shared objects stay alive for the stuck thread
        FAIL() << "a set() from the listener's own call did not return";
    }
    reporter.join();
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 1);
    slot->set(nullptr);
    slot->call([](Listener& l) { ++l.calls; });
    EXPECT_EQ(second->calls, 1);
}

TEST(ListenerSlot, SetWaitsForACallOfAnotherThread)
{
    ListenerSlot<Listener> slot;
    Listener listener;
    slot.set(&listener);
    std::mutex gateLock;
    std::condition_variable gate;
    bool open = false;
    std::atomic<bool> inside{false};
    std::atomic<bool> ended{false};
    std::thread reporter([&] {
        slot.call([&](Listener&) {
            inside = true;
            std::unique_lock<std::mutex> lock(gateLock);
            gate.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
            ended = true;
        });
    });
    ASSERT_TRUE(waitFor(inside));
    std::atomic<bool> callOverAtReturn{false};
    std::thread leaver([&] {
        slot.set(nullptr);
        callOverAtReturn = ended.load();
    });
    {
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gate.notify_all();
    leaver.join();
    reporter.join();
    EXPECT_TRUE(callOverAtReturn) << "set() returned while the old listener was still being called";
}
