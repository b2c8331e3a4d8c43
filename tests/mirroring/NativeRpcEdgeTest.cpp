/*
 * Exercises edge cases of the JSON-RPC layer between Reflexon2ClientToV2 and a fake native
 * receiver. The cases are handlers that reply themselves, replaced registrations, refused or
 * codeless answers, the time zone in GetStatus, late replies, moderation answers, streams opened
 * on raw sockets, secured-start rules, a command stream full of garbage, and a receive stream that
 * deciphers what the sender enciphered. Most tests build a Session, which starts the fake,
 * attaches a listener and connects a CountingClient. The fake keeps payloads, so received frames
 * can be compared byte for byte.
 */
#include "FakeNativeRpc.h"
#include "NativeTestSupport.h"
#include "common/Base64.h"
#include "mirroring/AudioFrame.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/RecvScreenStreamUPC.h"
#include "mirroring/SendScreenStreamUPC.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

using namespace Reflexon2;

namespace
{

class CountingClient : public Reflexon2ClientToV2
{
public:
    // Threads stop before this part goes: they call the override below.
    ~CountingClient() override
    {
        // Disconnect and the join both run here in the derived destructor, while closes and the
        // override below still exist.
        Disconnect();
        JoinRpcThreads();
    }
    void OnConnectClose() override
    {
        ++closes;
        // Chains to the base handler, so counting adds to the normal close handling instead of
        // replacing it.
        Reflexon2ClientToV2::OnConnectClose();
    }
    std::atomic<int> closes{0};
};

class RecordingRecv : public RecvScreenStream
{
public:
    void OnScreenParamChanged(ScreenParamType p) override
    {
        // Notifications arrive on a client thread, so the vector is guarded, and the test reads it
        // under the same mutex.
        std::lock_guard<std::mutex> lock(m);
        changed.push_back(p);
    }
    std::mutex m;
    std::vector<ScreenParamType> changed;
};

struct Listener : Reflexon2ClientToV2::EventListener
{
    void OnModerationStateChanged(ModerationState, ModeratorInformation) override { }
    void OnModerationClientLoggedIn(ModerationClientInformation) override { }
    void OnModerationClientLoggedOut(int) override { }
    void OnModerationStreamStatusChanged(ModerationStreamStatus) override { }
    void OnModerationThumbnail(int, VideoFrame frame) override { thumbSize = static_cast<int>(frame.GetDataSize()); }
    void OnModerationStartResult(int code, int client) override
    {
        startCode = code;
        startClient = client;
        ++starts;
    }
    void OnModerationStreamStartResult(int) override { }
    void OnModerationStreamStopResult(int) override { }
    void OnModerationStreamCloseResult(int) override { }
    // The start values are ones no callback delivers in these tests: 1 for startCode and
    // startClient, -1 for thumbSize. A callback writing -5, -1 or 0 is therefore visible.
    std::atomic<int> startCode{1}, startClient{1}, starts{0}, thumbSize{-1};
};

fakenative::Options fakeAt(const char* address)
{
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = 100;
    // keepPayloads makes the fake store received frame bytes, which SecuredStartRules compares
    // with what was sent.
    options.keepPayloads = true;
    return options;
}

struct Session
{
    // Members are built in declaration order (fake, rpc, listener, client) and destroyed in
    // reverse, so the client disconnects and joins its threads while the fake and listener still
    // exist. The listener is attached before Connect, so it is in place for anything sent during
    // connecting.
    explicit Session(const char* address) : fake(fakeAt(address)), rpc(fake, {})
    {
        started = fake.Start();
        client.SetEventListener(&listener);
        // connected is false whenever the fake failed to start, and Connect is then not attempted
        // at all.
        connected = started && client.Connect(address, 1234, 5) == 0;
    }
    fakenative::FakeNativeReceiver fake;
    fakenative::FakeNativeRpc rpc;
    Listener listener;
    CountingClient client;
    bool started = false;
    bool connected = false;
};

Json::Value Obj(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

int ConnectTo(const char* address)
{
    // Opens a separate plain TCP connection to the fake's port 1234 and returns its descriptor, or
    // -1 when connect fails. On success the caller owns the descriptor; here it is handed to
    // OpenStream.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1234);
    inet_pton(AF_INET, address, &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

using NativeRpcEdgeTest = ShortTimings;

TEST_F(NativeRpcEdgeTest, RepliesToThePeer)
{
    Session s("127.0.2.160");
    ASSERT_TRUE(s.connected);
    // A handler that answers itself is answered exactly once, and sees its RequestID.
    std::atomic<int> seenId{0};
    // The handler sends its own reply, "early", and still sets r to "late" afterwards. The checks
    // below show the peer gets exactly one reply, the early one, so the handler's own
    // AsyncSendResult takes the place of the automatic answer.
    s.client.RegisterMethodPtr("Echo", [&](const Json::Value& params, const char*, unsigned int, Json::Value& r) {
        seenId = params["RequestID"].asInt();
        unifiedprotocol::JsonMessage reply;
        reply.setRequestId(unifiedprotocol::JsonRpcID(params["RequestID"].asInt()));
        reply.setMessageType(unifiedprotocol::JSONRPC_RESULT);
        reply.setResult(Json::Value("early"));
        s.client.AsyncSendResult(reply);
        r = "late";
        return 0;
    });
    // A second registration replaces the first.
    s.client.RegisterMethodPtr("Twice", [](const Json::Value&, const char*, unsigned int, Json::Value& r) {
        r = 1;
        return 0;
    });
    s.client.RegisterMethodPtr("Twice", [](const Json::Value&, const char*, unsigned int, Json::Value& r) {
        r = Json::Value(Json::arrayValue);
        return 0;
    });
    // The fake sends only {"a":1}, yet the handler finds RequestID in params, equal to the
    // JSON-RPC id the fake chose, as seenId confirms.
    const int echo = s.rpc.Request("Echo", Obj({{"a", 1}}));
    const int twice = s.rpc.Request("Twice", Json::Value());
    EXPECT_EQ(s.rpc.WaitReply(echo, 2000)["result"].asString(), "early");
    // Only the second Twice handler runs, and its array result reaches the peer as "ok".
    EXPECT_EQ(s.rpc.WaitReply(twice, 2000)["result"].asString(), "ok");
    EXPECT_EQ(seenId.load(), echo);
    int replies = 0;
    // Counts replies (messages without a method) that carry the Echo id; an automatic reply on top
    // of the handler's own would make this 2.
    for (const auto& m : s.rpc.Received())
        if (!m.json.isMember("method") && m.json["id"].asInt() == echo)
            ++replies;
    EXPECT_EQ(replies, 1);

    // A layout change refused without a code, a status in a zone one hour east.
    RecordingRecv recv;
    ASSERT_EQ(s.client.OpenStream(&recv, 1, false, true, 5), 0);
    int id = s.rpc.Request("ChangeLayout", Obj({{"nStreamID", 1}, {"nLayoutAction", 2}}));
    // ChangeLayout with action 2 on the opened stream 1 is answered with -6527007.
    EXPECT_EQ(s.rpc.WaitReply(id, 2000)["error"]["code"].asInt(), -6527007);
    // TZ is saved here and restored below, so later tests keep the process's original zone.
    const char* oldTz = getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    // POSIX "UTC-1" is one hour east of UTC, and tzset makes the C library pick it up. GetStatus
    // then reports the offset as -3600 seconds, with east negative as in POSIX timezone.
    setenv("TZ", "UTC-1", 1);
    tzset();
    id = s.rpc.Request("GetStatus", Json::Value());
    EXPECT_EQ(s.rpc.WaitReply(id, 2000)["result"]["TimeZone"].asInt(), -3600);
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // "ScreenChanged" without parameters: the JSON form's members read as empty.
    s.rpc.Notify("ScreenChanged", Obj({{"nStreamID", 1}}));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(recv.m);
        return !recv.changed.empty();
    }));
    const ScreenParamType p = recv.changed[0];
    EXPECT_FALSE(p.bAudio);
    EXPECT_FALSE(p.bVideo);
    EXPECT_EQ(p.VideoParam.usWidth, 0);
    // usReserved1 still comes out as 80, while the other checked members read as zero or false.
    EXPECT_EQ(p.VideoParam.usReserved1, 80);
    EXPECT_EQ(p.AudioParam.nSampleRate, 0u);
}

TEST_F(NativeRpcEdgeTest, OwnRequestsAndLateReplies)
{
    Session s("127.0.2.161");
    ASSERT_TRUE(s.connected);
    s.rpc.Handle("Slow", [](const Json::Value&, Json::Value& result, Json::Value&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        result = "late";
        return true;
    });
    s.rpc.Handle("Positive", [](const Json::Value&, Json::Value&, Json::Value& error) {
        error["code"] = 5;
        error["message"] = "fine";
        return true;
    });
    // The fake's Slow handler sleeps 300 ms, past the 100 ms wait, so the call returns -6528101.
    // Its late reply still arrives afterwards and must be dropped, as PendingReplyCount shows
    // below.
    EXPECT_EQ(s.client.RequestMethod("Slow", Json::Value(), 100), -6528101);
    // An error object with a positive code, 5, still counts as success.
    EXPECT_EQ(s.client.RequestMethod("Positive", Json::Value(), 2000), 0);
    s.rpc.Handle("Codeless", [](const Json::Value&, Json::Value&, Json::Value& error) {
        error["message"] = "no code";
        return true;
    });
    // An error without a code is reported as -6527004.
    EXPECT_EQ(s.client.RequestMethod("Codeless", Json::Value(), 2000), -6527004);
    unifiedprotocol::JsonMessage reply;
    // This overload also hands back the reply; for an unhandled method that reply is the standard
    // JSON-RPC error -32601.
    EXPECT_EQ(s.client.RequestMethod("Unknown", Json::Value(), reply, 2000), -32601);
    EXPECT_EQ(reply.getMessageType(), unifiedprotocol::JSONRPC_ERROR);
    // No entry remains for any of these requests, including the timed-out Slow one, and none of
    // these outcomes closed the connection.
    EXPECT_EQ(s.client.PendingReplyCount(), 0u);
    EXPECT_TRUE(s.client.IsConnected());

    // Moderation answers: an error, then a result without a client id.
    s.rpc.Handle("moderation.startModeration", [](const Json::Value&, Json::Value&, Json::Value& error) {
        error["code"] = -5;
        error["message"] = "no";
        return true;
    });
    // ModerationStart returns 0 once the request is sent. The outcome arrives later through
    // OnModerationStartResult, hence the eventually waits.
    ASSERT_EQ(s.client.ModerationStart("pw"), 0);
    ASSERT_TRUE(eventually([&] { return s.listener.starts.load() == 1; }));
    EXPECT_EQ(s.listener.startCode.load(), -5);
    // An error answer reports client -1 and leaves the moderation id at -1.
    EXPECT_EQ(s.listener.startClient.load(), -1);
    EXPECT_EQ(s.client.GetModerationID(), -1);
    s.rpc.Handle("moderation.startModeration", [](const Json::Value&, Json::Value& result, Json::Value&) {
        result["nModerationID"] = 3;
        return true;
    });
    ASSERT_EQ(s.client.ModerationStart("pw"), 0);
    ASSERT_TRUE(eventually([&] { return s.listener.starts.load() == 2; }));
    // A result with nModerationID but no client id still reports client -1, while the moderation
    // id becomes 3.
    EXPECT_EQ(s.listener.startClient.load(), -1);
    EXPECT_EQ(s.client.GetModerationID(), 3);
    s.rpc.Notify("moderation.sendThumbnail", Obj({{"nGlobalStreamID", 1}}));
    // A thumbnail notification without picture data still reaches the listener, as a frame of size
    // 0.
    EXPECT_TRUE(eventually([&] { return s.listener.thumbSize.load() == 0; }));
}

TEST_F(NativeRpcEdgeTest, StreamsBySocketAndDisconnectNotice)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.162"));
    ASSERT_TRUE(fake.Start());
    fakenative::FakeNativeRpc rpc(fake, {});
    {
        Reflexon2ClientToV2 client;
        // A socket of -1 with no address is rejected with -6527004 before any connection is made.
        EXPECT_EQ(client.Connect(-1, nullptr, 0, true), -6527004);
        ASSERT_EQ(client.Connect("127.0.2.162", 1234, 5), 0);
        SendScreenStreamUPC stream;
        // OpenStream with a socket of -1 fails with -6527004, and the error text names the cause.
        EXPECT_EQ(client.OpenStream(&stream, -1, -1, 1, true), -6527004);
        EXPECT_NE(std::string(client.GetErrorMessage()).find("OpenStream INVALID_SOCKET"), std::string::npos);
        // A second real TCP connection to the fake serves as the stream's socket.
        const int video = ConnectTo("127.0.2.162");
        ASSERT_GE(video, 0);
        ASSERT_EQ(client.OpenStream(&stream, video, -1, 1, true), 0) << client.GetErrorMessage();
        // "StreamOpend" is the method name as the receiver sees it, and here it reports video
        // without audio.
        const Json::Value opened = rpc.WaitMethod("StreamOpend", 2000);
        EXPECT_TRUE(opened["params"]["bVideo"].asBool());
        EXPECT_FALSE(opened["params"]["bAudio"].asBool());
    }
    // Destroying a connected client tells the receiver first.
    EXPECT_FALSE(rpc.WaitMethod("DisconnectNotification", 2000).isNull());
}

TEST_F(NativeRpcEdgeTest, SecuredStartRules)
{
    Session s("127.0.2.163");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(s.client.Login("u", "1234"), 0);
    SendScreenStreamUPC stream;
    ASSERT_EQ(s.client.OpenStream(&stream, 0, true, true, 5), 0);

    // A start without video leaves the cipher alone.
    ScreenParamType p;
    p.bAudio = true;
    // For an audio-only start, bSecure stays false both in p and in the StartSend that goes out.
    ASSERT_EQ(stream.Start(&p, LAYOUT_AUTO), 0);
    EXPECT_FALSE(p.VideoParam.bSecure);
    EXPECT_FALSE(s.rpc.WaitMethod("StartSend", 1000)["params"]["bSecure"].asBool());

    // A non-zero nonce is kept.
    p.bVideo = true;
    const unsigned char nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(p.VideoParam.nonce, nonce, 8);
    // The caller's non-zero nonce is neither replaced nor changed, and the StartSend request
    // carries its base64 form.
    ASSERT_EQ(stream.Start(&p, LAYOUT_AUTO), 0);
    EXPECT_EQ(std::memcmp(p.VideoParam.nonce, nonce, 8), 0);
    EXPECT_EQ(s.rpc.WaitMethod("StartSend", 1000, 1)["params"]["nonce"].asString(), base64_encode(nonce, 8));

    // Empty frames go out unchanged; audio is never enciphered.
    VideoFrame empty;
    empty.SetCodecFormat(VIDEO_CODEC_H264);
    empty.SetData(nullptr, nullptr);
    empty.SetDataSize(0);
    // A frame with no data and size 0 is sent as it is; the fake records it as one frame of size 0
    // on stream 0.
    EXPECT_GE(stream.SendVideo(&empty, 3, 1000), 0);
    std::string pcm(4096, '\x11');
    AudioFrame audio;
    audio.SetCodecFormat(AUDIO_CODEC_PCM);
    audio.SetData(pcm.data(), nullptr);
    audio.SetDataSize(pcm.size());
    audio.SetNumOfSamples(1024);
    // The 4096 bytes of PCM, as 1024 samples, reach the fake unchanged even though the session is
    // secured.
    EXPECT_GE(stream.SendAudio(&audio), 0) << stream.GetErrorMessage();
    ASSERT_TRUE(s.fake.WaitAudioFrames(0, 1, 2000));
    EXPECT_EQ(s.fake.AudioFrames(0)[0].payload, pcm);
    ASSERT_TRUE(s.fake.WaitVideoFrames(0, 1, 2000));
    EXPECT_EQ(s.fake.VideoFrames(0)[0].size, 0u);
}

TEST_F(NativeRpcEdgeTest, NetworkLoopSkipsGarbageAndClosesOnce)
{
    Session s("127.0.2.164");
    ASSERT_TRUE(s.connected);
    // Wraps a JSON text the way the client reads a command: the "rfx2cmd1" tag, a 0xC0 byte, the
    // big-endian length of the inner frame, a fixed 32-bit word, then the inner frame itself.
    auto framed = [](const std::string& json) {
        const std::string inner = fakenative::FakeNativeRpc::InnerFrame(json, "");
        return std::string("rfx2cmd1") + '\xC0' + fakenative::Be32(static_cast<uint32_t>(inner.size())) +
            fakenative::Be32(0x77446624) + inner;
    };
    // Garbage, a lone keep-alive and an event code nobody reads, then a request.
    ASSERT_TRUE(s.fake.SendOnCommand("xxrfx2" + std::string("rfx2live") + "rfx2cmd1\x05" +
                                     framed("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"GetStatus\"}")));
    EXPECT_FALSE(s.rpc.WaitReply(5, 2000).isNull());
    // Closing the command connection from the fake's side must end the session.
    s.fake.CloseCommand();
    EXPECT_TRUE(eventually([&] { return !s.client.IsConnected(); }));
    // Gives a possible second close callback time to arrive before counting. closes must stay at
    // 1, and the error code must read -6528002.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.client.closes.load(), 1);
    EXPECT_EQ(s.client.GetErrorCode(), -6528002);
}

TEST_F(NativeRpcEdgeTest, ReceiveStreamTakesTheSendersCipher)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.165"));
    ASSERT_TRUE(fake.Start());
    fakenative::RpcOptions options;
    // This is the same packed cipher value that PropertyFilledAndCipherDecided expects the client
    // to report in GetProperty.
    options.activeCipherProp = (1u << 24) | (2u << 16) | 256u;
    fakenative::FakeNativeRpc rpc(fake, options);
    const std::string nonce("\x10\x20\x30\x40\x50\x60\x70\x80", 8);
    // The fake answers StartRecv as secured, with this fixed 8-byte nonce, and the stream must
    // adopt it.
    rpc.Handle("StartRecv", [&](const Json::Value& params, Json::Value& result, Json::Value&) {
        result["ScreenParam"] = params["ScreenParam"];
        result["bSecure"] = true;
        result["nonce"] = base64_encode(reinterpret_cast<const unsigned char*>(nonce.data()), 8);
        return true;
    });
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.165", 1234, 5), 0);
    RecvScreenStreamUPC stream;
    ASSERT_EQ(client.OpenStream(&stream, 5, false, true, 5), 0);
    ScreenParamType p;
    p.bVideo = true;
    ASSERT_EQ(stream.Start(&p), 0) << stream.GetErrorMessage();
    EXPECT_TRUE(p.VideoParam.bSecure);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.VideoParam.nonce), 8), nonce);
    EXPECT_EQ(stream.GetCipherProp().enabled, 1);
    // Waits for the client's media connection for stream 5 before sending anything on it.
    ASSERT_TRUE(fake.WaitMedia(5, true, 2000));

    const std::string clear = "an encoded picture of some bytes";
    // Transform turns the clear bytes into the enciphered form for this nonce, and the frame
    // carries them with their length in its header.
    const std::string wire = fakenative::FakeNativeRpc::Transform(nonce, clear);
    ASSERT_TRUE(fake.SendOnMedia(
        5, true, fakenative::VideoFrameBytes(0x08, static_cast<uint32_t>(wire.size()), 7, 64, 32, 1, 1, 0, wire)));
    VideoFrame frame;
    ASSERT_GE(stream.RecvVideo(&frame, 2000), 0) << stream.GetErrorMessage();
    // RecvVideo hands back the clear bytes, so the stream deciphered the frame with the nonce the
    // fake chose.
    EXPECT_EQ(std::string(frame.PeekData(), frame.GetDataSize()), clear);

    // Remote input goes the other way as notifications.
    ASSERT_EQ(stream.SendMouseNotification(MouseNotificationParams(100, 200, true, false, false, 1)), 0);
    const Json::Value mouse = rpc.WaitMethod("MouseNotification", 1000);
    EXPECT_EQ(mouse["params"]["x"].asInt(), 100);
    EXPECT_FALSE(mouse["params"]["bABScoordinate"].asBool());
    EXPECT_EQ(mouse["params"]["nStreamID"].asInt(), 5);
}
