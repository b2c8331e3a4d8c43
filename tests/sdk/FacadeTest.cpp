/*
 * Tests the SDK client and stream facades against fake native, legacy and unified receivers on
 * local addresses. It covers calls made without a connection, streams with no inner stream, a busy
 * SDK lock, frame delivery, fixed-protocol connects, a flooding receiver, and the events each
 * receiver kind sends. Each test connects a RecordingClient, logs in, opens RecordingSendStream
 * objects, and checks what the fake received or what the client and stream recorded. The fixture
 * shortens the process-wide native timings and, after each test, resets them and the SDK lock's
 * wait limit.
 */
#include "FakeLegacyReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "SdkTestSupport.h"
#include "mirroring/NativeTimings.h"
#include "sdk/RecvScreenStreamAll.h"
#include "sdk/SdkLock.h"
#include "common/reflexon2/BaseStationCapability.h"
#include "common/reflexon2/BaseStationProperty.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <random>

using namespace Reflexon2;

namespace
{

class FacadeTest : public ::testing::Test
{
protected:
    // Short keep-alive and reply times make failures and disconnects show up quickly.
    // NativeTimings is shared by the whole process, so TearDown must reset it.
    void SetUp() override
    {
        auto& t = NativeTimings::Get();
        t.keepAliveMs = 100;
        t.readMs = 1000;
        t.greetingMs = 1000;
        t.connectReplyMs = 200;
        t.bodyMs = 2000;
    }
    void TearDown() override
    {
        NativeTimings::Get().Reset();
        // Undoes the 50 ms wait limit that BusySdkLockIsReportedNotSkipped sets.
        SdkLock::SetWaitLimitMs(0);
    }
};

// Builds a JSON object from name/value pairs; if a name is repeated, the last value wins.
Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

std::string Message(KSErrorHandler& handler)
{
    return handler.GetErrorMessage();
}

// A native receiver with its JSON-RPC layer, streams in clear.
struct NativeReceiver
{
    // fake is declared before rpc, so it is constructed first and the rpc layer is built on a live
    // fake. started holds whether the fake began listening, which each test asserts before
    // connecting.
    explicit NativeReceiver(const std::string& address, fakenative::RpcOptions rpcOptions = RpcOptions())
        : fake(Options(address)), rpc(fake, std::move(rpcOptions))
    {
        started = fake.Start();
    }
    static fakenative::Options Options(const std::string& address)
    {
        fakenative::Options options;
        options.address = address;
        options.keepAliveMs = 100;
        // Keeps each frame's payload so that tests can compare the received bytes with what was
        // sent.
        options.keepPayloads = true;
        return options;
    }
    // Offers the stream cipher and deciphers what arrives, as a receiver does.
    static fakenative::RpcOptions RpcOptions()
    {
        fakenative::RpcOptions options;
        options.decipherVideo = true;
        return options;
    }
    fakenative::FakeNativeReceiver fake;
    fakenative::FakeNativeRpc rpc;
    bool started = false;
};

// Fills size bytes with the low byte of successive generator outputs; a fixed seed makes every run
// send the same frames.
std::string Pattern(size_t size, std::mt19937& random)
{
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace

TEST_F(FacadeTest, WithoutAConnectionEveryOperationSaysSo)
{
    RecordingClient client;
    // Protocol type 40 matches no generation, so the connect fails at once, yet GetProtocolType
    // afterwards reports the requested 40.
    EXPECT_EQ(client.Connect("127.0.14.250", 1234, static_cast<ProtocolTypeEnum>(40), 10), -6528001);
    EXPECT_NE(Message(client).find("no protocol is compatible"), std::string::npos);
    EXPECT_EQ(client.GetProtocolType(), 40);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_NE(Message(client).find("No connection has been established"), std::string::npos);

    std::vector<int> ids{7};
    // Without a connection the list is cleared and 0 is returned, so the old content is not kept.
    EXPECT_EQ(client.GetPeerStreamID(ids), 0);
    EXPECT_TRUE(ids.empty());
    std::string reply;
    // Calls that need a connection return -6528001, while the moderation calls return -6529001.
    EXPECT_EQ(client.Login("presenter", "1234"), -6528001);
    EXPECT_EQ(client.ForwardMessage(1, 3, "abc", reply), -6528001);
    EXPECT_EQ(client.ForwardMessage(1, 3, "abc"), -6528001);
    EXPECT_EQ(client.ModerationStart(""), -6529001);
    EXPECT_EQ(client.ModerationStreamStop(3), -6529001);
    EXPECT_EQ(client.StartModeration(), nullptr);
    EXPECT_EQ(client.CheckModerationMode(), -1);
    EXPECT_FALSE(client.GetSecure());

    // Argument checks come before the connection check. A null stream, or one whose gender is
    // NONE, gets -6527004 with a message naming the bad argument; only a valid stream reaches the
    // -6528001 answer.
    EXPECT_EQ(client.OpenStream(nullptr, 0, true, true), -6527004);
    EXPECT_NE(Message(client).find("pScreenStream"), std::string::npos);
    SendScreenStreamAll neither;
    neither.SetGenderType(STREAM_GENDER_NONE);
    EXPECT_EQ(client.OpenStream(&neither, 0, true, true), -6527004);
    EXPECT_NE(Message(client).find("pScreenStream->GetGenderType()"), std::string::npos);
    SendScreenStreamAll stream;
    EXPECT_EQ(client.OpenStream(&stream, 0, true, true), -6528001);
}

TEST_F(FacadeTest, StreamFacadesWithoutAnInnerStreamAnswerNeutrally)
{
    SendScreenStreamAll send;
    ScreenParamType param;
    // Calls that need the inner stream return -6527004 or empty values, while Stop returns 0.
    EXPECT_EQ(send.Start(&param, LAYOUT_FULL_SCREEN), -6527004);
    EXPECT_EQ(Message(send).rfind("Failed to init object: ", 0), 0u) << Message(send);
    EXPECT_EQ(send.SendVideo(nullptr, 3, 10000), -6527004);
    EXPECT_EQ(send.GetStreamID(), -6527004);
    EXPECT_EQ(send.Stop(1000), 0);
    EXPECT_FALSE(send.IsVideoConnected());
    EXPECT_FALSE(send.IsThumbnailConnected());
    int count = 5;
    // The count is set to 0 along with the null result, so a caller reading it sees no entries.
    EXPECT_EQ(send.GetAttachedFileList(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(send.AddSourceToDisplay("a", "b", 0, 0, true), -1);
    send.SetAspectRatio(true);

    RecvScreenStreamAll recv;
    EXPECT_EQ(recv.Start(&param), -6527004);
    // A receiving facade also answers without an inner stream: it is not ready, and the gender
    // change returns -6527011.
    EXPECT_FALSE(recv.IsReadyToRecv(0));
    EXPECT_EQ(recv.ChangeGenderToSendScreenStream(nullptr), -6527011);
}

// A busy process-wide lock is waited for, then reported: neither call may
// look like it happened.
TEST_F(FacadeTest, BusySdkLockIsReportedNotSkipped)
{
    // With a 50 ms limit, the calls below give up quickly while the holder thread keeps the SDK
    // lock.
    SdkLock::SetWaitLimitMs(50);
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    // The thread takes the recursive SDK lock first and only then reports locked, so every
    // main-thread call below runs while the lock is held; it keeps the lock until release is set.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> sdk(SdkLock::Get());
        std::unique_lock<std::mutex> lock(m);
        locked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return locked; });
    }
    RecordingClient client;
    // Disconnect returns nothing, so its failure is read from GetErrorCode.
    client.Disconnect();
    EXPECT_EQ(client.GetErrorCode(), -6527007);
    SendScreenStreamAll stream;
    EXPECT_EQ(client.OpenStream(&stream, 0, true, true), -6527007);
    // The failed open must not have created an inner stream behind the caller's back.
    EXPECT_EQ(stream.InnerStream(), nullptr);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    // Once the holder lets go, the same stream can build its native inner stream, so the earlier
    // failure left it reusable.
    EXPECT_EQ(stream.InstantiateScreenStream(PROTOCOL_NATIVE), 0);
    EXPECT_NE(stream.InnerStream(), nullptr);
}

TEST_F(FacadeTest, HundredFramesReachANativeReceiverIntact)
{
    const std::string address = sdkAddress(50);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    RecordingClient client;
    // Without a protocol argument the client settles on whichever generation the fake speaks; the
    // next line checks that it chose native.
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << Message(client);
    ASSERT_EQ(client.GetProtocolType(), PROTOCOL_NATIVE);
    ASSERT_EQ(client.Login("presenter", "1234"), 0) << Message(client);

    RecordingSendStream stream;
    // Opens the stream as ID 2; the fake's frames and its secure flag are later looked up by that
    // same ID.
    ASSERT_EQ(client.OpenStream(&stream, 2, false, true), 0) << Message(client);
    ScreenParamType param;
    param.bVideo = true;
    param.VideoParam = VideoParamType(1280, 720, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    ASSERT_EQ(stream.Start(&param, LAYOUT_FULL_SCREEN), 0) << Message(stream);
    EXPECT_EQ(stream.GetStreamID(), 2);

    std::mt19937 random(14);
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        // Each frame is between 500 and 30499 bytes long.
        sent.push_back(Pattern(500 + random() % 30000, random));
        VideoFrame frame;
        frame.SetCodecFormat(VIDEO_CODEC_H264);
        frame.SetWidth(1280);
        frame.SetHeight(720);
        // Only the first frame gets type 1; all the others get type 0.
        frame.SetType(i == 0 ? FRAME_TYPE(1) : FRAME_TYPE(0));
        frame.SetData(sent.back().data(), nullptr);
        frame.SetDataSize(sent.back().size());
        ASSERT_EQ(stream.SendVideo(&frame, 3, 5000), 0) << Message(stream);
    }
    // Waits up to 10 s for 100 frames on stream 2, because the sends may return before the fake
    // has them.
    ASSERT_TRUE(receiver.fake.WaitVideoFrames(2, 100, 10000));
    // Enciphered on the wire; the sender's own bytes are left as they were
    // (another receiver's stream may be sending them too).
    EXPECT_TRUE(receiver.rpc.Secure(2));
    const auto frames = receiver.fake.VideoFrames(2);
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(frames[i].payload == sent[i]) << "frame " << i << " differs";
    EXPECT_EQ(stream.Pause(), 0);
    EXPECT_EQ(stream.Resume(), 0);
    // Native streams answer -1 here, as the facade does when it has no inner stream.
    EXPECT_EQ(stream.AddSourceToDisplay("a", "b", 0, 0, true), -1);
}

TEST_F(FacadeTest, HundredFramesReachALegacyReceiverIntact)
{
    const std::string address = sdkAddress(51);
    FakeLegacyReceiver receiver(address);
    receiver.SetAnswer(0x8C, std::string(1, '\x80')); // image play granted full screen
    receiver.SetAnnouncement(302, 0x00); // no payload encryption offered: frames travel as they are
    ASSERT_TRUE(receiver.StartCommand());
    // The image listener is started before connecting; the packets checked below arrive on it.
    ASSERT_TRUE(receiver.StartImage(8080));
    RecordingClient client;
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << Message(client);
    ASSERT_EQ(client.GetProtocolType(), PROTOCOL_LEGACY);
    ASSERT_EQ(client.Login("presenter", "1234"), 0) << Message(client);

    RecordingSendStream stream;
    ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << Message(client);
    ScreenParamType param;
    param.bVideo = true;
    param.VideoParam = VideoParamType(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    ASSERT_EQ(stream.Start(&param, LAYOUT_FULL_SCREEN), 0) << Message(stream);
    // Start leaves the caller's parameters at the requested 1920 x 1080.
    EXPECT_EQ(param.VideoParam.usWidth, 1920);
    EXPECT_EQ(param.VideoParam.usHeight, 1080);

    std::mt19937 random(15);
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back(Pattern(500 + random() % 30000, random));
        VideoFrame frame;
        frame.SetCodecFormat(VIDEO_CODEC_H264);
        frame.SetWidth(1920);
        frame.SetHeight(1080);
        frame.SetData(sent.back().data(), nullptr);
        frame.SetDataSize(sent.back().size());
        ASSERT_EQ(stream.SendVideo(&frame, 3, 10000), 0) << Message(stream);
    }
    ASSERT_TRUE(receiver.WaitImagePackets(100, 10000));
    EXPECT_EQ(receiver.ImageKey(), "KEY1");
    const auto packets = receiver.ImagePackets();
    for (size_t i = 0; i < sent.size(); ++i) {
        // Each packet must carry one frame unchanged, in the order sent, with a valid checksum and
        // trailer.
        ASSERT_EQ(packets[i].image, sent[i]) << "packet " << i;
        ASSERT_TRUE(packets[i].checksumOk && packets[i].trailerOk) << "packet " << i;
    }

    // A larger frame than the started picture, and what this generation lacks.
    VideoFrame big;
    big.SetCodecFormat(VIDEO_CODEC_H264);
    big.SetWidth(2560);
    big.SetHeight(1440);
    big.SetData(sent[0].data(), nullptr);
    big.SetDataSize(sent[0].size());
    // A frame larger than the picture size given to Start is refused with -720 and not sent.
    EXPECT_EQ(stream.SendVideo(&big, 3, 10000), -720);
    EXPECT_EQ(stream.Pause(), -6527011);
}

// A named generation connects on its own port and time-out, whatever the
// caller passed.
TEST_F(FacadeTest, FixedNativeConnectUsesTheNativePort)
{
    const std::string address = sdkAddress(55);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    RecordingClient client;
    ASSERT_EQ(client.Connect(address.c_str(), 5000, PROTOCOL_NATIVE, 3), 0) << Message(client);
    EXPECT_EQ(client.GetProtocolType(), PROTOCOL_NATIVE);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_FALSE(client.GetSecure());
}

// Once logged in, the receiver floods the client with pointer positions and
// full-frame requests for a stream that is not open; the client's own threads
// handle them while the presenter's calls run. Each call answers with its own
// outcome, never with what those threads found meanwhile.
TEST_F(FacadeTest, ReceiverNewsForAStreamNotOpenFailsNoCallMeanwhile)
{
    const std::string address = sdkAddress(56);
    fakenative::RpcOptions flooding = NativeReceiver::RpcOptions();
    // An empty expected code lets the Login calls below pass with an empty code.
    flooding.loginCode = "";
    flooding.flood = true;
    flooding.floodBurst = 1;
    flooding.floodRequests = true;
    NativeReceiver receiver(address, flooding);
    ASSERT_TRUE(receiver.started);
    // Counts the messages the fake has received whose error code is -6529006; the count grows as
    // the client answers the flood's requests for the stream that is not open.
    const auto refusals = [&] {
        size_t n = 0;
        for (const fakenative::RpcMessage& message : receiver.rpc.Received())
            if (message.json["error"]["code"].asInt() == -6529006)
                ++n;
        return n;
    };
    RecordingClient client;
    ASSERT_EQ(client.Connect(address.c_str(), 0, PROTOCOL_NATIVE, 10), 0) << Message(client);
    ASSERT_EQ(client.Login("presenter", ""), 0) << Message(client);
    // Waiting for five such answers, for at most 20 s, makes sure the flood is under way before
    // the timed calls start.
    ASSERT_TRUE(eventually([&] { return refusals() >= 5; }, 20000));

    const size_t before = refusals();
    BaseStationProperty property;
    BaseStationCapability capability;
    // Many quick calls (the capability is answered without the network), so
    // that the flood's news land between a call and its result.
    for (int i = 0; i < 50000; ++i) {
        // The property goes over the network, so it is fetched only once every 100 iterations, 500
        // times in all.
        if (i % 100 == 0) {
            ASSERT_EQ(client.GetBaseStationProperty(&property), 0) << "call " << i << ": " << Message(client);
        }
        ASSERT_EQ(client.GetBaseStationCapability(&capability), 0) << "call " << i << ": " << Message(client);
    }
    EXPECT_EQ(property.ModelName, "Fake Receiver");
    // The flood went on during the calls.
    EXPECT_GT(refusals(), before);
    // A final login shows that the connection survived both the flood and the calls.
    ASSERT_EQ(client.Login("presenter", ""), 0) << Message(client);
}

TEST_F(FacadeTest, NativeEventsReachTheFacade)
{
    const std::string address = sdkAddress(52);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    RecordingClient client;
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << Message(client);
    ASSERT_EQ(client.Login("presenter", "1234"), 0) << Message(client);

    // Both notifications reach the client asynchronously. The records checked next show that the
    // moderation state, the moderator name, the stream ID and the thumbnail size all arrived.
    receiver.rpc.Notify("moderation.moderationStateNotification",
                        Params({{"moderationState", "ENABLED"}, {"moderatorType", "WEB"}, {"moderatorName", "Ann"}}));
    receiver.rpc.Notify("moderation.sendThumbnail",
                        Params({{"nGlobalStreamID", 9}, {"usWidth", 160}, {"usHeight", 90}, {"VideoCodec", 4}}),
                        "JPEG");
    EXPECT_TRUE(client.Has("moderation 1 Ann"));
    EXPECT_TRUE(client.Has("thumbnail 9 160x90"));
    EXPECT_EQ(client.ModerationStart("secret"), 0) << Message(client);
    EXPECT_TRUE(client.Has("moderation-start 0 5"));

    // The receiver asks for a stream: its gender arrives in the sender's view,
    // and the facade's answer goes back.
    int id = receiver.rpc.Request("RequestStream",
                                  Params({{"nStreamID", 4}, {"StreamGender", 1}, {"bAudio", true}, {"bVideo", false}}));
    // grantStreams is still false, so the facade declines and the fake receives error -6527004.
    // The record shows stream 4 with its gender as the sender sees it.
    EXPECT_EQ(receiver.rpc.WaitReply(id, 2000)["error"]["code"].asInt(), -6527004);
    EXPECT_TRUE(client.Has("newstream 4 2 10"));
    client.grantStreams = true;
    id = receiver.rpc.Request("RequestStream",
                              Params({{"nStreamID", 5}, {"StreamGender", 2}, {"bAudio", true}, {"bVideo", true}}));
    // Once grantStreams is set, the same kind of request is accepted and the reply's result is
    // "ok".
    EXPECT_EQ(receiver.rpc.WaitReply(id, 2000)["result"].asString(), "ok");
    EXPECT_TRUE(client.Has("newstream 5 1 11"));

    // Forwarding on a native connection sends and leaves the reply alone.
    std::string reply = "untouched";
    EXPECT_EQ(client.ForwardMessage(77, 5, "hello", reply), 0) << Message(client);
    EXPECT_EQ(reply, "untouched");
    // The fake's forward count shows that the message went out even though the reply string stayed
    // untouched.
    ASSERT_TRUE(receiver.fake.WaitForwards(1, 2000));

    // A lost connection reaches the facade before its streams.
    RecordingSendStream stream;
    // -1 marks that the stream's disconnect callback has not run yet; any run stores a count of 0
    // or more.
    std::atomic<int> closesSeenByStream{-1};
    stream.onDisconnect = [&] { closesSeenByStream = client.Count("close"); };
    ASSERT_EQ(client.OpenStream(&stream, 1, false, true), 0) << Message(client);
    receiver.fake.CloseCommand();
    EXPECT_TRUE(client.Has("close"));
    EXPECT_TRUE(eventually([&] { return closesSeenByStream.load() >= 0; }));
    // 1 means the client had already recorded its close by the time the stream heard of the
    // disconnect.
    EXPECT_EQ(closesSeenByStream.load(), 1);
    EXPECT_TRUE(eventually([&] { return !client.IsConnected(); }));
    // Exactly one close record means the loss was reported once.
    EXPECT_EQ(client.Count("close"), 1);
}

TEST_F(FacadeTest, LegacyEventsReachTheFacade)
{
    const std::string address = sdkAddress(53);
    FakeLegacyReceiver receiver(address);
    ASSERT_TRUE(receiver.StartCommand());
    RecordingClient client;
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << Message(client);
    ASSERT_EQ(client.GetProtocolType(), PROTOCOL_LEGACY);

    // A 32-byte header comes before the forwarded text; the byte at offset 3 shows up as 9 in the
    // client's "forward 9 abc" record.
    std::string head(32, '\0');
    head[3] = 9;
    head[7] = 3;
    ASSERT_TRUE(receiver.SendEvent(0xC0, head + "abc"));
    EXPECT_TRUE(client.Has("forward 9 abc"));

    // A start with no stream bound asks the owner for one; refused, the start fails.
    ASSERT_TRUE(receiver.SendEvent(0x86, std::string(1, '\x80')));
    // The owner is asked for stream 0; nothing is granted, so the receiver's start goes no
    // further.
    EXPECT_TRUE(client.Has("newstream 0 1 11"));

    // With a stream bound, the receiver's start reaches it, opens the image
    // channel and asks for a full frame; its stop stops the stream.
    ASSERT_TRUE(receiver.StartImage(8080));
    // Both listeners must be up before the start arrives, since the start opens the image channel
    // at once.
    ASSERT_TRUE(receiver.StartAudio());
    RecordingSendStream stream;
    ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << Message(client);
    ASSERT_TRUE(receiver.SendEvent(0x86, std::string(1, '\x80')));
    // 128 is the start body's single byte, 0x80.
    EXPECT_TRUE(stream.Has("start 128"));
    EXPECT_TRUE(stream.Has("fullframe"));
    EXPECT_TRUE(eventually([&] { return stream.IsVideoConnected(); }));
    ASSERT_TRUE(receiver.SendEvent(0x88, std::string(1, '\x80')));
    EXPECT_TRUE(stream.Has("stop"));

    // Closing the fake's side ends the connection: the client records a close and no longer
    // reports being connected.
    receiver.CloseClient();
    EXPECT_TRUE(client.Has("close"));
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(FacadeTest, UnifiedEventsReachTheFacade)
{
    const std::string address = sdkAddress(54);
    FakeUnifiedReceiver receiver(address, FakeUnifiedReceiver::LoginCode);
    // The fake accepts only this code, so "0000" below is refused.
    receiver.Options().pin = "1234";
    ASSERT_TRUE(receiver.Start());
    RecordingClient client;
    // The presenter's chosen name goes out as the sender's user name.
    SenderProperty sender;
    std::string name = "Meeting Room PC";
    // UserName points into name's buffer, which is changed right after the call. The later check
    // that the receiver saw the first text shows that the client kept its own copy.
    sender.UserName = name.c_str();
    ASSERT_EQ(client.SetSenderProperty(&sender), 0);
    name = "changed after the call";
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << Message(client);
    ASSERT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
    // A wrong code ends the attempt; the next connection takes the right one.
    EXPECT_EQ(client.Login("presenter", "0000"), -6528301);
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << Message(client);
    EXPECT_EQ(client.Login("presenter", "1234"), 0) << Message(client);
    // The user name reaches the fake some time after the login, so the check polls.
    EXPECT_TRUE(eventually([&] { return receiver.Receiver().UserName() == "Meeting Room PC"; }));

    // The receiver announces moderation; the facade hears of it.
    EXPECT_TRUE(client.Has("moderation-mode 1"));
    EXPECT_EQ(client.CheckModerationMode(), 1);
    const char* moderation = client.StartModeration();
    ASSERT_NE(moderation, nullptr);
    EXPECT_STREQ(moderation, "moderation-1");
    // Even with moderation announced, ModerationStart with an empty password returns -6529001 on
    // this connection.
    EXPECT_EQ(client.ModerationStart(""), -6529001);

    receiver.CloseClient();
    // Sanitizer builds take longer to notice the closed channel.
    EXPECT_TRUE(client.Has("close", 10000));
    EXPECT_FALSE(client.IsConnected());
}
