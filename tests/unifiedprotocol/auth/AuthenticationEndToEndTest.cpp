// The client side of the control connection (TLS channel, framing, engine,
// authentication module and boxes, joined by a small handler that plays the
// client layer) against a receiver written here with OpenSSL and jsoncpp
// directly, computing the PIN method's values on its own.

#include "../../common/RecordingLogSink.h"
#include "fixtures/CapturingPlatform.h"
#include "fixtures/TestPki.h"
#include "fixtures/TlsTestServer.h"
#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/NullAuthenticationBox.h"
#include "unifiedprotocol/auth/PinAuthenticationBox.h"
#include "unifiedprotocol/core/DefaultPacketChannel.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/State.h"
#include "unifiedprotocol/crypto/KSSynchronousCryptoProvider.h"
#include "unifiedprotocol/transport/CertificateProvider.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"
#include "support/SecretLeak.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace unifiedprotocol;

namespace
{

// The buffer holds 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes,
// e.g. 32 bytes need 44 + 1; the returned string stops before the NUL.
std::string b64(const std::string& raw)
{
    std::vector<unsigned char> out(4 * ((raw.size() + 2) / 3) + 1);
    const int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off per trailing '=': a
// 4-character group ending in one '=' yields 3 and then 2. Invalid text gives an empty string.
std::string unb64(const std::string& text)
{
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::string();
    if (!text.empty() && text.back() == '=')
        --n;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        --n;
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// Returns the raw 32-byte digest, not hex; run() chains it twice to get the PIN key and the
// session key.
std::string sha256(const std::string& bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// HMAC-SHA256 of data under key, base64-encoded so it compares directly with the MAC strings in
// the JSON messages.
std::string hmac(const std::string& key, const std::string& data)
{
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &length);
    return b64(std::string(reinterpret_cast<char*>(mac), length));
}

// One-line JSON with a trailing newline; the tests' expected strings end in "\n" to match.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

// The receiver's side of one control connection.
struct FakeReceiver
{
    // NULL_BOX answers negotiation with the null box, PIN_BOX runs the PIN challenge exchange,
    // SCRIPTED sends scriptedNegotiation unchanged.
    enum Mode { NULL_BOX, PIN_BOX, SCRIPTED };
    Mode mode = PIN_BOX;
    std::string pin = "1234";
    bool strict = true; // refuse a wrong client MAC at once
    Json::Value scriptedNegotiation; // SCRIPTED: the negotiation result to send

    // Method names of received requests in arrival order; the tests check their order and the last
    // one.
    std::vector<std::string> methods;
    Json::Value negotiationParams;
    Json::Value verifyParams;
    bool clientAuthVerifyOk = false;
    bool sawEof = false;

    // Each received frame with its header, in order; the first two form the transcript the
    // client's verify MAC must cover.
    std::vector<std::string> framesIn;
    // Every frame this receiver has sent so far; the server's verify MAC is computed over it
    // before the verify reply is added.
    std::string outRecord;
    std::string serverChallenge;
    std::string clientChallenge;

    // The header is 16 bytes with the JSON length big-endian at bytes 2 to 5 and the binary length
    // at 6 to 9, e.g. 00 00 01 00 at bytes 2 to 5 means 256 JSON bytes. Bodies over 1 MiB are
    // refused like a closed connection, and only the JSON part is handed back.
    bool readFrame(SSL* ssl, int fd, std::string& json)
    {
        char header[16];
        if (!TlsTestServer::readExactly(ssl, fd, header, 16))
            return false;
        const auto be32 = [&](int at) {
            return (static_cast<uint32_t>(static_cast<unsigned char>(header[at])) << 24) |
                (static_cast<uint32_t>(static_cast<unsigned char>(header[at + 1])) << 16) |
                (static_cast<uint32_t>(static_cast<unsigned char>(header[at + 2])) << 8) |
                static_cast<uint32_t>(static_cast<unsigned char>(header[at + 3]));
        };
        const uint32_t jsonLength = be32(2);
        const uint32_t binaryLength = be32(6);
        if (jsonLength + binaryLength > 1 << 20)
            return false;
        std::string body(jsonLength + binaryLength, '\0');
        if (!body.empty() && !TlsTestServer::readExactly(ssl, fd, &body[0], static_cast<int>(body.size())))
            return false;
        framesIn.push_back(std::string(header, 16) + body);
        json = body.substr(0, jsonLength);
        return true;
    }

    // Writes a header with byte 1 set to 1, the JSON length big-endian in bytes 2 to 5 and a zero
    // binary length; a 40-byte JSON text gives 00 00 00 28. The frame joins outRecord before it is
    // sent.
    void writeFrame(SSL* ssl, int fd, const Json::Value& message)
    {
        const std::string json = compact(message);
        std::string frame(16, '\0');
        frame[1] = 1;
        frame[2] = static_cast<char>((json.size() >> 24) & 0xFF);
        frame[3] = static_cast<char>((json.size() >> 16) & 0xFF);
        frame[4] = static_cast<char>((json.size() >> 8) & 0xFF);
        frame[5] = static_cast<char>(json.size() & 0xFF);
        frame += json;
        outRecord += frame;
        TlsTestServer::writeAll(ssl, fd, frame.data(), static_cast<int>(frame.size()));
    }

    // Echoes the request's id so the client can match the reply to its request.
    void reply(SSL* ssl, int fd, const Json::Value& request, const Json::Value& result)
    {
        Json::Value message(Json::objectValue);
        message["jsonrpc"] = "2.0";
        message["id"] = request["id"];
        message["result"] = result;
        writeFrame(ssl, fd, message);
    }

    // Unsolicited notification with code 5003, which the client reports as failedCode.
    void notifyFailure(SSL* ssl, int fd)
    {
        Json::Value message(Json::objectValue);
        message["jsonrpc"] = "2.0";
        message["method"] = "authentication.authenticationFailedNotification";
        message["params"]["code"] = 5003;
        message["params"]["message"] = "Undefined authentication error";
        writeFrame(ssl, fd, message);
    }

    void run(SSL* ssl, int fd)
    {
        // Both sides derive these from the PIN alone: pinKey, the SHA-256 of the PIN, signs the
        // challenges, and sessionKey, the SHA-256 of pinKey, signs the transcripts.
        const std::string pinKey = sha256(pin);
        const std::string sessionKey = sha256(pinKey);
        std::string json;
        while (true) {
            // A failed read means the client closed the connection or sent an oversized frame;
            // sawEof lets tests check that the client hung up.
            if (!readFrame(ssl, fd, json)) {
                sawEof = true;
                return;
            }
            if (json.empty())
                continue;
            Json::Value request;
            std::istringstream in(json);
            Json::CharReaderBuilder builder;
            std::string errors;
            if (!Json::parseFromStream(builder, in, &request, &errors) || !request.isObject())
                continue;
            const std::string method = request.get("method", "").asString();
            if (method.empty())
                continue; // a reply to the base module's requests
            methods.push_back(method);
            const Json::Value params = request.get("params", Json::Value());
            Json::Value result(Json::objectValue);
            // Only the three authentication methods and protocol.connect get replies; any other
            // request is recorded and left unanswered.
            if (method == "authentication.authenticationNegotiation") {
                negotiationParams = params;
                if (mode == SCRIPTED) {
                    result = scriptedNegotiation;
                } else if (mode == NULL_BOX) {
                    result["boxType"] = "null";
                } else {
                    // A fresh 32-byte challenge per negotiation, kept for checking the perform
                    // step's MAC.
                    serverChallenge.assign(32, '\0');
                    RAND_bytes(reinterpret_cast<unsigned char*>(&serverChallenge[0]), 32);
                    result["boxType"] = "pa";
                    result["serverChallenge"] = b64(serverChallenge);
                    result["pinType"] = "numeric";
                    result["pinLength"] = 4;
                }
                reply(ssl, fd, request, result);
            } else if (method == "authentication.authenticationPerform") {
                clientChallenge = unb64(params.get("clientChallenge", "").asString());
                // The client's MAC covers the server challenge then the client challenge; the
                // reply below reverses the order, so the two MACs differ for the same challenges.
                const bool macOk =
                    params.get("messageAuth", "").asString() == hmac(pinKey, serverChallenge + clientChallenge);
                // A strict receiver sends the failure notification instead of a reply; a lenient
                // one answers anyway, so the client's own check of the reply's MAC is exercised.
                if (strict && !macOk) {
                    notifyFailure(ssl, fd);
                    continue;
                }
                result["messageAuth"] = hmac(pinKey, clientChallenge + serverChallenge);
                reply(ssl, fd, request, result);
            } else if (method == "authentication.authenticationVerify") {
                verifyParams = params;
                result["type"] = "DONE";
                if (mode == PIN_BOX) {
                    // The transcript is the negotiation and perform requests as received, used
                    // only when this verify is at least the third frame; otherwise it is empty and
                    // the check fails.
                    const std::string transcript = framesIn.size() >= 3 ? framesIn[0] + framesIn[1] : std::string();
                    clientAuthVerifyOk = params.get("clientAuthVerify", "").asString() == hmac(sessionKey, transcript);
                    // outRecord holds the negotiation and perform replies at this point, since the
                    // verify reply is written after this line.
                    result["serverAuthVerify"] = hmac(sessionKey, outRecord);
                }
                reply(ssl, fd, request, result);
            } else if (method == "protocol.connect") {
                result["sessionID"] = "session-1";
                result["supportedProtocols"] = Json::Value(Json::arrayValue);
                result["supportedProtocols"].append("1.0");
                result["vendor"] = "Test";
                result["productRange"] = "Receiver";
                result["productName"] = "Fake";
                result["productVersion"] = "1.0";
                result["os"] = "Linux";
                result["guid"] = "guid-1";
                result["time"] = "0 millisconds";
                result["userName"] = "receiver";
                reply(ssl, fd, request, result);
            }
        }
    }
};

// Plays the client layer: listens to the engine, the authentication module
// and the box, and drives the exchange.
class ClientAuthHandler : public Protocol::ProtocolEventListener,
                          public AuthenticationModule::AuthenticationModuleEventListener,
                          public AuthenticationBoxEventListener
{
public:
    // Keeps protocol and channel as plain pointers; both must outlive the handler, which run()
    // ensures by declaring the handler after them.
    ClientAuthHandler(Protocol* protocol, NetworkedChannel* channel, std::string pin)
        : m_protocol(protocol), m_channel(channel), m_pin(std::move(pin))
    {
    }
    ~ClientAuthHandler() override
    {
        // Detaches from the module so it cannot call back into a destroyed handler.
        if (AuthenticationModule* module = m_protocol->getAuthenticationModule())
            module->setEventListener(nullptr);
    }

    // Flags set from callbacks, read by run()'s polling predicate and afterwards copied into the
    // fixture.
    bool connected = false;
    bool closed = false;
    bool failed = false;
    unsigned failedCode = 0;
    AuthenticationType boxType = AUTH_TYPE_INVALID;

    // ProtocolEventListener
    void channelOpenedEvent() override
    {
        AuthenticationModule* module = m_protocol->getAuthenticationModule();
        module->setEventListener(this);
        // Offers the null and PIN boxes; the receiver sees them as ["null","pa"].
        module->authenticationNegotiate({AUTH_TYPE_NULL, AUTH_TYPE_PA}, nullptr);
    }
    void channelClosedEvent() override { closed = true; }
    void connectRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>) override { }
    void resumeSessionRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*) override { }
    void resumeSessionStartedEvent(PacketChannel*) override { }
    void resumeSessionClosedEvent() override { closed = true; }
    void connectedEvent(const ConnectReplyParams&, void*) override { connected = true; }
    void baseModuleAddedEvent(BaseModule*) override { }
    void disconnectedEvent() override { }
    void detachMediaChannelRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*) override { }
    void detachedMediaChannelEvent(const ConnectParams&, PacketChannel*) override { }

    // AuthenticationModuleEventListener
    void authenticationNegotiateReplyEvent(const AuthNegotiateReplyParam& reply, void*) override
    {
        // The box follows the receiver's choice: PA gets a PIN box over a crypto provider built on
        // the channel, and every other type, invalid included, gets a null box.
        boxType = reply.type;
        if (reply.type == AUTH_TYPE_PA) {
            m_provider.reset(new KSSynchronousCryptoProvider(m_channel, "", "", "", ""));
            m_box.reset(new PinAuthenticationBox(m_provider.get()));
        } else {
            m_box.reset(new NullAuthenticationBox);
        }
        m_box->addListener(this);
        // The box answers through verifyServerChallengeSlot; from there each step hands its result
        // to the next box method, through perform and verify, until verifyServerDoneSlot.
        m_box->verifyServerChallenge(reply.serverChallenge, reply.messageAuth);
    }
    void authenticationPerformReplyEvent(const AuthPerformReplyParam& reply, void*) override
    {
        m_box->verifyServerResponse(reply.messageAuth, reply.serverCertificate, reply.serverSignature);
    }
    void authenticationVerifyReplyEvent(const AuthVerifyReplyParam& reply, void*) override
    {
        m_box->verifyServerDone(reply.serverAuthVerify);
    }
    void authenticationNegotiateRequestEvent(std::shared_ptr<AuthenticationModule::IncomingNegotiateRequest>) override
    {
    }
    void authenticationPerformRequestEvent(std::shared_ptr<AuthenticationModule::IncomingPerformRequest>) override { }
    void authenticationVerifyRequestEvent(std::shared_ptr<AuthenticationModule::IncomingVerifyRequest>) override { }
    // Raised by the receiver's failure notification; the code is 5003 in the strict wrong-PIN
    // case.
    void authenticationFailedEvent(const ReplyMessage& reply) override
    {
        failed = true;
        failedCode = reply.code;
        endRecording();
    }
    void moduleRemovedEvent() override { }

    // AuthenticationBoxEventListener
    void sendAuthenticationVerRequest(std::string clientAuthVerify) override
    {
        // An empty value means the box could not compute its verify MAC, so the exchange is
        // abandoned.
        if (clientAuthVerify.empty())
            return fail();
        AuthVerifyRequestParam params;
        params.clientAuthVerify = clientAuthVerify;
        m_protocol->getAuthenticationModule()->authenticationVerify(params, nullptr);
    }
    void sendAuthenticationPerRequest(std::map<std::string, std::string> fields) override
    {
        // Empty fields likewise mean the box produced no challenge, so the exchange is abandoned.
        if (fields.empty())
            return fail();
        AuthPerformRequestParam params;
        params.clientChallenge = fields["clientChallenge"];
        params.messageAuth = fields["messageAuth"];
        m_protocol->getAuthenticationModule()->authenticationPerform(params, nullptr);
    }
    void sendAuthenticationAuthRequest(std::string) override { }
    void sendAuthenticationNegReply(std::map<std::string, std::string>) override { }
    void sendAuthenticationPerformReply(std::map<std::string, std::string>) override { }
    void sendAuthenticationVerReply(std::string) override { }
    void verifyServerChallengeSlot(bool ok) override
    {
        if (!ok)
            return fail();
        // Only the PIN box has a perform step; the null box goes straight to the verify request.
        if (boxType == AUTH_TYPE_PA)
            m_box->generateClientChallenge();
        else
            m_box->generateClientDone();
    }
    void verifyServerResponseSlot(bool ok) override
    {
        if (!ok)
            return fail();
        m_box->generateClientDone();
    }
    void verifyServerDoneSlot(bool ok) override
    {
        if (!ok)
            return fail();
        // Recording stops before connecting, so protocol.connect traffic stays out of the recorded
        // data.
        endRecording();
        m_protocol->connect(false, nullptr);
    }
    void verifyClientChallengeSlot(bool) override { }
    void verifyClientDoneSlot(bool) override { }
    std::string getPin() override { return m_pin; }
    std::string getQRNonce() override { return std::string(); }

private:
    // Stops and clears both directions of recorded traffic, on success as on failure.
    void endRecording()
    {
        m_channel->stopRecordingIncomingData();
        m_channel->stopRecordingOutgoingData();
        m_channel->clearRecordedIncomingData();
        m_channel->clearRecordedOutgoingData();
    }
    void fail()
    {
        // failed is set whether or not the module still exists, so run()'s loop ends either way.
        failed = true;
        endRecording();
        // Sent through the current state, which then closes the channel.
        if (AuthenticationModule* module = m_protocol->getAuthenticationModule())
            module->authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
    }

    Protocol* m_protocol;
    NetworkedChannel* m_channel;
    std::string m_pin;
    // m_provider is declared before m_box, so the box, which is given the provider's raw pointer,
    // is destroyed first.
    std::unique_ptr<CryptoProvider> m_provider;
    std::unique_ptr<AbstractAuthenticationBox> m_box;
};

struct AuthenticationEndToEndTest : testing::Test
{
    // A fresh CA and receiver certificate per test; the client trusts this CA until TearDown
    // clears the setting.
    void SetUp() override
    {
        ca = pki.createCa("Test Receiver CA");
        receiverId = pki.createLeaf(ca, "receiver");
        CertificateProvider::setTrustedCaFile(ca.certPath);
    }
    void TearDown() override { CertificateProvider::setTrustedCaFile(""); }

    // Runs one connection; returns what it wrote to standard output and to
    // the application log.
    std::string run(const char* address, FakeReceiver& receiver, const std::string& pin,
                    const std::function<bool(ClientAuthHandler&)>& done)
    {
        // The server runs receiver.run for the connection; receiver is captured by reference so
        // the test reads what it recorded afterwards.
        TlsTestServer server({address, receiverId.certPath, receiverId.keyPath},
                             [&receiver](SSL* ssl, int fd) { receiver.run(ssl, fd); });
        LogCapture log;
        // Standard output is captured so the tests can check that the PIN was never printed.
        testing::internal::CaptureStdout();
        {
            auto* channel = new NetworkedChannel(&platform, 0, true);
            channel->setTargetHost(address, server.port());
            channel->setConnectionTimeout(5);
            // Recording starts before protocol.start so the recorded data covers the exchange from
            // its first frame.
            channel->startRecordingIncomingData();
            channel->startRecordingOutgoingData();
            std::unique_ptr<DefaultPacketChannel> packetChannel(new DefaultPacketChannel(&platform, channel));
            Protocol protocol(&platform, true);
            ProductConfig config;
            config.vendor = "Veylis";
            config.productName = "sender";
            config.supportedProtocols = {Version(1, 0), Version(1, 1)};
            protocol.configure(config);
            // Declared after protocol so it is destroyed before it, while its destructor can still
            // reach the authentication module.
            ClientAuthHandler handler(&protocol, channel, pin);
            protocol.setEventListener(&handler);
            protocol.start(packetChannel.get());

            // All events are driven from this thread: timers and reads are polled every 2 ms until
            // done holds or 10 seconds pass.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done(handler) && std::chrono::steady_clock::now() < until) {
                platform.checkTimerElapsed();
                channel->readIfAvailable();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Results are copied out before the handler and protocol go out of scope.
            connected = handler.connected;
            failed = handler.failed;
            closed = handler.closed;
            failedCode = handler.failedCode;
            finalState = protocol.getState() ? protocol.getState()->getDescription() : "";
            // Closing the channel ends the receiver's read loop, which sets sawEof.
            channel->disconnect();
            protocol.setEventListener(nullptr);
        }
        // Stdout is read after the scope ends, so anything printed during teardown is included.
        return testing::internal::GetCapturedStdout() + log.text();
    }

    TestPki pki;
    TestPki::Identity ca;
    TestPki::Identity receiverId;
    CapturingPlatform platform;
    bool connected = false;
    bool failed = false;
    bool closed = false;
    unsigned failedCode = 0;
    std::string finalState;
};

} // namespace

TEST_F(AuthenticationEndToEndTest, NullAuthenticationReachesConnected)
{
    FakeReceiver receiver;
    receiver.mode = FakeReceiver::NULL_BOX;
    // The null box needs no PIN.
    run("127.0.3.150", receiver, "", [](ClientAuthHandler& h) { return h.connected; });
    EXPECT_TRUE(connected);
    EXPECT_FALSE(failed);
    EXPECT_EQ("CONNECTED", finalState);
    ASSERT_GE(receiver.methods.size(), 3u);
    // The null path has no perform step: negotiation is followed directly by verify and connect.
    EXPECT_EQ((std::vector<std::string>{"authentication.authenticationNegotiation",
                                        "authentication.authenticationVerify", "protocol.connect"}),
              std::vector<std::string>(receiver.methods.begin(), receiver.methods.begin() + 3));
    EXPECT_EQ("[\"null\",\"pa\"]\n", compact(receiver.negotiationParams["boxTypes"]));
    // With the null box the verify request carries no clientAuthVerify.
    EXPECT_EQ("{\"type\":\"DONE\"}\n", compact(receiver.verifyParams));
}

TEST_F(AuthenticationEndToEndTest, PinPassesChallengeAndTranscriptMacs)
{
    FakeReceiver receiver;
    const std::string out = run("127.0.3.151", receiver, "1234", [](ClientAuthHandler& h) { return h.connected; });
    EXPECT_TRUE(connected);
    EXPECT_FALSE(failed);
    EXPECT_EQ("CONNECTED", finalState);
    EXPECT_TRUE(receiver.clientAuthVerifyOk);
    ASSERT_GE(receiver.methods.size(), 4u);
    // With a PIN box, perform comes between negotiation and verify.
    EXPECT_EQ("authentication.authenticationPerform", receiver.methods[1]);
    EXPECT_EQ("protocol.connect", receiver.methods[3]);
    // Neither the platform log nor stdout and the application log may contain the PIN.
    EXPECT_FALSE(containsSecret(platform.allLogs(), "1234"));
    EXPECT_FALSE(containsSecret(out, "1234"));
}

TEST_F(AuthenticationEndToEndTest, WrongPinEndsInFailureAndClosedChannel)
{
    // The receiver refuses the client's MAC itself.
    FakeReceiver strict;
    // The client's PIN differs from the receiver's "1234", so the MACs cannot match.
    const std::string out = run("127.0.3.152", strict, "4321", [](ClientAuthHandler& h) { return h.failed; });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(connected);
    EXPECT_EQ(5003u, failedCode);
    // Both failure paths end the protocol in COMPLETED with the channel closed.
    EXPECT_EQ("COMPLETED", finalState);
    EXPECT_TRUE(strict.sawEof);
    EXPECT_FALSE(containsSecret(platform.allLogs(), "4321"));
    EXPECT_FALSE(containsSecret(out, "4321"));

    // The receiver answers anyway: the client's check of its MAC fails.
    FakeReceiver lenient;
    lenient.strict = false;
    run("127.0.3.153", lenient, "4321", [](ClientAuthHandler& h) { return h.failed; });
    EXPECT_TRUE(failed);
    EXPECT_EQ("COMPLETED", finalState);
    EXPECT_TRUE(lenient.sawEof);
    ASSERT_FALSE(lenient.methods.empty());
    // Here the failure notification is sent by the client, so it is the receiver's last recorded
    // method.
    EXPECT_EQ("authentication.authenticationFailedNotification", lenient.methods.back());
    EXPECT_FALSE(containsSecret(platform.allLogs(), "4321"));
}

TEST_F(AuthenticationEndToEndTest, MalformedNegotiationRepliesEndInTheFailurePath)
{
    // clientReports: the client detects the fault and sends the failure
    // notification; otherwise the receiver refuses the perform step itself.
    struct Case
    {
        const char* reply;
        bool clientReports;
    };
    // Each reply is sent unchanged as the negotiation result; only the last one is accepted by the
    // client and reaches the perform step.
    const Case cases[] = {
        {R"({"boxType":"pa","serverChallenge":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==","pinType":"numeric","pinLength":4})",
         true},
        {R"({"boxType":"pa","serverChallenge":"not base64 at all!!","pinType":"numeric","pinLength":4})", true},
        {R"({"boxType":"pa","serverChallenge":"","pinLength":4})", true},
        {R"({"boxType":"xyz"})", true},
        {R"({"boxType":7})", true},
        {R"("just a string")", true},
        {R"({"boxType":"pa","serverChallenge":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","pinType":42,"pinLength":-3})",
         false},
    };
    int address = 160;
    for (const Case& c : cases) {
        FakeReceiver receiver;
        receiver.mode = FakeReceiver::SCRIPTED;
        Json::CharReaderBuilder builder;
        std::istringstream in(c.reply);
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &receiver.scriptedNegotiation, &errors));
        const std::string host = "127.0.3." + std::to_string(address++);
        // A case ends when the handler either reports failure or sees the channel close.
        run(host.c_str(), receiver, "1234", [](ClientAuthHandler& h) { return h.failed || h.closed; });
        EXPECT_FALSE(connected) << c.reply;
        // Either the module reported the failure, or a state refused the
        // step and closed the channel.
        EXPECT_TRUE(failed || closed) << c.reply;
        EXPECT_EQ("COMPLETED", finalState) << c.reply;
        EXPECT_TRUE(receiver.sawEof) << c.reply;
        ASSERT_FALSE(receiver.methods.empty()) << c.reply;
        EXPECT_EQ(c.clientReports ? "authentication.authenticationFailedNotification"
                                  : "authentication.authenticationPerform",
                  receiver.methods.back())
            << c.reply;
    }
}
