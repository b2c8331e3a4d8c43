// The sample-number clock and its 60-byte exchange.
#include "capture/TimestampSync.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(TimestampSyncTest, ConversionsAndSampleNumbers)
{
    // t starts at 9, 9 so the zeros below show that both fields were written.
    TimestampSync::timestamp_t t{9, 9};
    TimestampSync::timestampFromFloat(&t, -0.5);
    EXPECT_EQ(t.seconds, 0u);
    EXPECT_EQ(t.nanoseconds, 0u);
    // 1.25 splits into 1 second and 250000000 nanoseconds.
    TimestampSync::timestampFromFloat(&t, 1.25);
    EXPECT_EQ(t.seconds, 1u);
    EXPECT_EQ(t.nanoseconds, 250000000u);
    EXPECT_DOUBLE_EQ(TimestampSync::timestampToFloat(&t), 1.25);

    TimestampSync sync;
    EXPECT_EQ(sync.sampleNumberAtTime(100, 2.0, 48000, 3.0), 48100u);
    EXPECT_EQ(sync.sampleNumberAtTime(100, 1.0, 48000, 3.0), 0u);
    EXPECT_EQ(sync.sampleNumber(true), 0u); // no reference yet
    sync.setSampleNumber(500);
    EXPECT_EQ(sync.sampleNumber(false), 500u);
    // The average of 100 and 200 is 150.
    sync.adjustAvergageSampleRate(100);
    sync.adjustAvergageSampleRate(200);
    EXPECT_EQ(sync.averageSampleRate(), 150u);
}

// The client reserves and writes a 60-byte request, then waits in state 5. The server accepts only
// exactly 60 bytes, moves to state 4, and returns to 0 once it has written its reply. The client
// then takes the server's sample number and extra values from the reply words.
TEST(TimestampSyncTest, OneExchangeBetweenServerAndClient)
{
    TimestampSync server, client;
    server.initializeMode(TimestampSync::TimeStampSyncServer);
    client.initializeMode(TimestampSync::TimeStampSyncClient);
    server.setSampleNumber(777);
    server.setMaximumSampleRate(48000);
    server.setExtraValues(5, 6);

    ASSERT_TRUE(client.tryReservingForSyncRequest());
    // A second reservation is refused while one request is pending.
    EXPECT_FALSE(client.tryReservingForSyncRequest());
    char request[60];
    std::memcpy(request, client.syncMessage(), 60); // T1
    EXPECT_EQ(client.state(), 5u);

    server.setSyncMessage(request, 59); // wrong lengths change nothing
    server.setSyncMessage(request, 61);
    EXPECT_EQ(server.state(), 0u);
    server.setSyncMessage(request, 60); // T2
    EXPECT_EQ(server.state(), 4u);
    char reply[60];
    std::memcpy(reply, server.syncMessage(), 60); // T3 and the reference
    EXPECT_EQ(server.state(), 0u);

    client.setSyncMessage(reply, 60); // T4, converted
    EXPECT_EQ(client.state(), 0u);
    EXPECT_EQ(client.sampleNumber(false), 777u);
    EXPECT_EQ(client.messageWord(13), 5u);
    EXPECT_EQ(client.messageWord(11), 48000u);
    // The reference time is the timestamp stored at byte 32 of the reply.
    EXPECT_DOUBLE_EQ(client.referenceTime(),
                     TimestampSync::timestampToFloat(reinterpret_cast<const TimestampSync::timestamp_t*>(reply + 32)));
    // Both clocks are one clock here: no offset beyond rounding, no negative delay.
    EXPECT_NEAR(client.clockOffset(), 0.0, 0.5);
    EXPECT_GE(client.pathDelay(), -1e-6);
}

TEST(TimestampSyncTest, ASecondClientRequestBeforeTheReplyConvertsAtOnce)
{
    TimestampSync client;
    client.initializeMode(TimestampSync::TimeStampSyncClient);
    client.syncMessage();
    // A second request while waiting in state 5 converts at once with empty server words, leaving
    // the sample number and average rate at 0.
    client.syncMessage(); // state 5: stamps T4 and converts with empty server words
    EXPECT_EQ(client.state(), 0u);
    EXPECT_EQ(client.sampleNumber(false), 0u);
    EXPECT_EQ(client.averageSampleRate(), 0u);
}
