/*
 * End-to-end tests of Reflexon2ClientToV2's JSON-RPC layer against a fake native receiver. They
 * cover login outcomes per receiver version, property and cipher negotiation, clear and enciphered
 * video, and requests and input notifications started by the receiver. They also cover moderation
 * events, robustness against malformed messages, request timeouts, and behaviour with no peer. A
 * Session starts the fake on a loopback address with the chosen RpcOptions, attaches a
 * RecordingListener and connects. RecordingStream and RecordingListener turn each callback into
 * one text line under a mutex; because callbacks run on client threads, tests wait with
 * eventually, Has, WaitMethod or WaitReply before asserting.
 */
#include "FakeNativeRpc.h"
#include "NativeTestSupport.h"
#include "common/Base64.h"
#include "common/reflexon2/BaseStationCapability.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/SendScreenStreamUPC.h"
#include "support/SecretLeak.h"

#include <json/value.h>

#include <mutex>
#include <random>

using namespace Reflexon2;

namespace
{

// Remembers what the receiver's input and start requests delivered.
class RecordingStream : public SendScreenStreamUPC
{
public:
    void OnTouchNotification(TouchNotificationParams p) override
    {
        std::lock_guard<std::mutex> lock(m);
        // Each input callback formats its parameters into one line, for example "touch 2 3 4 1"
        // for touch id 2 at 3,4 in state 1.
        events.push_back("touch " + std::to_string(p.id) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                         std::to_string(p.state));
    }
    void OnKeyboardNotification(KeybordNotificationParams p) override
    {
        std::lock_guard<std::mutex> lock(m);
        // The modifiers are written as adjacent digits in the order shift, ctrl, alt, so shift
        // alone reads "100".
        events.push_back("key " + std::to_string(p.code) + " " + std::to_string(p.state) + " " +
                         std::to_string(p.mods.shift) + std::to_string(p.mods.ctrl) + std::to_string(p.mods.alt));
    }
    void OnKeyboardStringNotification(std::string text) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("text " + text);
    }
    void OnMouseNotification(MouseNotificationParams p) override
    {
        std::lock_guard<std::mutex> lock(m);
        // Buttons 1 to 3 are written as three adjacent digits, followed by the wheel value.
        events.push_back("mouse " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.bButton1) +
                         std::to_string(p.bButton2) + std::to_string(p.bButton3) + " " + std::to_string(p.wheel));
    }
    // Mouse input with absolute coordinates arrives here instead of in OnMouseNotification, with
    // only x and y. Returning 0 reports success.
    int OnABSMouseNotification(int x, int y) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("abs " + std::to_string(x) + " " + std::to_string(y));
        return 0;
    }
    // Counts every full-frame request and answers with grantFullFrame, which stays false until a
    // test sets it.
    bool OnRequestFullFrame() override
    {
        ++fullFrames;
        return grantFullFrame;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m);
        // Returns a copy taken under the lock, so the caller can compare it while callbacks keep
        // appending.
        return events;
    }
    // Exposes the protected stream status, which these tests see as 1 after a start and 0 after a
    // stop.
    int Status() { return GetStreamStatus(); }

    std::mutex m;
    std::vector<std::string> events;
    std::atomic<int> fullFrames{0};
    std::atomic<bool> grantFullFrame{false};
};

class RecordingListener : public Reflexon2ClientToV2::EventListener
{
public:
    void OnModerationStateChanged(ModerationState state, ModeratorInformation who) override
    {
        Add("state " + std::to_string(state) + " " + std::to_string(who.moderatorType) + " " + who.moderatorName);
    }
    void OnModerationClientLoggedIn(ModerationClientInformation c) override
    {
        Add("login " + std::to_string(c.nClientID) + " " + c.strClientName + " " + std::to_string(c.OSType));
    }
    void OnModerationClientLoggedOut(int id) override { Add("logout " + std::to_string(id)); }
    void OnModerationStreamStatusChanged(ModerationStreamStatus s) override
    {
        Add("stream " + std::to_string(s.nGlobalStreamID) + " " + std::to_string(s.nProjectionStatus) + " " +
            s.StreamName);
    }
    void OnModerationThumbnail(int id, VideoFrame frame) override
    {
        // A null data pointer is replaced by "" before the string of GetDataSize bytes is built.
        Add("thumb " + std::to_string(id) + " " + std::to_string(frame.GetWidth()) + "x" +
            std::to_string(frame.GetHeight()) + " " +
            std::string(frame.PeekData() ? frame.PeekData() : "", frame.GetDataSize()));
    }
    void OnModerationStartResult(int code, int client) override
    {
        Add("start " + std::to_string(code) + " " + std::to_string(client));
    }
    void OnModerationStreamStartResult(int code) override { Add("streamstart " + std::to_string(code)); }
    void OnModerationStreamStopResult(int code) override { Add("streamstop " + std::to_string(code)); }
    void OnModerationStreamCloseResult(int code) override { Add("streamclose " + std::to_string(code)); }

    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
    }
    bool Has(const std::string& e)
    {
        // Polls through eventually until the line appears, which allows for the delay of a client
        // thread. It returns false only if the line never arrives in time.
        return eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return std::find(events.begin(), events.end(), e) != events.end();
        });
    }
    std::mutex m;
    std::vector<std::string> events;
};

fakenative::Options fakeAt(const char* address)
{
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = 100;
    // keepPayloads lets the fake keep received frame bytes for exact comparison.
    options.keepPayloads = true;
    return options;
}

// A receiver (fake with its JSON-RPC layer) and a connected client.
struct Session
{
    // rpcOptions sets how the fake's JSON-RPC layer behaves: protocol version, ciphers, login
    // handling or silence. The client is declared last, so it is destroyed before the listener and
    // the fake.
    explicit Session(const char* address, fakenative::RpcOptions rpcOptions = {})
        : fake(fakeAt(address)), rpc(fake, rpcOptions)
    {
        started = fake.Start();
        client.SetEventListener(&listener);
        connected = started && client.Connect(address, 1234, 5) == 0;
    }
    fakenative::FakeNativeReceiver fake;
    fakenative::FakeNativeRpc rpc;
    RecordingListener listener;
    Reflexon2ClientToV2 client;
    bool started = false;
    bool connected = false;
};

Json::Value Params(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

ScreenParamType VideoAndAudio()
{
    // Requests both audio and video, with a 1280x720 H.264 video description and bSecure false.
    ScreenParamType p;
    p.bAudio = true;
    p.bVideo = true;
    p.VideoParam = VideoParamType(1280, 720, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    return p;
}

} // namespace

using NativeRpcTest = ShortTimings;

TEST_F(NativeRpcTest, LoginOutcomes)
{
    struct Case
    {
        const char* address;
        const char* code;
        bool unknown;
        uint64_t protoVer;
        int expected;
    };
    // ProtoVer parts, first in the low 16 bits: 0x20CFF is 2.12.255.0 ... as one packed number.
    const Case cases[] = {
        {"127.0.2.128", "1234", false, 0x30001, 0},
        {"127.0.2.129", "9999", false, 0x30001, -6528301},
        // A receiver too old to know "Login" is let in.
        {"127.0.2.130", "9999", true, 0x00020000ull, 0},
        // A newer receiver that says "not found" is not.
        {"127.0.2.131", "9999", true, 0x30001, -6528301},
    };
    // Each case uses its own loopback address, so a fake left from an earlier case cannot answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fakenative::RpcOptions options;
        // loginUnknown makes the fake answer Login as an unknown method, and protoVer sets the
        // version the receiver reports.
        options.loginUnknown = c.unknown;
        options.protoVer = c.protoVer;
        Session s(c.address, options);
        ASSERT_TRUE(s.connected) << s.client.GetErrorMessage();
        // The fake's connect reply advertises UPC support, so the JSON-RPC path is the one being
        // tested.
        EXPECT_TRUE(s.client.IsPeerSupportUPC());
        // "1234" is the code the fake accepts. "9999" is refused with -6528301 unless the receiver
        // reports the old 0x00020000 and also does not know Login.
        EXPECT_EQ(s.client.Login("alice", c.code), c.expected) << s.client.GetErrorMessage();
        // Whatever the outcome, a Login request carrying the user name was sent.
        const Json::Value login = s.rpc.WaitMethod("Login", 1000);
        EXPECT_EQ(login["params"]["UserName"].asString(), "alice");
    }
}

// An old receiver decides itself whom it admits: whatever it answers, the
// login counts as done.
TEST_F(NativeRpcTest, OldReceiverRejectingLoginStillLetsTheSenderIn)
{
    fakenative::RpcOptions options;
    options.protoVer = 0x00020000ull;
    Session s("127.0.2.132", options);
    ASSERT_TRUE(s.connected);
    // The fake here knows Login and refuses "wrong", yet Login returns 0 because of the old
    // version alone.
    EXPECT_EQ(s.client.Login("bob", "wrong"), 0);
}

TEST_F(NativeRpcTest, PropertyFilledAndCipherDecided)
{
    Session s("127.0.2.133");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(s.client.Login("alice", "1234"), 0);
    BaseStationProperty property;
    // The property is filled from the fake's GetProperty answer. With SupportedCiphers 2 the
    // client turns security on; the next test shows value 1 leaves it off.
    ASSERT_EQ(s.client.GetBaseStationProperty(&property), 0) << s.client.GetErrorMessage();
    EXPECT_EQ(property.ModelName, "Fake Receiver");
    EXPECT_EQ(property.HostName, "fake-host");
    EXPECT_EQ(property.ProductID, 34944u);
    EXPECT_EQ(property.SupportedCiphers, 2u);
    EXPECT_TRUE(s.client.GetSecure());

    // The receiver's "GetProperty" learns the decision.
    const int id = s.rpc.Request("GetProperty", Json::Value(Json::objectValue));
    const Json::Value reply = s.rpc.WaitReply(id, 2000);
    // The client's own GetProperty answer reports the chosen cipher as this packed value, together
    // with the logged-in user.
    EXPECT_EQ(reply["result"]["CommonProperty"]["ActiveCipherProp"].asUInt(), (1u << 24) | (2u << 16) | 256u);
    EXPECT_EQ(reply["result"]["CommonProperty"]["UserID"].asString(), "alice");

    BaseStationCapability capability;
    EXPECT_EQ(s.client.GetBaseStationCapability(&capability), 0);
    EXPECT_EQ(capability.usMaxWidth, 1920);
    EXPECT_EQ(s.client.GetProtocolType(), 30);
}

TEST_F(NativeRpcTest, ReceiverWithoutCipherGetsClearStream)
{
    fakenative::RpcOptions options;
    // A receiver offering only cipher value 1 gets an unsecured session.
    options.supportedCiphers = 1;
    Session s("127.0.2.134", options);
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(s.client.Login("alice", "1234"), 0);
    EXPECT_FALSE(s.client.GetSecure());
    RecordingStream stream;
    ASSERT_EQ(s.client.OpenStream(&stream, 3, true, true, 5), 0) << s.client.GetErrorMessage();
    ScreenParamType p = VideoAndAudio();
    ASSERT_EQ(stream.Start(&p, LAYOUT_AUTO), 0) << stream.GetErrorMessage();
    const Json::Value start = s.rpc.WaitMethod("StartSend", 1000);
    // Start still succeeds, and StartSend carries bSecure false.
    EXPECT_FALSE(start["params"]["bSecure"].asBool());
    std::string frame(5000, 'x');
    VideoFrame vf;
    vf.SetCodecFormat(VIDEO_CODEC_H264);
    vf.SetData(frame.data(), nullptr);
    vf.SetDataSize(frame.size());
    ASSERT_GE(stream.SendVideo(&vf, 3, 2000), 0);
    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 1, 2000));
    // The 5000 bytes arrive unchanged, that is, in clear.
    EXPECT_EQ(s.fake.VideoFrames(3)[0].payload, std::string(5000, 'x'));
}

TEST_F(NativeRpcTest, SecuredStreamEndToEnd)
{
    Session s("127.0.2.135");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(s.client.Login("alice", "1234"), 0);
    RecordingStream stream;
    ASSERT_EQ(s.client.OpenStream(&stream, 0, true, true, 5), 0) << s.client.GetErrorMessage();
    const Json::Value opened = s.rpc.WaitMethod("StreamOpend", 1000);
    // The open notice, spelled "StreamOpend", reports StreamGender 1 and bAudio true for this send
    // stream.
    EXPECT_EQ(opened["params"]["StreamGender"].asInt(), 1);
    EXPECT_TRUE(opened["params"]["bAudio"].asBool());

    ScreenParamType p = VideoAndAudio();
    ASSERT_EQ(stream.Start(&p, LAYOUT_FULL_SCREEN), 0) << stream.GetErrorMessage();
    // In a secured session, Start writes a nonce into p.VideoParam and sets bSecure.
    EXPECT_TRUE(p.VideoParam.bSecure);
    const Json::Value start = s.rpc.WaitMethod("StartSend", 1000);
    EXPECT_TRUE(start["params"]["bSecure"].asBool());
    // Base64 of 8 bytes is 12 characters (three groups of four, the last one padded), and it must
    // match the nonce written into p.
    EXPECT_EQ(start["params"]["nonce"].asString().size(), 12u);
    EXPECT_EQ(start["params"]["nonce"].asString(), base64_encode(p.VideoParam.nonce, 8));
    // LAYOUT_FULL_SCREEN goes on the wire as nLayoutAction 512.
    EXPECT_EQ(start["params"]["nLayoutAction"].asInt(), 512);
    EXPECT_EQ(stream.Status(), 1);

    // The fixed seed 7 makes the 100 frame sizes and contents repeat across runs, with sizes from
    // 1000 to 60999 bytes.
    std::mt19937 random(7);
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        std::string bytes(1000 + random() % 60000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        sent.push_back(bytes);
        std::string wire = bytes;
        VideoFrame vf;
        vf.SetCodecFormat(VIDEO_CODEC_H264);
        // Only the first frame gets type 1; all the others get type 0.
        vf.SetType(i == 0 ? FRAME_TYPE(1) : FRAME_TYPE(0));
        vf.SetData(wire.data(), nullptr);
        vf.SetDataSize(wire.size());
        // wire is compared with bytes just below, so SendVideo must encipher into a buffer of its
        // own.
        ASSERT_GE(stream.SendVideo(&vf, 3, 5000), 0) << stream.GetErrorMessage();
        // Another receiver's stream may be sending the same bytes.
        EXPECT_TRUE(wire == bytes) << "frame " << i << " was changed in the caller's buffer";
    }
    ASSERT_TRUE(s.fake.WaitVideoFrames(0, 100, 5000));
    const auto frames = s.fake.VideoFrames(0);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Every frame must differ from its clear bytes on the wire, yet Decipher for stream 0 must
        // give them back exactly.
        EXPECT_FALSE(frames[i].payload == sent[i]) << "frame " << i << " went out in clear";
        ASSERT_TRUE(s.rpc.Decipher(0, frames[i].payload) == sent[i]) << "frame " << i;
    }

    // Stop sends StopSend and returns the stream to status 0.
    stream.Stop(2000);
    EXPECT_FALSE(s.rpc.WaitMethod("StopSend", 1000).isNull());
    EXPECT_EQ(stream.Status(), 0);
}

TEST_F(NativeRpcTest, ReceiverRequestsReachTheStream)
{
    Session s("127.0.2.136");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(s.client.Login("alice", "1234"), 0);
    RecordingStream stream;
    ASSERT_EQ(s.client.OpenStream(&stream, 0, true, true, 5), 0);

    // The receiver starts the stream with an all-zero nonce: a random one is chosen and answered.
    Json::Value screen(Json::objectValue);
    screen["bAudio"] = true;
    screen["bVideo"] = true;
    screen["VideoParam"] =
        Params({{"usWidth", 1280}, {"usHeight", 720}, {"VideoCodec", 7}, {"ucFpsNum", 30}, {"ucFpsDen", 1}});
    screen["AudioParam"] =
        Params({{"AudioCodec", 100}, {"nSampleRate", 48000}, {"nChannels", 1}, {"nBitsPerSample", 16}});
    // Eight NUL bytes need the explicit length 8; a C-string view would see none of them.
    const std::string zero = base64_encode(reinterpret_cast<const unsigned char*>("\0\0\0\0\0\0\0\0"), 8);
    int id = s.rpc.Request("StartRecv",
                           Params({{"nStreamID", 0}, {"ScreenParam", screen}, {"bSecure", true}, {"nonce", zero}}));
    Json::Value reply = s.rpc.WaitReply(id, 2000);
    ASSERT_TRUE(reply.isMember("result")) << reply.toStyledString();
    EXPECT_TRUE(reply["result"]["bSecure"].asBool());
    EXPECT_EQ(reply["result"]["nonce"].asString().size(), 12u);
    // A fresh random nonce replaces the all-zero one, still as 12 base64 characters.
    EXPECT_NE(reply["result"]["nonce"].asString(), zero);
    // The request asked for 48000 Hz and the reply reports 44100, so the reply's ScreenParam is
    // not an echo of the request.
    EXPECT_EQ(reply["result"]["ScreenParam"]["AudioParam"]["nSampleRate"].asInt(), 44100);
    EXPECT_EQ(stream.Status(), 1);

    // Full frame: refused by default, granted when the stream says so.
    id = s.rpc.Request("RequestFullFrame", Params({{"nStreamID", 0}}));
    reply = s.rpc.WaitReply(id, 2000);
    // With grantFullFrame at its default false, the answer is -6529003 with this exact message.
    EXPECT_EQ(reply["error"]["code"].asInt(), -6529003);
    EXPECT_EQ(reply["error"]["message"].asString(), "Full frame request is rejected!!");
    stream.grantFullFrame = true;
    id = s.rpc.Request("RequestFullFrame", Params({{"nStreamID", 0}}));
    EXPECT_EQ(s.rpc.WaitReply(id, 2000)["result"].asString(), "ok");
    // Both requests, the refused one and the granted one, reached OnRequestFullFrame.
    EXPECT_EQ(stream.fullFrames.load(), 2);

    id = s.rpc.Request("StopRecv", Params({{"nStreamID", 0}}));
    // StopRecv on stream 0 succeeds and sets the status to 0.
    EXPECT_EQ(s.rpc.WaitReply(id, 2000)["result"].asString(), "ok");
    EXPECT_EQ(stream.Status(), 0);

    // Unknown stream: "StopRecv" still "ok", "StartRecv" an error with the table text only.
    id = s.rpc.Request("StopRecv", Params({{"nStreamID", 77}}));
    EXPECT_EQ(s.rpc.WaitReply(id, 2000)["result"].asString(), "ok");
    id = s.rpc.Request("StartRecv", Params({{"nStreamID", 77}}));
    reply = s.rpc.WaitReply(id, 2000);
    EXPECT_EQ(reply["error"]["code"].asInt(), -6529006);
    EXPECT_EQ(reply["error"]["message"].asString(), "Invalid object or not exist!");

    id = s.rpc.Request("NoSuchMethod", Params({}));
    reply = s.rpc.WaitReply(id, 2000);
    // The error reply carries the id of the request it answers.
    EXPECT_EQ(reply["id"].asInt(), id);
    EXPECT_EQ(reply["error"]["code"].asInt(), -32601);
    EXPECT_EQ(reply["error"]["message"].asString(), "JSON RPC method not found!");

    // The receiver's own request for a new stream is refused.
    id = s.rpc.Request("RequestStream",
                       Params({{"nStreamID", 4}, {"StreamGender", 1}, {"bAudio", true}, {"bVideo", true}}));
    EXPECT_EQ(s.rpc.WaitReply(id, 2000)["error"]["code"].asInt(), -6527004);
}

TEST_F(NativeRpcTest, RemoteInputReachesTheStream)
{
    Session s("127.0.2.137");
    ASSERT_TRUE(s.connected);
    RecordingStream stream;
    ASSERT_EQ(s.client.OpenStream(&stream, 0, false, true, 5), 0);
    // A relative mouse event with button 1 down and wheel -3 is delivered to OnMouseNotification.
    s.rpc.Notify("MouseNotification",
                 Params({{"nStreamID", 0},
                         {"bABScoordinate", false},
                         {"x", 100},
                         {"y", 200},
                         {"bMouseButtonDown1", true},
                         {"MouseWheel", -3}}));
    // bABScoordinate true routes the event to OnABSMouseNotification, which gets only x and y, so
    // the wheel value 9 is not passed on.
    s.rpc.Notify("MouseNotification",
                 Params({{"nStreamID", 0}, {"bABScoordinate", true}, {"x", 5}, {"y", 6}, {"MouseWheel", 9}}));
    s.rpc.Notify("TouchNotification", Params({{"nStreamID", 0}, {"TouchState", 1}, {"id", 2}, {"x", 3}, {"y", 4}}));
    // ScanCode 0x10041 reaches the stream as code 65, which is 0x41, only the low part of the
    // value.
    s.rpc.Notify("KeybordNotification",
                 Params({{"nStreamID", 0},
                         {"bStringCode", false},
                         {"ScanCode", 0x10041},
                         {"KeybordState", 1},
                         {"bShiftKeyDown", true}}));
    // With bStringCode true, the text goes to OnKeyboardStringNotification, the scan code is not
    // delivered, and the UTF-8 "hé" passes unchanged.
    s.rpc.Notify("KeybordNotification",
                 Params({{"nStreamID", 0}, {"bStringCode", true}, {"StringCode", "hé"}, {"ScanCode", 7}}));
    // Spelled as the wire never spells it: only logged.
    s.rpc.Notify("KeyboardNotification", Params({{"nStreamID", 0}, {"bStringCode", true}, {"StringCode", "no"}}));
    const std::vector<std::string> expected = {"mouse 100 200 100 -3", "abs 5 6", "touch 2 3 4 1", "key 65 1 100",
                                               "text hé"};
    // Waits for at least five events, then pauses 50 ms so that an unexpected sixth one would be
    // caught by the exact comparison.
    ASSERT_TRUE(eventually([&] { return stream.Events().size() >= expected.size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.Events(), expected);

    // The LED state goes the other way, from the stream to the receiver, as
    // KeyboardLEDNotification with the stream id.
    ASSERT_EQ(stream.SendKeyboardLEDStateNotification(KeyboardLEDStateParams(true, false, true)), 0);
    const Json::Value led = s.rpc.WaitMethod("KeyboardLEDNotification", 1000);
    EXPECT_TRUE(led["params"]["bNumLock"].asBool());
    EXPECT_FALSE(led["params"]["bCapsLock"].asBool());
    EXPECT_EQ(led["params"]["nStreamID"].asInt(), 0);
}

TEST_F(NativeRpcTest, ModerationReachesTheListener)
{
    Session s("127.0.2.138");
    ASSERT_TRUE(s.connected);
    // Starting a moderation stream before moderation has started fails with -6527010.
    EXPECT_EQ(s.client.ModerationStreamStart(9, PresentLevelTypeEnum(1)), -6527010);
    ASSERT_EQ(s.client.ModerationStart("secret"), 0);
    // The fake's default answer reports code 0 and client 5, and assigns moderation id 42.
    EXPECT_TRUE(s.listener.Has("start 0 5"));
    EXPECT_EQ(s.client.GetModerationID(), 42);
    EXPECT_EQ(s.rpc.WaitMethod("moderation.startModeration", 1000)["params"]["moderationPassword"].asString(),
              "secret");

    // Names on the wire become numbers for the listener: "ENABLED" arrives as state 1 and "WEB" as
    // moderatorType 20, as the expected line below shows.
    s.rpc.Notify("moderation.moderationStateNotification",
                 Params({{"moderationState", "ENABLED"}, {"moderatorType", "WEB"}, {"moderatorName", "Ann"}}));
    s.rpc.Notify(
        "moderation.clientLogin",
        Params({{"moderationClientInformation", Params({{"nClientID", 8}, {"strClientName", "pc"}, {"OSType", 60}})}}));
    s.rpc.Notify("moderation.clientLogout", Params({{"nClientID", 8}}));
    // A projection status of 0 for stream 9, sent without a name, must not reach the listener, as
    // counted below.
    s.rpc.Notify("moderation.streamStatusChanged",
                 Params({{"moderationStreamStatus", Params({{"nGlobalStreamID", 9}, {"nProjectionStatus", 0}})}}));
    s.rpc.Notify("moderation.streamStatusChanged",
                 Params({{"moderationStreamStatus",
                          Params({{"nGlobalStreamID", 9}, {"nProjectionStatus", 199}, {"StreamName", "s9"}})}}));
    // The trailing "JPEG" travels as data with the notification and reaches the listener as the
    // thumbnail's bytes.
    s.rpc.Notify("moderation.sendThumbnail",
                 Params({{"nGlobalStreamID", 9}, {"usWidth", 160}, {"usHeight", 90}, {"VideoCodec", 4}}), "JPEG");
    EXPECT_TRUE(s.listener.Has("state 1 20 Ann"));
    EXPECT_TRUE(s.listener.Has("login 8 pc 60"));
    EXPECT_TRUE(s.listener.Has("logout 8"));
    EXPECT_TRUE(s.listener.Has("stream 9 199 s9"));
    EXPECT_TRUE(s.listener.Has("thumb 9 160x90 JPEG"));
    {
        std::lock_guard<std::mutex> lock(s.listener.m);
        // No "stream 9 0 " event was delivered, while the events for status 199 and 200 were.
        EXPECT_EQ(std::count(s.listener.events.begin(), s.listener.events.end(), "stream 9 0 "), 0);
    }

    ASSERT_EQ(s.client.ModerationStreamStart(9, PresentLevelTypeEnum(2)), 0);
    EXPECT_TRUE(s.listener.Has("streamstart 0"));
    // The level 2 passed to ModerationStreamStart goes on the wire as nLayoutAction 2.
    EXPECT_EQ(s.rpc.WaitMethod("moderation.startStream", 1000)["params"]["nLayoutAction"].asInt(), 2);
    s.rpc.Notify("moderation.streamStatusChanged",
                 Params({{"moderationStreamStatus", Params({{"nGlobalStreamID", 9}, {"nProjectionStatus", 200}})}}));
    EXPECT_TRUE(s.listener.Has("stream 9 200 "));
    // The stop is retried through eventually until it is answered with -6527004, after stream 9
    // reported status 200.
    EXPECT_TRUE(eventually([&] { return s.client.ModerationStreamStop(9) == -6527004; }));

    // Stopping resets the moderation id to -1 and leaves no pending replies.
    ASSERT_EQ(s.client.ModerationStop(), 0);
    EXPECT_EQ(s.client.GetModerationID(), -1);
    EXPECT_EQ(s.client.PendingReplyCount(), 0u);
}

// Whatever the receiver sends, both threads live on and keep answering.
TEST_F(NativeRpcTest, MalformedMessagesNeverKillAThread)
{
    Session s("127.0.2.139");
    ASSERT_TRUE(s.connected);
    RecordingStream stream;
    ASSERT_EQ(s.client.OpenStream(&stream, 0, false, true, 5), 0);
    // Each JSON value kind, including a number beyond 32 bits, is placed in turn as id, method,
    // params, nested ScreenParam, keyboard members, result and error.
    const char* values[] = {"null", "true", "1", "-1", "1.5", "4294967296", "\"x\"", "[]", "{}", "[1,{}]"};
    std::vector<std::string> texts;
    for (const char* v : values) {
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"id\":") + v + ",\"method\":\"GetStatus\"}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":") + v + "}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"method\":\"StartRecv\",\"id\":3,\"params\":") + v + "}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"method\":\"MouseNotification\",\"params\":") + v + "}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"method\":\"StartRecv\",\"id\":4,\"params\":"
                                    "{\"nStreamID\":0,\"ScreenParam\":") +
                        v + "}}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"method\":\"KeybordNotification\",\"params\":"
                                    "{\"nStreamID\":0,\"bStringCode\":") +
                        v + ",\"StringCode\":" + v + "}}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":") + v + "}");
        texts.push_back(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":") + v + "}");
    }
    // Text that is not JSON and a message with jsonrpc "1.0" are added as well.
    texts.push_back("not json");
    texts.push_back("{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"GetStatus\"}");
    // A nonce of 7 bytes refuses the start.
    texts.push_back("{\"jsonrpc\":\"2.0\",\"id\":900,\"method\":\"StartRecv\",\"params\":{\"nStreamID\":0,"
                    "\"bSecure\":true,\"nonce\":\"" +
                    base64_encode(reinterpret_cast<const unsigned char*>("1234567"), 7) + "\"}}");
    // The request with id 900 comes after all the malformed texts, so its reply shows the
    // receiving thread survived them.
    for (const std::string& t : texts)
        ASSERT_TRUE(s.rpc.SendJsonText(t));
    // Inner frames whose lengths lie, one of them wrapping 32 bits.
    std::string wrapped = fakenative::FakeNativeRpc::InnerFrame("{}", "");
    // Overwrites the bytes at offsets 2 to 9 of the inner frame built around "{}".
    wrapped[2] = wrapped[3] = wrapped[4] = wrapped[5] = '\xFF';
    wrapped[6] = wrapped[7] = wrapped[8] = '\0';
    wrapped[9] = '\x12';
    s.rpc.SendForwardData(wrapped);
    // Next come fifteen zero bytes, then an inner frame built from an empty JSON text and "ab".
    s.rpc.SendForwardData(std::string(15, '\0'));
    std::string zeroJson = fakenative::FakeNativeRpc::InnerFrame("", "ab");
    s.rpc.SendForwardData(zeroJson);

    const Json::Value refused = s.rpc.WaitReply(900, 3000);
    EXPECT_EQ(refused["error"]["code"].asInt(), -6527004);
    // Wrong member kinds in the receiver's answers: a member that cannot be
    // converted fails the call, a container of the wrong kind reads as empty.
    s.rpc.Handle("GetProperty", [](const Json::Value&, Json::Value& result, Json::Value&) {
        result["CommonProperty"]["ModelName"] = Json::Value(Json::objectValue);
        return true;
    });
    EXPECT_EQ(s.client.GetBaseStationPropertyImp(nullptr), -6527004);
    s.rpc.Handle("GetProperty", [](const Json::Value&, Json::Value& result, Json::Value&) {
        result["CommonProperty"] = "text";
        return true;
    });
    BaseStationProperty property;
    property.ModelName = "old";
    // "old" is overwritten with "", and the call still returns 0.
    EXPECT_EQ(s.client.GetBaseStationPropertyImp(&property), 0);
    EXPECT_EQ(property.ModelName, "");
    s.rpc.Handle("StartSend", [](const Json::Value&, Json::Value& result, Json::Value&) {
        result["ScreenParam"]["bVideo"] = "yes";
        return true;
    });
    ScreenParamType p = VideoAndAudio();
    // bVideo given as the string "yes" cannot be converted, so Start fails with -6527004.
    EXPECT_EQ(stream.Start(&p, LAYOUT_AUTO), -6527004);
    s.rpc.Handle("StartSend", [](const Json::Value&, Json::Value& result, Json::Value&) {
        result = "ok";
        return true;
    });
    p = VideoAndAudio();
    // A result that is not an object reads as an empty ScreenParam. Start succeeds, and p.bVideo
    // is overwritten with false.
    EXPECT_EQ(stream.Start(&p, LAYOUT_AUTO), 0);
    EXPECT_FALSE(p.bVideo);

    const int id = s.rpc.Request("GetStatus", Json::Value(Json::objectValue));
    const Json::Value status = s.rpc.WaitReply(id, 3000);
    // A fresh GetStatus is still answered with local-time members, and the connection is still up.
    EXPECT_TRUE(status["result"].isMember("LocaltimeYear")) << status.toStyledString();
    EXPECT_TRUE(s.client.IsConnected());
}

TEST_F(NativeRpcTest, SilentReceiverTimesOutAndKeepsNoPendingEntry)
{
    fakenative::RpcOptions options;
    options.silent = true;
    Session s("127.0.2.140", options);
    ASSERT_TRUE(s.connected);
    // The silent fake never answers, so a 150 ms wait ends with -6528101.
    EXPECT_EQ(s.client.RequestMethod("Login", Json::Value(Json::objectValue), 150), -6528101);
    // A wait of 0 returns 0 at once, without waiting for a reply.
    EXPECT_EQ(s.client.RequestMethod("Login", Json::Value(Json::objectValue), 0), 0);
    // Neither request leaves a pending entry behind.
    EXPECT_EQ(s.client.PendingReplyCount(), 0u);
    // An asynchronous request answered with no result handler is not kept.
    EXPECT_EQ(s.client.AsyncRequestMethod("StopSend", Json::Value(Json::objectValue)), 0);
    EXPECT_TRUE(eventually([&] { return s.client.PendingReplyCount() == 0; }));
}

TEST(NativeRpcLayer, PeerWithoutSupportGetsNothing)
{
    Reflexon2ClientToV2 client;
    // No connect reply has been set yet, so UPC support reads false.
    EXPECT_FALSE(client.IsPeerSupportUPC());
    // Only a JSON object whose SupportUPC is the boolean true counts. The number 1, the string
    // "true", an array, empty text and broken JSON all read as false.
    const std::pair<const char*, bool> replies[] = {{"{\"SupportUPC\":true}", true},
                                                    {"{\"SupportUPC\":1}", false},
                                                    {"{\"SupportUPC\":\"true\"}", false},
                                                    {"[true]", false},
                                                    {"", false},
                                                    {"{", false}};
    for (const auto& r : replies) {
        client.SetPeerConnectReply(r.first);
        EXPECT_EQ(client.IsPeerSupportUPC(), r.second) << r.first;
    }
    client.SetPeerConnectReply("{}");
    // With "{}" as the connect reply the peer lacks UPC support, and SendNotification returns
    // -6529001.
    EXPECT_EQ(client.SendNotification("X", Json::Value(), nullptr, 0), -6529001);
    // Without such a peer, these calls return fixed values: 0, 0, -6527011 for the status query,
    // and 0 for ModerationStop with no moderation running.
    EXPECT_EQ(client.SetRetransmit(0, true), 0);
    EXPECT_EQ(client.GetPeerProtocolVersion(), 0);
    EXPECT_EQ(client.GetBaseStationStatus(nullptr), -6527011);
    EXPECT_EQ(client.ModerationStop(), 0);
}

TEST(NativeRpcLayer, SecretsAreMaskedInLogText)
{
    // MaskForLog must hide the values of Password, moderationPassword and StringCode, while the
    // UserName value stays readable.
    const std::string text =
        ClientBaseUPC::MaskForLog("{\"method\":\"Login\",\"params\":{\"UserName\":\"al\",\"Password\":\"4711\","
                                  "\"moderationPassword\":\"pw\",\"StringCode\":\"typed\"}}");
    EXPECT_FALSE(containsSecret(text, "4711")) << text;
    EXPECT_FALSE(containsSecret(text, "pw")) << text;
    EXPECT_FALSE(containsSecret(text, "typed")) << text;
    EXPECT_TRUE(containsSecret(text, "al")) << text;
}
