#include "mirroring/OwnerGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Reflexon2;

namespace
{
struct Owner
{
    std::atomic<int> calls{0};
};
} // namespace

// The owner is called without the gate's lock: a call that detaches the owner
// (as a stream closing itself on a loss does) returns, and later calls find none.
TEST(OwnerGate, AnOwnerMayDetachFromInsideItsCall)
{
    Owner owner;
    OwnerGate<Owner> gate;
    gate.Set(&owner);
    auto done = std::async(std::launch::async, [&] {
        return gate.Call([&](Owner* o) {
            ++o->calls;
            gate.Set(nullptr);
        });
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the call deadlocked";
    EXPECT_TRUE(done.get());
    EXPECT_EQ(owner.calls.load(), 1);
    EXPECT_FALSE(gate.Call([](Owner* o) { ++o->calls; }));
    EXPECT_EQ(owner.calls.load(), 1);
}

// Detaching from another thread waits for the call that still uses the owner.
TEST(OwnerGate, DetachingWaitsForACallOnAnotherThread)
{
    Owner owner;
    OwnerGate<Owner> gate;
    gate.Set(&owner);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread caller([&] {
        gate.Call([&](Owner* o) {
            entered.set_value();
            released.wait();
            ++o->calls;
        });
    });
    entered.get_future().wait();
    auto detached = std::async(std::launch::async, [&] { gate.Set(nullptr); });
    EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(detached.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    caller.join();
    EXPECT_EQ(owner.calls.load(), 1) << "the owner was used after it detached";
}
