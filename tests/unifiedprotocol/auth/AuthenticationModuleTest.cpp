/*
 * Drives the authentication module of a client or server protocol engine over an in-memory packet
 * channel and checks the JSON-RPC messages it writes, the state names it reaches and the events it
 * reports. Each fixture test calls start to build a fresh engine. It then either calls module
 * methods directly or injects peer text through the channel, and reads the results back from the
 * recording listener and the channel's sent list. The channel and listener are fixture members
 * that outlive each engine, so loops clear them between rounds and disconnect counts add up across
 * engines.
 */
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "fixtures/CapturingPlatform.h"
#include "fixtures/FakePacketChannel.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/State.h"

#include <gtest/gtest.h>
#include <json/json.h>

using namespace unifiedprotocol;

namespace
{

// Parses with JsonCpp and drops the error text, so callers get no signal on bad input. Tests
// compare whole parsed values, which makes key order and spacing irrelevant.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// Keeps a copy of every authentication event in call order so tests can count and inspect them
// afterwards. Incoming requests are held as shared pointers so a test can answer them later
// through sendAuthReply. The protocol-level events are accepted and ignored.
class RecordingAuthListener : public AuthenticationModule::AuthenticationModuleEventListener,
                              public Protocol::ProtocolEventListener
{
public:
    std::vector<AuthNegotiateReplyParam> negotiateReplies;
    std::vector<AuthPerformReplyParam> performReplies;
    std::vector<AuthVerifyReplyParam> verifyReplies;
    std::vector<ReplyMessage> failures;
    std::vector<std::shared_ptr<AuthenticationModule::IncomingNegotiateRequest>> negotiateRequests;
    std::vector<std::shared_ptr<AuthenticationModule::IncomingPerformRequest>> performRequests;
    std::vector<std::shared_ptr<AuthenticationModule::IncomingVerifyRequest>> verifyRequests;
    // Counts moduleRemovedEvent calls.
    int removed = 0;

    void authenticationNegotiateReplyEvent(const AuthNegotiateReplyParam& r, void*) override
    {
        negotiateReplies.push_back(r);
    }
    void authenticationPerformReplyEvent(const AuthPerformReplyParam& r, void*) override
    {
        performReplies.push_back(r);
    }
    void authenticationVerifyReplyEvent(const AuthVerifyReplyParam& r, void*) override { verifyReplies.push_back(r); }
    void authenticationNegotiateRequestEvent(std::shared_ptr<AuthenticationModule::IncomingNegotiateRequest> r) override
    {
        negotiateRequests.push_back(r);
    }
    void authenticationPerformRequestEvent(std::shared_ptr<AuthenticationModule::IncomingPerformRequest> r) override
    {
        performRequests.push_back(r);
    }
    void authenticationVerifyRequestEvent(std::shared_ptr<AuthenticationModule::IncomingVerifyRequest> r) override
    {
        verifyRequests.push_back(r);
    }
    void authenticationFailedEvent(const ReplyMessage& r) override { failures.push_back(r); }
    void moduleRemovedEvent() override { ++removed; }

    void channelOpenedEvent() override { }
    void channelClosedEvent() override { }
    void connectRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>) override { }
    void resumeSessionRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*) override { }
    void resumeSessionStartedEvent(PacketChannel*) override { }
    void resumeSessionClosedEvent() override { }
    void connectedEvent(const ConnectReplyParams&, void*) override { }
    void baseModuleAddedEvent(BaseModule*) override { }
    void disconnectedEvent() override { }
    void detachMediaChannelRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*) override { }
    void detachedMediaChannelEvent(const ConnectParams&, PacketChannel*) override { }
};

// A client or server engine on an in-memory channel whose module reports to
// a recording listener.
struct AuthFixture : testing::Test
{
    // Builds a new engine on the shared channel that offers only protocol version 1.0, and wires
    // the same listener to both the engine and its authentication module. Any engine still held in
    // protocol is destroyed by the reset.
    void start(bool client)
    {
        protocol.reset(new Protocol(&platform, client));
        ProductConfig config;
        config.supportedProtocols = {Version(1, 0)};
        protocol->configure(config);
        protocol->setEventListener(&listener);
        protocol->start(&channel);
        module()->setEventListener(&listener);
    }
    // Detaches the listener from the module, when one still exists, before the engine is
    // destroyed.
    void TearDown() override
    {
        if (module())
            module()->setEventListener(nullptr);
        protocol.reset();
    }
    // Null when no engine exists, which lets TearDown run after a test has already reset protocol.
    AuthenticationModule* module() { return protocol ? protocol->getAuthenticationModule() : nullptr; }
    std::string state() { return protocol->getState()->getDescription(); }
    // Parses the i-th text written to the channel; at() throws when fewer were written.
    Json::Value sent(size_t i) { return parse(channel.sent.at(i)); }
    Json::Value lastSent() { return parse(channel.sent.back()); }
    // Injects a JSON-RPC success response carrying raw result text, so a test can feed results of
    // any JSON type. For example, reply(3, "[1,2]") delivers
    // {"jsonrpc":"2.0","id":3,"result":[1,2]}.
    void reply(int id, const std::string& result)
    {
        channel.inject(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}");
    }
    // Offers null and pa, then answers the request just sent. The id is read from sent(0), so the
    // channel's sent list must be empty before the call.
    void negotiate(const std::string& result)
    {
        module()->authenticationNegotiate({AUTH_TYPE_NULL, AUTH_TYPE_PA}, nullptr);
        reply(sent(0)["id"].asInt(), result);
    }
    // True when the newest outgoing message is the failure notification: with code 5003 in params
    // when withCode is set, and with no params at all otherwise.
    bool failureSent(bool withCode)
    {
        const Json::Value last = lastSent();
        return last["method"] == "authentication.authenticationFailedNotification" &&
            (withCode ? last["params"]["code"] == 5003 : last["params"].isNull());
    }

    CapturingPlatform platform;
    FakePacketChannel channel{&platform};
    RecordingAuthListener listener;
    std::unique_ptr<Protocol> protocol;
};

} // namespace

// Text lookups fall back on a default for text they do not match: "NULL" and "xyz" both map to the
// null type, and "Alphanumeric" maps to numeric, so the pin lookup is case-sensitive. Values out
// of range turn into empty text.
TEST(AuthenticationModuleTables, TextsAndValues)
{
    EXPECT_EQ(AUTH_TYPE_PA, AuthenticationModule::stringToAuthenticationType("pa"));
    EXPECT_EQ(AUTH_TYPE_DCAP, AuthenticationModule::stringToAuthenticationType("dcap"));
    EXPECT_EQ(AUTH_TYPE_NULL, AuthenticationModule::stringToAuthenticationType("NULL"));
    EXPECT_EQ(AUTH_TYPE_NULL, AuthenticationModule::stringToAuthenticationType("xyz"));
    EXPECT_EQ("dca", AuthenticationModule::authenticationTypeToString(AUTH_TYPE_DCA));
    EXPECT_EQ("", AuthenticationModule::authenticationTypeToString(static_cast<AuthenticationType>(9)));
    EXPECT_EQ(PINCODE_NONE, AuthenticationModule::stringToPinCodeType("none"));
    EXPECT_EQ(PINCODE_NUMERIC, AuthenticationModule::stringToPinCodeType("Alphanumeric"));
    EXPECT_EQ("alphanumeric", AuthenticationModule::PinCodeTypeToString(PINCODE_ALPHANUMERIC));
    EXPECT_EQ("", AuthenticationModule::PinCodeTypeToString(static_cast<PincodeType>(3)));
}

// An empty list and a list of five are refused before anything is written. Four types are sent in
// the order given, as lower-case texts, and the engine moves to the negotiating state.
TEST_F(AuthFixture, NegotiationSendsOneToFourTypesInOrder)
{
    start(true);
    EXPECT_THROW(module()->authenticationNegotiate({}, nullptr), InvalidParameterError);
    EXPECT_THROW(module()->authenticationNegotiate(std::vector<AuthenticationType>(5, AUTH_TYPE_PA), nullptr),
                 InvalidParameterError);
    EXPECT_TRUE(channel.sent.empty());
    module()->authenticationNegotiate({AUTH_TYPE_PA, AUTH_TYPE_DCA, AUTH_TYPE_DCAP, AUTH_TYPE_NULL}, nullptr);
    ASSERT_EQ(1u, channel.sent.size());
    EXPECT_EQ("authentication.authenticationNegotiation", sent(0)["method"].asString());
    EXPECT_EQ(parse(R"(["pa","dca","dcap","null"])"), sent(0)["params"]["boxTypes"]);
    EXPECT_EQ("AUTHENTICATION_NEGOTIATING", state());
}

// A server-role module refuses all three client requests. A client-role module with no listener
// refuses to negotiate and writes nothing.
TEST_F(AuthFixture, RequestsNeedClientRoleAndListener)
{
    start(false);
    EXPECT_THROW(module()->authenticationNegotiate({AUTH_TYPE_PA}, nullptr), InvalidOperationError);
    EXPECT_THROW(module()->authenticationPerform(AuthPerformRequestParam(), nullptr), InvalidOperationError);
    EXPECT_THROW(module()->authenticationVerify(AuthVerifyRequestParam(), nullptr), InvalidOperationError);
    // The server engine is torn down so the client engine starts on the same channel.
    protocol.reset();
    start(true);
    module()->setEventListener(nullptr);
    EXPECT_THROW(module()->authenticationNegotiate({AUTH_TYPE_PA}, nullptr), ListenerNotConfiguredError);
    EXPECT_TRUE(channel.sent.empty());
}

// Pin fields are read leniently while the negotiation itself still succeeds. A length of 300 comes
// back as 44 (300 - 256), and a negative or string length gives 0. Unknown pin text gives numeric,
// and a non-string pin type gives none.
TEST_F(AuthFixture, PinNegotiationReplyFields)
{
    struct Case
    {
        const char* result;
        PincodeType pinType;
        unsigned pinLength;
    };
    const Case cases[] = {
        {R"({"boxType":"pa","serverChallenge":"c","pinType":"none","pinLength":300})", PINCODE_NONE, 44},
        {R"({"boxType":"pa","serverChallenge":"c","pinType":"letters","pinLength":-1})", PINCODE_NUMERIC, 0},
        {R"({"boxType":"pa","serverChallenge":"c","pinType":"alphanumeric","pinLength":"4"})", PINCODE_ALPHANUMERIC, 0},
        {R"({"boxType":"pa","serverChallenge":"c","pinType":5,"pinLength":6})", PINCODE_NONE, 6},
    };
    // Each round clears the channel before start so that negotiate finds its own request at
    // sent(0).
    for (const Case& c : cases) {
        channel.sent.clear();
        listener.negotiateReplies.clear();
        start(true);
        negotiate(c.result);
        ASSERT_EQ(1u, listener.negotiateReplies.size()) << c.result;
        const AuthNegotiateReplyParam& r = listener.negotiateReplies[0];
        EXPECT_EQ(AUTH_TYPE_PA, r.type);
        EXPECT_EQ("c", r.serverChallenge);
        EXPECT_EQ(c.pinType, r.pinType) << c.result;
        EXPECT_EQ(c.pinLength, r.pinLength) << c.result;
        EXPECT_EQ("AUTHENTICATION_NEGOTIATED", state());
        protocol.reset();
    }
}

// Some results are turned into the undefined authentication error: those without a usable box
// type, a pa or dca box lacking a non-empty string challenge, or results that are not objects at
// all. In each case the listener hears the error, the peer gets the coded failure notification and
// the channel is disconnected once.
TEST_F(AuthFixture, UnusableNegotiationRepliesFail)
{
    for (const char* result : {R"({"boxType":"pa"})", R"({"boxType":"pa","serverChallenge":""})",
                               R"({"boxType":"dca","serverChallenge":null})", R"({"serverChallenge":"c"})",
                               R"({"boxType":4})", R"("pa")", R"([1,2])"}) {
        channel.sent.clear();
        listener.failures.clear();
        listener.negotiateReplies.clear();
        start(true);
        // Taken before the step because the channel's count carries over from earlier engines.
        const int disconnects = channel.disconnects;
        negotiate(result);
        EXPECT_TRUE(listener.negotiateReplies.empty()) << result;
        ASSERT_EQ(1u, listener.failures.size()) << result;
        EXPECT_EQ(ERROR_UNDEFINED_AUTHENTICATION_ERROR, listener.failures[0].code);
        EXPECT_EQ("Undefined authentication error", listener.failures[0].message);
        EXPECT_TRUE(failureSent(true)) << result;
        EXPECT_EQ(disconnects + 1, channel.disconnects) << result;
        protocol.reset();
    }
}

// A null box skips the perform step: the engine goes straight from the negotiation reply to the
// performed state. Its verify request carries only the type even though clientAuthVerify was set,
// and the server's serverAuthVerify is not passed on.
TEST_F(AuthFixture, NullPathAndStates)
{
    start(true);
    negotiate(R"({"boxType":"null"})");
    ASSERT_EQ(1u, listener.negotiateReplies.size());
    EXPECT_EQ(AUTH_TYPE_NULL, listener.negotiateReplies[0].type);
    EXPECT_EQ("AUTHENTICATION_PERFORMED", state());
    AuthVerifyRequestParam verify;
    verify.clientAuthVerify = "OK";
    module()->authenticationVerify(verify, nullptr);
    EXPECT_EQ(parse(R"({"type":"DONE"})"), lastSent()["params"]);
    EXPECT_EQ("AUTHENTICATION_VERIFYING", state());
    reply(lastSent()["id"].asInt(), R"({"type":"DONE","serverAuthVerify":"ignored"})");
    ASSERT_EQ(1u, listener.verifyReplies.size());
    EXPECT_EQ("", listener.verifyReplies[0].serverAuthVerify);
    EXPECT_EQ("AUTHENTICATION_VERIFIED", state());
}

// For the pa box, the perform request needs messageAuth and carries only clientChallenge and
// messageAuth, leaving clientSignature out. The reply's serverSignature is not read, and verify
// needs clientAuthVerify.
TEST_F(AuthFixture, PinPerformAndVerifyMessages)
{
    start(true);
    negotiate(R"({"boxType":"pa","serverChallenge":"c"})");
    AuthPerformRequestParam perform;
    perform.clientChallenge = "cc";
    EXPECT_THROW(module()->authenticationPerform(perform, nullptr), ParameterNotConfiguredError);
    perform.messageAuth = "mac";
    perform.clientSignature = "unused";
    module()->authenticationPerform(perform, nullptr);
    EXPECT_EQ(parse(R"({"clientChallenge":"cc","messageAuth":"mac"})"), lastSent()["params"]);
    EXPECT_EQ("AUTHENTICATION_PERFORMING", state());
    reply(lastSent()["id"].asInt(), R"({"messageAuth":"smac","serverSignature":"x"})");
    ASSERT_EQ(1u, listener.performReplies.size());
    EXPECT_EQ("smac", listener.performReplies[0].messageAuth);
    EXPECT_EQ("", listener.performReplies[0].serverSignature);
    EXPECT_THROW(module()->authenticationVerify(AuthVerifyRequestParam(), nullptr), ParameterNotConfiguredError);
    AuthVerifyRequestParam verify;
    verify.clientAuthVerify = "cav";
    module()->authenticationVerify(verify, nullptr);
    EXPECT_EQ(parse(R"({"type":"DONE","clientAuthVerify":"cav"})"), lastSent()["params"]);
    // "done" is not "DONE".
    reply(lastSent()["id"].asInt(), R"({"type":"done","serverAuthVerify":"sav"})");
    // A verify reply whose type is not exactly DONE is handled as a failure rather than a verify
    // reply.
    EXPECT_TRUE(listener.verifyReplies.empty());
    ASSERT_EQ(1u, listener.failures.size());
    EXPECT_TRUE(failureSent(true));
}

TEST_F(AuthFixture, ErrorRepliesAndUnexpectedMessagesCloseTheChannel)
{
    // An error reply to the negotiation never reaches the module.
    start(true);
    module()->authenticationNegotiate({AUTH_TYPE_PA}, nullptr);
    channel.inject(R"({"jsonrpc":"2.0","id":)" + sent(0)["id"].asString() +
                   R"(,"error":{"code":5002,"message":"No common authentication box type found"}})");
    // The error reply still produces the failure notification without params and one disconnect,
    // but no failure event.
    EXPECT_TRUE(listener.failures.empty());
    EXPECT_TRUE(failureSent(false));
    EXPECT_EQ(1, channel.disconnects);
    protocol.reset();

    // A request of another module during authentication: no error reply.
    channel.sent.clear();
    start(true);
    module()->authenticationNegotiate({AUTH_TYPE_PA}, nullptr);
    channel.inject(R"({"jsonrpc":"2.0","id":77,"method":"base.showMessage","params":{}})");
    // Only the negotiation and the failure notification were written.
    EXPECT_EQ(2u, channel.sent.size());
    EXPECT_TRUE(failureSent(false));
    // Disconnects keep counting across engines because the channel is a fixture member.
    EXPECT_EQ(2, channel.disconnects);
    protocol.reset();

    // Connecting before the verify step is refused the same way.
    channel.sent.clear();
    start(true);
    negotiate(R"({"boxType":"null"})");
    EXPECT_EQ("AUTHENTICATION_PERFORMED", state());
    // Connecting in the performed state, before any verify.
    protocol->connect(false, nullptr);
    EXPECT_EQ(2u, channel.sent.size());
    EXPECT_TRUE(failureSent(false));
    EXPECT_EQ(3, channel.disconnects);
}

// The listener gets the peer's code and message when both have the expected types. A string code,
// a numeric message or null params are reported as 5003 with the undefined message. Each
// notification disconnects the channel once.
TEST_F(AuthFixture, PeerFailureNotificationReachesTheListener)
{
    struct Case
    {
        const char* params;
        unsigned code;
        const char* message;
    };
    const Case cases[] = {
        {R"({"code":5001,"message":"User is locked"})", 5001, "User is locked"},
        {R"({"code":"5001","message":7})", 5003, "Undefined authentication error"},
        {"null", 5003, "Undefined authentication error"},
    };
    for (const Case& c : cases) {
        listener.failures.clear();
        start(true);
        negotiate(R"({"boxType":"null"})");
        AuthVerifyRequestParam verify;
        // A default verify parameter is accepted here because the null box sends only the type.
        module()->authenticationVerify(verify, nullptr);
        EXPECT_EQ("AUTHENTICATION_VERIFYING", state());
        const int disconnects = channel.disconnects;
        channel.inject(
            std::string(R"({"jsonrpc":"2.0","method":"authentication.authenticationFailedNotification","params":)") +
            c.params + "}");
        ASSERT_EQ(1u, listener.failures.size()) << c.params;
        EXPECT_EQ(c.code, listener.failures[0].code) << c.params;
        EXPECT_EQ(c.message, listener.failures[0].message) << c.params;
        EXPECT_EQ(disconnects + 1, channel.disconnects);
        protocol.reset();
    }
}

// A client-role module handed a negotiation request directly raises no request event and fails
// with the coded notification.
TEST_F(AuthFixture, ClientModuleRefusesRequests)
{
    start(true);
    module()->authenticationNegotiate({AUTH_TYPE_PA}, nullptr);
    JsonMessage request(
        R"({"jsonrpc":"2.0","id":5,"method":"authentication.authenticationNegotiation","params":{"boxTypes":["pa"]}})");
    module()->handleMessage(request);
    EXPECT_TRUE(listener.negotiateRequests.empty());
    ASSERT_EQ(1u, listener.failures.size());
    EXPECT_TRUE(failureSent(true));
}

// On the server side each request reaches the listener as a held object, and its reply is written
// only when sendAuthReply is called with it. A pa negotiation reply needs serverChallenge, and pin
// fields left at their defaults are written as numeric and 4.
TEST_F(AuthFixture, ServerRoleHoldsRequestsAndSendsReplies)
{
    start(false);
    channel.inject(
        R"({"jsonrpc":"2.0","id":1,"method":"authentication.authenticationNegotiation","params":{"boxTypes":["null","pa"]}})");
    ASSERT_EQ(1u, listener.negotiateRequests.size());
    EXPECT_EQ((std::vector<AuthenticationType>{AUTH_TYPE_NULL, AUTH_TYPE_PA}),
              listener.negotiateRequests[0]->getParams());
    AuthNegotiateReplyParam negotiation;
    negotiation.type = AUTH_TYPE_PA;
    EXPECT_THROW(module()->sendAuthReply(listener.negotiateRequests[0].get(), negotiation),
                 ParameterNotConfiguredError);
    negotiation.serverChallenge = "sc";
    module()->sendAuthReply(listener.negotiateRequests[0].get(), negotiation);
    EXPECT_EQ(
        parse(
            R"({"jsonrpc":"2.0","id":1,"result":{"boxType":"pa","serverChallenge":"sc","pinType":"numeric","pinLength":4}})"),
        lastSent());
    EXPECT_EQ("AUTHENTICATION_NEGOTIATED", state());

    channel.inject(
        R"({"jsonrpc":"2.0","id":2,"method":"authentication.authenticationPerform","params":{"clientChallenge":"cc","messageAuth":"m"}})");
    ASSERT_EQ(1u, listener.performRequests.size());
    EXPECT_EQ("cc", listener.performRequests[0]->getParams().clientChallenge);
    AuthPerformReplyParam perform;
    perform.messageAuth = "sm";
    module()->sendAuthReply(listener.performRequests[0].get(), perform);
    EXPECT_EQ(parse(R"({"messageAuth":"sm"})"), lastSent()["result"]);

    channel.inject(
        R"({"jsonrpc":"2.0","id":3,"method":"authentication.authenticationVerify","params":{"type":"DONE","clientAuthVerify":"cav"}})");
    ASSERT_EQ(1u, listener.verifyRequests.size());
    EXPECT_EQ("cav", listener.verifyRequests[0]->getParams().clientAuthVerify);
    AuthVerifyReplyParam verify;
    verify.serverAuthVerify = "sav";
    module()->sendAuthReply(listener.verifyRequests[0].get(), verify);
    EXPECT_EQ(parse(R"({"type":"DONE","serverAuthVerify":"sav"})"), lastSent()["result"]);
    EXPECT_EQ("AUTHENTICATION_VERIFIED", state());
}

// The negotiation request never reaches the listener when boxTypes is not an array, holds a
// non-string or is missing, or when params is not an object. Each of these raises one failure.
TEST_F(AuthFixture, MalformedServerRequestsFail)
{
    for (const char* params : {R"({"boxTypes":"pa"})", R"({"boxTypes":["pa",3]})", R"({})", R"([1])"}) {
        listener.failures.clear();
        channel.sent.clear();
        start(false);
        channel.inject(
            std::string(R"({"jsonrpc":"2.0","id":1,"method":"authentication.authenticationNegotiation","params":)") +
            params + "}");
        EXPECT_TRUE(listener.negotiateRequests.empty()) << params;
        EXPECT_EQ(1u, listener.failures.size()) << params;
        protocol.reset();
    }
}

// Destroying the engine reports moduleRemovedEvent exactly once; TearDown then finds no module.
TEST_F(AuthFixture, DestructorTellsTheListener)
{
    start(true);
    protocol.reset();
    EXPECT_EQ(1, listener.removed);
}

TEST_F(AuthFixture, NegotiationReplyLogShowsTheReceivedBoxType)
{
    // Unknown texts are read as the null box; the log keeps what came.
    for (const char* boxType : {"pa", "PA", "bogus"}) {
        channel.sent.clear();
        start(true);
        negotiate(std::string(R"({"boxType":")") + boxType + R"(","serverChallenge":"c"})");
        // The log line is the method name in brackets, a colon, and the box text exactly as
        // received, ended by a newline.
        EXPECT_NE(
            platform.allLogs().find(std::string("[AuthenticationModule::handleAuthNegotiateReply]: ") + boxType + "\n"),
            std::string::npos)
            << boxType;
        protocol.reset();
    }
}
