/*
 * Checks Reflexon3::EventLooper. Handlers are registered per event number by pointer to a
 * std::function, postEvent checks the argument types and queues a copy, and a loop thread delivers
 * events after start(). Events posted before start wait for the loop. The tests cover posting
 * order, delivery to handlers in registration order, cancelling, delayed events, calls made from
 * inside callbacks, and handlers that throw. stop() and unregEvent() must wait for a running
 * callback. Recorder and Gate give the tests bounded waits, so a failure ends a test instead of
 * hanging it.
 */
#include "common/reflexon3/EventBuffer.h"
#include "common/reflexon3/EventLooper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Reflexon3;
using namespace std::chrono_literals;

namespace
{

// Collects delivered values; waits are bounded.
class Recorder
{
public:
    void add(const std::string& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
        m_changed.notify_all();
    }
    // Returns false once the limit passes, so a missing delivery fails the assertion instead of
    // blocking the test.
    bool waitForCount(size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_values.size() >= count; });
    }
    std::vector<std::string> values()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_values;
};

// A gate a callback can block on, released by the test.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most 10 s, so a test that never opens the gate still lets the loop thread
        // finish.
        m_changed.wait_for(lock, 10s, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

TEST(EventLooper, DeliversInPostingOrderToHandlersInRegistrationOrder)
{
    Recorder recorder;
    EventLooper looper;
    std::function<void(int)> first = [&](int n) { recorder.add("a" + std::to_string(n)); };
    std::function<void(int)> second = [&](int n) { recorder.add("b" + std::to_string(n)); };
    looper.regEvent(701, &first);
    looper.regEvent(701, &second);

    // Posted before start: they wait for the loop.
    EXPECT_EQ(0, looper.postEvent(701, 1));
    // The same -988 comes back both for a number with no handler and for an argument type the
    // handler does not take.
    EXPECT_EQ(-988, looper.postEvent(702, 1));
    EXPECT_EQ(-988, looper.postEvent(701, std::string("wrong type")));
    ASSERT_EQ(0, looper.start());
    // A second start while running is refused with -995.
    EXPECT_EQ(-995, looper.start());
    for (int n = 2; n <= 50; ++n)
        EXPECT_EQ(0, looper.postEvent(701, n));
    // There are 50 events with two handlers each, so 100 values are expected. Each event reaches
    // both handlers before the next event is delivered.
    ASSERT_TRUE(recorder.waitForCount(100));
    std::vector<std::string> expected;
    for (int n = 1; n <= 50; ++n) {
        expected.push_back("a" + std::to_string(n));
        expected.push_back("b" + std::to_string(n));
    }
    EXPECT_EQ(expected, recorder.values());

    looper.stop();
    // stop deletes the handlers; the looper can start again.
    EXPECT_EQ(-988, looper.postEvent(701, 1));
    EXPECT_EQ(0, looper.start());
}

TEST(EventLooper, ArgumentsAreCopiedAtPostingTime)
{
    Recorder recorder;
    EventLooper looper;
    std::function<void(const std::string&, const unsigned&)> byReference =
        [&](const std::string& s, const unsigned& n) { recorder.add(s + std::to_string(n)); };
    looper.regEvent(705, &byReference);

    std::string text = "before";
    unsigned number = 1;
    // The explicit template arguments match the handler's reference parameters. The values are
    // copied at posting, so the changes below must not be seen.
    EXPECT_EQ(0, (looper.postEvent<const std::string&, const unsigned&>(705, text, number)));
    text = "after";
    number = 2;

    // A buffer travels as an owned copy; the callback itself takes a plain pointer.
    std::function<void(unsigned, EventBuffer)> image = [&](unsigned size, const char* bytes) {
        recorder.add(std::string(bytes, size));
    };
    looper.regEvent(711, &image);
    char bytes[] = "image-1";
    EXPECT_EQ(0, looper.postEvent(711, 7u, EventBuffer(bytes, 7)));
    // Overwriting the source after posting shows that the callback sees the copy made at posting
    // time.
    std::memcpy(bytes, "XXXXXXX", 7);

    ASSERT_EQ(0, looper.start());
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"before1", "image-1"}), recorder.values());
}

TEST(EventLooper, CancelAndUnregisterTouchOnlyTheirNumber)
{
    Recorder recorder;
    EventLooper looper;
    std::function<void(int)> one = [&](int n) { recorder.add("1:" + std::to_string(n)); };
    std::function<void(int)> two = [&](int n) { recorder.add("2:" + std::to_string(n)); };
    looper.regEvent(1, &one);
    looper.regEvent(2, &two);
    looper.postEvent(1, 10);
    looper.postEvent(2, 20);
    looper.postEvent(1, 11);
    looper.postDelayedEvent(1, 10, 12);
    // This drops 10, 11 and the delayed 12 for number 1 only. Number 2's events still arrive in
    // order.
    looper.cancelEvents(1);
    // Unregistering a number that has no handlers still returns 0.
    EXPECT_EQ(0, looper.unregEvent(99));
    looper.postEvent(2, 21);
    ASSERT_EQ(0, looper.start());
    ASSERT_TRUE(recorder.waitForCount(2));
    // The delayed event was due 10 ms after posting, so after this sleep it would already have
    // shown up if cancelEvents had missed it.
    std::this_thread::sleep_for(50ms); // the cancelled delayed event would be due now
    EXPECT_EQ((std::vector<std::string>{"2:20", "2:21"}), recorder.values());

    EXPECT_EQ(0, looper.unregEvent(2));
    EXPECT_EQ(-988, looper.postEvent(2, 22));
    EXPECT_EQ(0, looper.postEvent(1, 13));
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_EQ("1:13", recorder.values().back());

    looper.unregAllEvents();
    EXPECT_EQ(-988, looper.postEvent(1, 14));
}

TEST(EventLooper, DelayedEventsRunAfterTheirDelay)
{
    Recorder recorder;
    EventLooper looper;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point posted = Clock::now();
    // Indexed by the event value 0..2, so each delivery records its own delay from the shared
    // start time.
    std::vector<Clock::duration> latency(3);
    std::function<void(int)> handler = [&](int n) {
        latency[n] = Clock::now() - posted;
        recorder.add(std::to_string(n));
    };
    looper.regEvent(3, &handler);
    ASSERT_EQ(0, looper.start());
    looper.postDelayedEvent(3, 80, 0);
    looper.postDelayedEvent(3, 30, 1);
    looper.postEvent(3, 2);
    ASSERT_TRUE(recorder.waitForCount(3));
    // The immediate event goes first. The two delayed ones usually follow in
    // due order, but a loop thread held up past both delays moves them in
    // posting order, so only their delays are checked.
    EXPECT_EQ("2", recorder.values().front());
    EXPECT_GE(latency[1], 30ms);
    EXPECT_GE(latency[0], 80ms);

    // cancelAllEvents keeps delayed events.
    looper.postDelayedEvent(3, 20, 1);
    // The delayed event survives cancelAllEvents and is the fourth delivery.
    looper.cancelAllEvents();
    ASSERT_TRUE(recorder.waitForCount(4));
}

TEST(EventLooper, CallbacksMayPostRegisterAndUnregister)
{
    Recorder recorder;
    EventLooper looper;
    std::function<void(int)> chain;
    std::function<void()> late = [&] { recorder.add("late"); };
    // The handler posts the next value until 5. Then it registers and posts a second number and
    // unregisters itself, all on the loop thread. Each of these calls must return for the chain to
    // finish.
    chain = [&](int n) {
        recorder.add(std::to_string(n));
        if (n < 5) {
            looper.postEvent(1, n + 1);
        } else {
            looper.regEvent(2, &late);
            looper.postEvent(2);
            looper.unregEvent(1);
        }
    };
    looper.regEvent(1, &chain);
    ASSERT_EQ(0, looper.start());
    looper.postEvent(1, 1);
    ASSERT_TRUE(recorder.waitForCount(6));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "late"}), recorder.values());
    EXPECT_EQ(-988, looper.postEvent(1, 1));
}

TEST(EventLooper, FailingCallbackDoesNotEndTheLoop)
{
    Recorder recorder;
    EventLooper looper;
    std::function<void(int)> empty;
    std::function<void(int)> throwing = [](int) { throw std::runtime_error("boom"); };
    std::function<void(int)> fine = [&](int n) { recorder.add(std::to_string(n)); };
    // An empty function and a throwing one come first. The third handler must still receive both
    // events in order.
    looper.regEvent(1, &empty);
    looper.regEvent(1, &throwing);
    looper.regEvent(1, &fine);
    ASSERT_EQ(0, looper.start());
    looper.postEvent(1, 7);
    looper.postEvent(1, 8);
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"7", "8"}), recorder.values());
}

TEST(EventLooper, StopWaitsForTheRunningCallbackAndDropsPendingEvents)
{
    Recorder recorder;
    Gate gate;
    std::atomic<bool> finished{false};
    EventLooper looper;
    std::function<void(int)> slow = [&](int n) {
        recorder.add("start" + std::to_string(n));
        gate.pass();
        finished = true;
    };
    looper.regEvent(1, &slow);
    ASSERT_EQ(0, looper.start());
    for (int n = 0; n < 10; ++n)
        looper.postEvent(1, n);
    ASSERT_TRUE(recorder.waitForCount(1));

    // stop runs on another thread while the first callback is blocked on the gate. It must still
    // be waiting 50 ms later.
    auto stopped = std::async(std::launch::async, [&] {
        looper.stop();
        return finished.load();
    });
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(50ms));
    gate.open();
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(10s));
    // finished is true when stop returns, so stop waited for the callback. Only "start0" arrived,
    // so the nine queued events were dropped.
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(std::vector<std::string>{"start0"}, recorder.values());
    EXPECT_EQ(-988, looper.postEvent(1, 11));
}

TEST(EventLooper, UnregisterWaitsForTheRunningCallback)
{
    Recorder recorder;
    Gate gate;
    std::atomic<bool> finished{false};
    EventLooper looper;
    std::function<void()> slow = [&] {
        recorder.add("running");
        gate.pass();
        finished = true;
    };
    looper.regEvent(4, &slow);
    ASSERT_EQ(0, looper.start());
    looper.postEvent(4);
    ASSERT_TRUE(recorder.waitForCount(1));
    // unregEvent is called from another thread while the handler is blocked. It must not return
    // before the gate opens and the callback sets finished.
    auto unregistered = std::async(std::launch::async, [&] {
        looper.unregEvent(4);
        return finished.load();
    });
    EXPECT_EQ(std::future_status::timeout, unregistered.wait_for(50ms));
    gate.open();
    ASSERT_EQ(std::future_status::ready, unregistered.wait_for(10s));
    EXPECT_TRUE(unregistered.get());
}
