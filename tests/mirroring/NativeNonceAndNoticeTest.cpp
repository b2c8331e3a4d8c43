/*
 * Checks, against a fake native receiver, how the client handles the nonce in secured StartSend
 * and StartRecv exchanges, that its disconnect notice is a bare notification, and that a receive
 * stream's mute state changes only on requests that succeeded. Each network test starts a
 * FakeNativeReceiver on its own loopback address, puts FakeNativeRpc on top of it, and connects a
 * Reflexon2ClientToV2 on port 1234. The mute test needs no network: it drives RecvScreenStream
 * through a ClientBase stub.
 */
#include "FakeNativeRpc.h"
#include "NativeTestSupport.h"
#include "common/Base64.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/RecvScreenStreamUPC.h"
#include "mirroring/Reflexon2ClientToV2.h"

#include <string>
#include <vector>

using namespace Reflexon2;

namespace
{

// Builds fake receiver options for one loopback address; the 100 ms keep-alive keeps timing-driven
// waits short.
fakenative::Options fakeAt(const char* address)
{
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = 100;
    return options;
}

std::string Base64Of(const std::string& bytes)
{
    // The length comes from size() and not from a terminator, so embedded NUL bytes are encoded
    // too.
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
}

// A client whose every mute notification answers `result`.
class MuteClient : public ClientBase
{
public:
    int RequestMute(int, bool mute) override
    {
        // The requested state is recorded before answering, so calls also lists requests that
        // failed.
        calls.push_back(mute);
        if (result < 0)
            return RecordResult(result, "RequestMute", "", __LINE__, __FILE__);
        return RecordResult(0, nullptr, nullptr, __LINE__, __FILE__);
    }
    int result = 0;
    std::vector<bool> calls;
};

} // namespace

using NativeNonceAndNotice = ShortTimings;

// A nonce is its first 8 decoded bytes: longer ones are taken, shorter ones
// refused. The streams are not registered, so a nonce that passes reaches
// the routing and is answered "Invalid object".
TEST_F(NativeNonceAndNotice, ServedStartsTakeTheFirstEightNonceBytes)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.170"));
    ASSERT_TRUE(fake.Start());
    fakenative::FakeNativeRpc rpc(fake, {});
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.170", 1234, 5), 0);

    struct Case
    {
        size_t nonceBytes;
        int code;
    };
    // Lengths of 8 or more get past the nonce check and reach the unknown stream 77, giving
    // -6529006, the code whose text reads "Invalid object or not exist!" in NativeRpcTest. Lengths
    // of 7 and 0 are refused earlier with -6527004.
    const Case cases[] = {{8, -6529006}, {12, -6529006}, {32, -6529006}, {7, -6527004}, {0, -6527004}};
    for (const char* method : {"StartSend", "StartRecv"}) {
        for (const Case& c : cases) {
            Json::Value params(Json::objectValue);
            params["nStreamID"] = 77;
            params["bSecure"] = true;
            // Every nonce byte is the same, so only the length changes from case to case.
            params["nonce"] = Base64Of(std::string(c.nonceBytes, '\x5A'));
            const int id = rpc.Request(method, params);
            const Json::Value reply = rpc.WaitReply(id, 2000);
            EXPECT_EQ(reply["error"]["code"].asInt(), c.code) << method << " nonce of " << c.nonceBytes;
        }
    }
}

TEST_F(NativeNonceAndNotice, StartRecvReplyNonceIsItsFirstEightBytes)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.171"));
    ASSERT_TRUE(fake.Start());
    fakenative::FakeNativeRpc rpc(fake, {});
    std::string answer;
    // answer is captured by reference, and the handler reads it when each StartRecv arrives.
    // Reassigning it below therefore changes the next reply.
    rpc.Handle("StartRecv", [&](const Json::Value& params, Json::Value& result, Json::Value&) {
        result["ScreenParam"] = params["ScreenParam"];
        result["bSecure"] = true;
        result["nonce"] = Base64Of(answer);
        return true;
    });
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.171", 1234, 5), 0);
    RecvScreenStreamUPC stream;
    ASSERT_EQ(client.OpenStream(&stream, 5, false, true, 5), 0);

    // Twelve bytes are answered, and only the first eight land in VideoParam.nonce.
    answer = std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);
    ScreenParamType p;
    p.bVideo = true;
    ASSERT_EQ(stream.Start(&p), 0) << stream.GetErrorMessage();
    EXPECT_TRUE(p.VideoParam.bSecure);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.VideoParam.nonce), 8), answer.substr(0, 8));

    answer = std::string("\x01\x02\x03\x04\x05", 5);
    ScreenParamType q;
    q.bVideo = true;
    // Five bytes are fewer than eight, so the reply is refused with -6527004 and q is not filled.
    EXPECT_EQ(client.StartRecv(5, &q), -6527004);
    EXPECT_FALSE(q.VideoParam.bSecure) << "a refused answer leaves the parameters alone";
}

TEST_F(NativeNonceAndNotice, DisconnectNotificationCarriesNoParams)
{
    fakenative::FakeNativeReceiver fake(fakeAt("127.0.2.172"));
    ASSERT_TRUE(fake.Start());
    fakenative::FakeNativeRpc rpc(fake, {});
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.172", 1234, 5), 0);
    ASSERT_EQ(client.SendDisconnectNotification(), 0);
    const Json::Value notice = rpc.WaitMethod("DisconnectNotification", 2000);
    ASSERT_FALSE(notice.isNull());
    // As a notification it carries neither params nor an id, so no reply is expected for it.
    EXPECT_FALSE(notice.isMember("params")) << notice.toStyledString();
    EXPECT_FALSE(notice.isMember("id"));
}

// The mute state follows only the requests the client carried.
TEST(NativeMuteState, ChangesOnlyWhenTheRequestSucceeded)
{
    MuteClient client;
    RecvScreenStream stream;
    stream.SetClientBasePtr(&client);

    // The first mute request fails with -6529001, and that code is passed through. The stream
    // therefore stays unmuted, and the following unmute is answered 0 without reaching the client,
    // leaving a single recorded call.
    client.result = -6529001;
    EXPECT_EQ(stream.RequestMute(true), -6529001);
    // Still unmuted: asking for sound again needs no request.
    EXPECT_EQ(stream.RequestMute(false), 0);
    EXPECT_EQ(client.calls, (std::vector<bool>{true}));

    client.result = 0;
    // This request succeeds and the stream becomes muted, so the repeated mute on the next line
    // makes no second call.
    EXPECT_EQ(stream.RequestMute(true), 0);
    EXPECT_EQ(stream.RequestMute(true), 0);
    EXPECT_EQ(client.calls, (std::vector<bool>{true, true}));
    // Detaches the stub so the stream keeps no pointer to it once the test ends.
    stream.SetClientBasePtr(nullptr);
}
