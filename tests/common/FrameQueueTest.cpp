/*
 * Tests FrameQueue, a bounded queue of ScreenFrame records whose bytes live in a ring of buffers
 * that the queue owns and sizes through reserveBuffer. A producer checks for room with
 * checkReadyForEnqueueWithTimeout, writes into getNextBufferPointer and queues the record with
 * addFrame. A consumer waits with checkAvailableFrameWithTimeout, reads with getNextFrame (which
 * leaves the frame queued) or takeNextFrame, and removes with popFrame. wakeupAllOfConditions ends
 * current waits, while release also makes every later check return false. The threaded tests poll
 * getNextFrame until the queue is empty before calling release, because after release the consumer
 * stops even while frames are still queued.
 */
#include "common/FrameQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// The largest time-out value. The tests pass it wherever a call should wait until a frame, room, a
// wake-up or release arrives.
constexpr unsigned long kForever = ULONG_MAX;

// Runs body on a new thread that carries a name, so the test threads can be told apart in a
// debugger.
std::thread namedThread(const char* name, std::function<void()> body)
{
    // name is captured as a raw pointer, so it must outlive the thread. Every caller passes a
    // string literal.
    return std::thread([name, body = std::move(body)] {
        // On Linux the name may be at most 15 characters. A longer name makes this call fail and
        // leaves the thread unnamed.
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

// Producer side: copies `value` as an int into the next buffer and queues it.
void produce(FrameQueue& q, int value, int bytes = sizeof(int))
{
    // ASSERT_NE returns only from produce, not from the test, so a null buffer shows up as a
    // failure while the test keeps running.
    char* buf = q.getNextBufferPointer();
    ASSERT_NE(buf, nullptr);
    // Zeroes the whole frame first, so the bytes past the int are defined. The growth test reads
    // the last byte and relies on it being zero.
    std::memset(buf, 0, static_cast<size_t>(bytes));
    std::memcpy(buf, &value, sizeof value);
    // value doubles as the timestamp. 16 by 9 is an arbitrary size that no test checks.
    ScreenFrame f;
    f.PutFrame(buf, static_cast<unsigned long>(bytes), 16, 9, Reflexon2::VIDEO_CODEC_H264, Reflexon2::FRAME_TYPE_NONE,
               value, 0);
    q.addFrame(f);
}

int valueOf(const ScreenFrame& f)
{
    // The int is copied out with memcpy because the char buffer is not guaranteed to be aligned
    // for int.
    int v;
    std::memcpy(&v, f.GetData(), sizeof v);
    return v;
}

} // namespace

// With capacity 2 the queue hands out three distinct buffers. Popping before each later addFrame
// keeps two frames queued, so the fourth buffer comes round to the first.
TEST(FrameQueue, CapacityTwoFillsRotatesThreeBuffersAndFreesRoomOnPop)
{
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(64));
    std::vector<char*> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(q.getNextBufferPointer());
        // The first two passes fill the queue. The last two reuse the buffer that was just handed
        // out, so the frame count stays at two.
        if (i < 2) {
            EXPECT_TRUE(q.checkReadyForEnqueueWithTimeout(0));
            produce(q, i);
        } else {
            ScreenFrame f;
            f.PutFrame(seen.back(), 4, 1, 1, Reflexon2::VIDEO_CODEC_H264, Reflexon2::FRAME_TYPE_NONE, 0, 0);
            q.popFrame();
            q.addFrame(f);
        }
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_EQ(seen[3], seen[0]) << "index cycles 0, 1, 2, 0";

    // Two frames are still queued, so there is no room even after waiting 20 ms. One pop then
    // makes room at once.
    EXPECT_FALSE(q.checkReadyForEnqueueWithTimeout(0));
    EXPECT_FALSE(q.checkReadyForEnqueueWithTimeout(20)) << "full after its time-out";
    q.popFrame();
    EXPECT_TRUE(q.checkReadyForEnqueueWithTimeout(0));
}

// A 12-byte frame in a 16-byte buffer, checked field by field after it comes back out of the
// queue.
TEST(FrameQueue, RecordCarriesEveryFieldAndSizeAsThirtyTwoBits)
{
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(16));
    char* buf = q.getNextBufferPointer();
    ScreenFrame f;
    // 123456789012 needs more than 32 bits, so the timestamp field has to keep 64 bits.
    f.PutFrame(buf, 12, 1920, 1080, Reflexon2::VIDEO_CODEC_JPEG, Reflexon2::FRAME_TYPE_KEY, 123456789012LL, 33);
    q.addFrame(f);
    auto got = q.getNextFrame(0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetData(), buf);
    EXPECT_EQ(got->GetDataSize(), 12);
    EXPECT_EQ(got->GetWidth(), 1920);
    EXPECT_EQ(got->GetHeight(), 1080);
    EXPECT_EQ(got->GetCodecFormat(), Reflexon2::VIDEO_CODEC_JPEG);
    EXPECT_EQ(got->GetType(), Reflexon2::FRAME_TYPE_KEY);
    EXPECT_EQ(got->GetTimestamp(), 123456789012LL);
    EXPECT_EQ(got->GetInterval(), 33);
    // Both calls return the same shared pointer, because the frame stays queued until popFrame.
    EXPECT_EQ(q.getNextFrame(0), got) << "getNextFrame does not remove";
}

// getNextFrame returns null at once on an empty queue even with kForever.
// checkAvailableFrameWithTimeout waits only the time it is given. The 10 s bound turns a hang into
// a failure.
TEST(FrameQueue, EmptyQueueNeverWaitsInGetNextFrameAndTimesOutInCheck)
{
    FrameQueue q(2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.getNextFrame(kForever));
    EXPECT_FALSE(q.checkAvailableFrameWithTimeout(0));
    EXPECT_FALSE(q.checkAvailableFrameWithTimeout(20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    q.popFrame(); // removing from an empty queue is harmless
}

// A request no larger than the current size keeps the buffers, their bytes and the reported size
// of 100.
TEST(FrameQueue, ReserveNotAboveCurrentSizeKeepsBuffersAndContents)
{
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(100));
    char* first = q.getNextBufferPointer();
    std::strcpy(first, "kept");
    EXPECT_TRUE(q.reserveBuffer(100));
    EXPECT_TRUE(q.reserveBuffer(10));
    EXPECT_EQ(q.getNextBufferPointer(), first);
    EXPECT_STREQ(first, "kept");
    EXPECT_EQ(q.bufferSize(), 100);
}

// Capacity 1, so one unpopped frame makes the queue full and leaves the producer below blocked.
TEST(FrameQueue, ReleaseStopsChecksAndFreesBlockedThreads)
{
    FrameQueue q(1);
    ASSERT_TRUE(q.reserveBuffer(16));
    // The consumer waits with no limit, and produce is what wakes it.
    auto consumer = std::async(std::launch::async, [&] { return q.checkAvailableFrameWithTimeout(kForever); });
    produce(q, 1);
    ASSERT_TRUE(consumer.get());
    // Full queue: a producer blocks for room; release frees it.
    auto producer = std::async(std::launch::async, [&] { return q.checkReadyForEnqueueWithTimeout(kForever); });
    std::this_thread::sleep_for(20ms);
    q.release();
    ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(producer.get());
    // After release the check fails even though a frame is queued.
    EXPECT_FALSE(q.checkAvailableFrameWithTimeout(kForever)) << "frames queued, but stopped";
    q.popFrame();
    // The pop made room, yet the check still fails without waiting, because release stops every
    // later check.
    EXPECT_FALSE(q.checkReadyForEnqueueWithTimeout(kForever)) << "a late caller does not wait";
}

// A wake-up makes the waiting check return false but does not stop the queue. A frame queued
// afterwards is still reported.
TEST(FrameQueue, WakeupReturnsBlockedConsumerButKeepsRunning)
{
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(16));
    std::atomic<bool> entered{false};
    auto consumer = std::async(std::launch::async, [&] {
        entered = true;
        return q.checkAvailableFrameWithTimeout(kForever);
    });
    // Wake until the consumer returns: a wake-up sent before it waits is lost.
    while (consumer.wait_for(5ms) != std::future_status::ready) {
        // entered is set before the wait begins, so a wake-up can still come too early. The loop
        // keeps sending until the consumer returns.
        if (entered)
            q.wakeupAllOfConditions();
    }
    EXPECT_FALSE(consumer.get());
    produce(q, 7);
    EXPECT_TRUE(q.checkAvailableFrameWithTimeout(0));
}

// The producer waits for room with no limit, so no frame is dropped, and all 10000 must arrive in
// order.
TEST(FrameQueue, TenThousandFramesArriveInOrderWhenConsumerKeepsUp)
{
    constexpr int kFrames = 10000;
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(256));
    std::vector<int> got;
    got.reserve(kFrames);
    std::thread consumer = namedThread("fq-consumer", [&] {
        while (q.checkAvailableFrameWithTimeout(kForever)) {
            auto f = q.getNextFrame(0);
            // The frame is popped before it is read. The shared pointer from getNextFrame keeps
            // its bytes valid.
            q.popFrame();
            got.push_back(valueOf(*f)); // bytes still valid after the pop
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(q.checkReadyForEnqueueWithTimeout(kForever));
        produce(q, i, 256);
    }
    // Wait until drained, then stop.
    while (q.getNextFrame(0))
        std::this_thread::sleep_for(1ms);
    q.release();
    consumer.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i);
}

// The producer never waits, so a full queue discards the new frame. Received plus dropped must
// equal 5000, and the received values must rise strictly.
TEST(FrameQueue, ProducerThatDoesNotWaitDropsOnlyNewFramesWhenFull)
{
    constexpr int kFrames = 5000;
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(64));
    std::vector<int> got;
    std::thread consumer = namedThread("fq-consumer", [&] {
        while (q.checkAvailableFrameWithTimeout(kForever)) {
            auto f = q.getNextFrame(0);
            q.popFrame();
            got.push_back(valueOf(*f));
            // The consumer pauses every 64 frames, so the queue does fill and the drop path is
            // taken.
            if (got.size() % 64 == 0)
                std::this_thread::sleep_for(100us); // a slow encoder now and then
        }
    });
    int dropped = 0;
    for (int i = 0; i < kFrames; ++i) {
        if (!q.checkReadyForEnqueueWithTimeout(0)) {
            ++dropped; // the capture callback's policy
            continue;
        }
        produce(q, i, 64);
    }
    while (q.getNextFrame(0))
        std::this_thread::sleep_for(1ms);
    q.release();
    consumer.join();
    EXPECT_EQ(static_cast<int>(got.size()) + dropped, kFrames);
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(got[i - 1], got[i]) << "order kept, each frame intact";
}

// The capture's policy: a full queue gives up its oldest frame for the new
// one, and no buffer that a queued or taken frame still uses is written.
TEST(FrameQueue, DroppingTheOldestKeepsTheNewestAndNeverWritesAHeldBuffer)
{
    // Trace: frame 0 is taken, and frames 1 and 2 fill the queue. From frame 3 on, each full check
    // drops the oldest frame, leaving 19 and 20 queued after the loop.
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(64));
    produce(q, 0, 64);
    // takeNextFrame removes the frame from the queue and hands it out. Its buffer stays held while
    // taken is alive.
    std::shared_ptr<ScreenFrame> taken = q.takeNextFrame(); // the encoder works on frame 0
    ASSERT_TRUE(taken);
    for (int i = 1; i <= 20; ++i) {
        if (!q.checkReadyForEnqueueWithTimeout(0)) {
            EXPECT_TRUE(q.dropOldest());
        }
        produce(q, i, 64);
        // Each new frame is written while frame 0 is held, so its bytes must never change.
        ASSERT_EQ(valueOf(*taken), 0) << "frame " << i << " overwrote the frame being encoded";
    }
    std::shared_ptr<ScreenFrame> next = q.takeNextFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(valueOf(*next), 19);
    // Releasing frame 0 returns its buffer. Frame 20 waits and 19 is taken, and the check must
    // then succeed.
    taken.reset();
    EXPECT_TRUE(q.checkReadyForEnqueueWithTimeout(0)) << "one frame waits, one is taken";
    produce(q, 21, 64);
    EXPECT_EQ(valueOf(*next), 19);
    EXPECT_EQ(valueOf(*q.takeNextFrame()), 20);
    EXPECT_EQ(valueOf(*q.takeNextFrame()), 21);
    EXPECT_FALSE(q.takeNextFrame());
    // dropOldest reports false on an empty queue.
    EXPECT_FALSE(q.dropOldest());
}

// Concurrent version of the drop-oldest policy. The consumer sleeps while it holds a frame and
// checks that the frame's bytes did not change.
TEST(FrameQueue, NewestWinsUnderAConcurrentSlowConsumer)
{
    constexpr int kFrames = 5000;
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(64));
    std::vector<int> got;
    std::thread consumer = namedThread("fq-consumer", [&] {
        while (q.checkAvailableFrameWithTimeout(kForever)) {
            auto f = q.takeNextFrame();
            // The check can succeed and the take still find nothing, for example when the producer
            // dropped the frame in between. The consumer then just waits again.
            if (!f)
                continue;
            const int before = valueOf(*f);
            if (got.size() % 16 == 0)
                std::this_thread::sleep_for(100us);
            ASSERT_EQ(valueOf(*f), before) << "bytes changed while held";
            got.push_back(before);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        if (!q.checkReadyForEnqueueWithTimeout(0))
            q.dropOldest();
        produce(q, i, 64);
    }
    while (q.getNextFrame(0))
        std::this_thread::sleep_for(1ms);
    q.release();
    consumer.join();
    ASSERT_FALSE(got.empty());
    // dropOldest only ever removes older frames, so the final frame 4999 always reaches the
    // consumer.
    EXPECT_EQ(got.back(), kFrames - 1) << "the last frame is never the one dropped";
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(got[i - 1], got[i]);
}

// Each cycle builds a capture queue feeding an encoder thread, which feeds a sender queue, queues
// 0 to 4 frames, and then stops. 1000 cycles make any lost wake-up show up as a hang.
TEST(FrameQueue, ThousandStartStopCyclesNeverHang)
{
    for (int cycle = 0; cycle < 1000; ++cycle) {
        auto captured = std::make_unique<FrameQueue>(2);
        auto encoded = std::make_unique<FrameQueue>(2);
        ASSERT_TRUE(captured->reserveBuffer(32));
        ASSERT_TRUE(encoded->reserveBuffer(32));
        std::thread encoder = namedThread("fq-encode", [&] {
            while (captured->checkAvailableFrameWithTimeout(kForever)) {
                auto f = captured->getNextFrame(0);
                captured->popFrame();
                // The encoder waits at most 1000 for room downstream and skips the frame if none
                // comes.
                if (!f || !encoded->checkReadyForEnqueueWithTimeout(1000))
                    continue;
                produce(*encoded, valueOf(*f), 32);
            }
        });
        std::thread sender = namedThread("fq-send", [&] {
            while (encoded->checkAvailableFrameWithTimeout(kForever)) {
                encoded->getNextFrame(0);
                encoded->popFrame();
            }
        });
        for (int i = 0; i < cycle % 5; ++i) {
            if (captured->checkReadyForEnqueueWithTimeout(0))
                produce(*captured, i, 32);
        }
        // The engine's stop: wake, drain, release, join.
        captured->wakeupAllOfConditions();
        // A wake-up makes waiting checks return false, so a thread blocked in its loop exits.
        encoded->wakeupAllOfConditions();
        // Pops whatever is still queued, so no frame is left behind in either queue.
        for (FrameQueue* q : {captured.get(), encoded.get()}) {
            while (q->checkAvailableFrameWithTimeout(0))
                q->popFrame();
        }
        // release catches a thread that had not yet begun waiting when the wake-up was sent. Its
        // next check fails, so both joins return.
        captured->release();
        encoded->release();
        encoder.join();
        sender.join();
    }
}

// Growing the buffers to 1 MiB must not disturb the bytes of a frame that is held (11) or still
// queued (12).
TEST(FrameQueue, GrowingWhileConsumerHoldsFrameKeepsItsBytes)
{
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(64));
    produce(q, 11, 64);
    produce(q, 12, 64);
    auto held = q.getNextFrame(0);
    q.popFrame();
    // Producer grows the buffers (new screen size) while the consumer holds
    // frame 11 and frame 12 is still queued.
    ASSERT_TRUE(q.reserveBuffer(1 << 20));
    EXPECT_EQ(valueOf(*held), 11);
    auto queued = q.getNextFrame(0);
    q.popFrame();
    held.reset();
    EXPECT_EQ(valueOf(*queued), 12);
    // The copy is still readable after every shared pointer to the frame is gone.
    ScreenFrame copy = *queued; // a copy by value keeps the bytes too
    queued.reset();
    EXPECT_EQ(valueOf(copy), 12);
    produce(q, 13, 1 << 20);
    EXPECT_EQ(valueOf(*q.getNextFrame(0)), 13);
}

// The buffers grow while a consumer runs, and every frame must still be read whole.
TEST(FrameQueue, GrowingUnderRunningPipelineIsClean)
{
    FrameQueue q(2);
    ASSERT_TRUE(q.reserveBuffer(64));
    std::atomic<long> sum{0};
    std::thread consumer = namedThread("fq-consumer", [&] {
        while (q.checkAvailableFrameWithTimeout(kForever)) {
            auto f = q.getNextFrame(0);
            q.popFrame();
            std::this_thread::yield();
            // Adds the last byte, which produce zeroed, so the sum is unchanged. Reading it checks
            // that the full stated size is readable.
            sum += valueOf(*f) + f->GetData()[f->GetDataSize() - 1];
        }
    });
    long expected = 0;
    for (int i = 0; i < 2000; ++i) {
        // Trace: frames 0 to 99 use 64 bytes, 100 to 199 use 128, up to 1280 bytes for 1900 to
        // 1999.
        const int size = 64 + (i / 100) * 64; // grows every 100 frames
        ASSERT_TRUE(q.reserveBuffer(size));
        ASSERT_TRUE(q.checkReadyForEnqueueWithTimeout(kForever));
        produce(q, i, size);
        expected += i;
    }
    while (q.getNextFrame(0))
        std::this_thread::sleep_for(1ms);
    q.release();
    consumer.join();
    // expected is 0 + 1 + ... + 1999, which is 1999000.
    EXPECT_EQ(sum.load(), expected);
}
