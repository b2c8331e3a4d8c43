/*
 * Checks how ClientInfo couples sharing type with stream state, which change signals each setter
 * emits and in what order, and that a setter called on another thread takes effect on the owner's
 * thread. Recorded appends one word per signal, so the order of the signals can be compared as a
 * single string.
 */
#include "EngineTestSupport.h"
#include "engine/ClientInfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct Recorded
{
    explicit Recorded(ClientInfo& info)
    {
        QObject::connect(&info, &ClientInfo::sharingTypeChanged, [this] { emitted += "type "; });
        QObject::connect(&info, &ClientInfo::streamStateChanged, [this] { emitted += "state "; });
        QObject::connect(&info, &ClientInfo::layoutTypeChanged, [this] { emitted += "layout "; });
    }
    // Grows as signals arrive, for example "state type " when the stream state changes before the
    // sharing type.
    std::string emitted;
};
} // namespace

TEST(ClientInfoTest, SharingTypeAndStreamStateStayCoupled)
{
    struct Case
    {
        const char* name;
        ClientInfo::SharingType type0;
        ClientInfo::StreamState state0;
        std::function<void(ClientInfo&)> act;
        const char* emitted;
        ClientInfo::SharingType type;
        ClientInfo::StreamState state;
    };
    // A share started from rest also starts the stream; a stop resets the share, with the state
    // signal before the type signal; a pause and SHARE_NONE leave the other field alone; stopping
    // while already stopped emits nothing.
    const Case cases[] = {
        {"stop at rest", ClientInfo::SHARE_NONE, ClientInfo::STREAM_STOP,
         [](ClientInfo& i) { i.setStreamState(ClientInfo::STREAM_STOP); }, "", ClientInfo::SHARE_NONE,
         ClientInfo::STREAM_STOP},
        {"camera from rest", ClientInfo::SHARE_NONE, ClientInfo::STREAM_STOP,
         [](ClientInfo& i) { i.setSharingType(ClientInfo::LIVE_CAMERA); }, "type state ", ClientInfo::LIVE_CAMERA,
         ClientInfo::STREAM_START},
        {"pause keeps the share", ClientInfo::SCREEN_MIRROR, ClientInfo::STREAM_START,
         [](ClientInfo& i) { i.setStreamState(ClientInfo::STREAM_PAUSE); }, "state ", ClientInfo::SCREEN_MIRROR,
         ClientInfo::STREAM_PAUSE},
        {"stop ends the share", ClientInfo::SCREEN_MIRROR, ClientInfo::STREAM_PAUSE,
         [](ClientInfo& i) { i.setStreamState(ClientInfo::STREAM_STOP); }, "state type ", ClientInfo::SHARE_NONE,
         ClientInfo::STREAM_STOP},
        {"none leaves the state", ClientInfo::SCREEN_MIRROR, ClientInfo::STREAM_START,
         [](ClientInfo& i) { i.setSharingType(ClientInfo::SHARE_NONE); }, "type ", ClientInfo::SHARE_NONE,
         ClientInfo::STREAM_START},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientInfo info;
        info.setSharingType(c.type0);
        info.setStreamState(c.state0);
        // The recorder is attached only after the starting state is set, so the signals from
        // setting up each case are not counted.
        Recorded r(info);
        c.act(info);
        EXPECT_EQ(r.emitted, c.emitted);
        EXPECT_EQ(info.sharingType(), c.type);
        EXPECT_EQ(info.streamState(), c.state);
    }
}

TEST(ClientInfoTest, StartsAtRestAndSetsFromOtherThreadsOnItsOwn)
{
    ClientInfo info;
    EXPECT_EQ(info.sharingType(), ClientInfo::SHARE_NONE);
    EXPECT_EQ(info.streamState(), ClientInfo::STREAM_STOP);
    EXPECT_EQ(info.layoutType(), ClientInfo::AUTO_LAYOUT);
    EXPECT_EQ(info.videoProgress(), 0);
    Recorded r(info);
    // Setting the value the object already holds emits no signal.
    info.setLayoutType(ClientInfo::AUTO_LAYOUT);
    EXPECT_EQ(r.emitted, "");

    // A setter on a worker thread is carried out on the owner's thread, with
    // both coupled fields changed there in one go.
    std::thread worker([&] { info.setSharingType(ClientInfo::SCREEN_MIRROR); });
    worker.join();
    // Right after join the value is still unchanged, since the change waits for the owner's event
    // loop, which eventually() runs.
    EXPECT_EQ(info.sharingType(), ClientInfo::SHARE_NONE);
    ASSERT_TRUE(eventually([&] { return info.sharingType() == ClientInfo::SCREEN_MIRROR; }));
    EXPECT_EQ(info.streamState(), ClientInfo::STREAM_START);
    // The queued change emitted both signals once each, type first, just as a setter on the
    // owner's thread does.
    EXPECT_EQ(r.emitted, "type state ");
}
