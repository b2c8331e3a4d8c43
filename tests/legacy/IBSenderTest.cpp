/*
 * Tests IBSender against a FakeLegacyReceiver that listens on image port 8080 at its own loopback
 * address. Each test opens a sender with OpenConnect, sends images with SendImageData and checks
 * the packets the fake recorded: bytes, serials, caller values, checksums, placement rectangles
 * and how many packets were unacknowledged. Other tests vary the fake's greeting and turn its
 * acknowledgements off. A ScaledClock shortens the sender's waits where a test relies on one
 * running out.
 */
#include "LegacyTestSupport.h"

#include "FakeLegacyReceiver.h"
#include "legacy/IBSender.h"
#include "common/ScaledClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>

namespace
{

// Turns the fake's dotted address text into the in_addr that OpenConnect takes.
in_addr addressOf(const std::string& text)
{
    in_addr a;
    inet_pton(AF_INET, text.c_str(), &a);
    return a;
}

constexpr uint16_t kImagePort = 8080;

TEST(LegacyIBSender, HundredImagesArriveIntactWithinTheQueueLimit)
{
    FakeLegacyReceiver fake(legacyAddress(40));
    fake.SetImageAcks(true, 2);
    ASSERT_TRUE(fake.StartImage(kImagePort));
    IBSender sender;
    ASSERT_EQ(sender.OpenConnect(addressOf(fake.Address()), {kImagePort}), 0);
    // A fixed seed makes the hundred sizes and byte values the same on every run; sizes range from
    // 10 KiB to 1 MiB.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> sizes(10 * 1024, 1024 * 1024);
    std::vector<std::string> images;
    for (int i = 0; i < 100; ++i) {
        std::string image(static_cast<size_t>(sizes(random)), '\0');
        // Only every 97th byte gets a random value and the rest stay zero, which is still enough
        // to tell the images apart.
        for (size_t j = 0; j < image.size(); j += 97)
            image[j] = static_cast<char>(random());
        // Arguments are the image, x, y, w, h, codec 7, a 1920x1080 screen, split 1 and the caller
        // value i. A send reports the image length plus IBSender::kPacketOverhead.
        ASSERT_EQ(
            sender.SendImageData(image.data(), static_cast<int>(image.size()), 0, 0, 640, 480, 7, 1920, 1080, 1, i),
            static_cast<int>(image.size()) + IBSender::kPacketOverhead);
        images.push_back(std::move(image));
    }
    ASSERT_TRUE(fake.WaitImagePackets(100, 10000));
    const auto packets = fake.ImagePackets();
    ASSERT_EQ(packets.size(), 100u);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        // Serials count from 1 in send order, while the caller value echoes the loop index, so
        // image 0 arrives with serial 1 and caller value 0.
        EXPECT_EQ(packets[i].serial, i + 1);
        EXPECT_EQ(packets[i].callerValue, i);
        EXPECT_EQ(packets[i].codec, 7);
        EXPECT_TRUE(packets[i].checksumOk);
        EXPECT_TRUE(packets[i].trailerOk);
        EXPECT_EQ(packets[i].image, images[i]);
        // The fake notes how many earlier packets were still unacknowledged when each one arrived;
        // at most 4 means the sender held back instead of running ahead.
        EXPECT_LE(packets[i].unackedOnArrival, 4u);
    }
}

TEST(LegacyIBSender, PlacementFollowsSplitAndCentring)
{
    FakeLegacyReceiver fake(legacyAddress(41));
    ASSERT_TRUE(fake.StartImage(kImagePort));
    IBSender sender;
    ASSERT_EQ(sender.OpenConnect(addressOf(fake.Address()), {kImagePort}), 0);
    // Expected rectangles are inclusive and in screen pixels. Split 1 places x=10, y=20, w=100,
    // h=50 at 10,20 to 109,69. Split 4 moves the same box by half the screen, to 970,560. Split 3
    // puts a 960x540 box at the lower left, 0,540 to 959,1079. x=-1 centres 1280x720 on 1920x1080:
    // (1920-1280)/2 = 320 and (1080-720)/2 = 180, which gives 320,180 to 1599,899.
    struct Row
    {
        int x, y, w, h;
        unsigned char split;
        uint16_t left, top, right, bottom;
    } rows[] = {
        {10, 20, 100, 50, 1, 10, 20, 109, 69},
        {10, 20, 100, 50, 4, 970, 560, 1069, 609},
        {-1, 0, 1280, 720, 1, 320, 180, 1599, 899},
        {0, 0, 960, 540, 3, 0, 540, 959, 1079},
    };
    // The same image goes with every row, so only the placement fields differ between the four
    // packets.
    const std::string image(1000, 'i');
    for (const Row& r : rows)
        sender.SendImageData(image.data(), 1000, r.x, r.y, r.w, r.h, 4, 1920, 1080, r.split, 0);
    ASSERT_TRUE(fake.WaitImagePackets(4, 5000));
    const auto packets = fake.ImagePackets();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(packets[i].left, rows[i].left) << i;
        EXPECT_EQ(packets[i].top, rows[i].top) << i;
        EXPECT_EQ(packets[i].right, rows[i].right) << i;
        EXPECT_EQ(packets[i].bottom, rows[i].bottom) << i;
        EXPECT_EQ(packets[i].split, rows[i].split) << i;
        EXPECT_TRUE(packets[i].checksumOk) << i;
    }
}

// Both blocks reuse one address, so each fake has to be destroyed before the next one binds it.
TEST(LegacyIBSender, GreetingRules)
{
    const std::string address = legacyAddress(42);
    {
        FakeLegacyReceiver fake(address);
        fake.SetImageGreeting(true, true);
        ASSERT_TRUE(fake.StartImage(kImagePort));
        IBSender sender;
        EXPECT_EQ(sender.OpenConnect(addressOf(address), {kImagePort}), 0) << "greeting in two parts";
    }
    {
        FakeLegacyReceiver fake(address);
        fake.SetImageGreeting(false);
        ASSERT_TRUE(fake.StartImage(kImagePort));
        IBSender sender;
        // The scaled clock makes the sender's wait for a greeting end sooner in real time when the
        // receiver stays silent.
        sender.SetClock(std::make_shared<ScaledClock>(33));
        EXPECT_EQ(sender.OpenConnect(addressOf(address), {kImagePort}), -6528006) << "a silent receiver";
        IBSender plain;
        // With the handshake off, the sender does not wait for a greeting, so the same silent fake
        // is accepted.
        plain.SetIbHandshake(false);
        EXPECT_EQ(plain.OpenConnect(addressOf(address), {kImagePort}), 0) << "handshake disabled";
    }
}

// The fake never acknowledges, so every packet sent stays counted as used.
TEST(LegacyIBSender, UnacknowledgedPacketsHoldTheSenderBack)
{
    FakeLegacyReceiver fake(legacyAddress(43));
    fake.SetImageAcks(false);
    ASSERT_TRUE(fake.StartImage(kImagePort));
    IBSender sender;
    sender.SetClock(std::make_shared<ScaledClock>(10));
    ASSERT_EQ(sender.OpenConnect(addressOf(fake.Address()), {kImagePort}), 0);
    const std::string image(100, 'q');
    for (int i = 0; i < 5; ++i)
        EXPECT_GT(sender.SendImageData(image.data(), 100, 0, 0, 10, 10, 4, 1920, 1080, 1, 0), 0);
    EXPECT_EQ(sender.GetSendVideoQueueUsed(), 5);
    // None of the five packets is ever acknowledged, so the count cannot come down to 3. The wait
    // returns false after 50 ms and also at once when given no time.
    EXPECT_FALSE(sender.WaitSendVideoQueue(3, 50));
    EXPECT_FALSE(sender.WaitSendVideoQueue(3, 0));
    sender.CloseConnect();
    // Once the connection is closed, a send returns a negative result instead of queueing.
    EXPECT_LT(sender.SendImageData(image.data(), 100, 0, 0, 10, 10, 4, 1920, 1080, 1, 0), 0);
}

} // namespace
