/*
 * Tests how a protocol engine keeps its modules. Extension modules are reached by their method
 * prefix and stay owned by the application. Optional modules that are replaced or deleted take
 * their pending requests with them. A media-channel connect hands the byte channel to the
 * application. A session can be resumed on a new channel, where a fresh server engine takes the
 * resume request and the original server engine then takes over that channel. Every test drives
 * both ends through EnginePair and pumps the in-memory channels between steps.
 */
#include "fixtures/EnginePair.h"

#include "unifiedprotocol/core/ExtensionModule.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// An extension module at version 1.1. It records each incoming message as "method/binary" and each
// response as "method:error" or "method:result".
class RecordingExtension : public ExtensionModule
{
public:
    RecordingExtension(Platform* platform, Protocol* protocol) : ExtensionModule(platform, protocol, Version(1, 1)) { }
    void handleResponse(std::string method, JsonMessage& reply, void*) override
    {
        responses.push_back(method + (reply.getMessageType() == JSONRPC_ERROR ? ":error" : ":result"));
    }
    // Forwards with no binary, so the entry ends in a bare "/".
    void handleMessage(JsonMessage& message) override { handleMessage(message, nullptr, 0); }
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override
    {
        // Copies `length` bytes rather than reading up to a terminator. With "bin" and a length of
        // 3, the array's trailing '\0' is left out.
        messages.push_back(message.getMethod() + "/" + std::string(binary ? binary : "", length));
    }
    std::vector<std::string> messages;
    std::vector<std::string> responses;
};

} // namespace

TEST(ProtocolRegistry, ExtensionModulesGetTheirPrefixWithBinaryAndStayTheApplications)
{
    EnginePair pair;
    pair.connect();
    // The modules live on the test's stack; the engines only refer to them.
    RecordingExtension clientSide(&pair.platform, &pair.client);
    RecordingExtension serverSide(&pair.platform, &pair.server);
    pair.client.setupExtensionModule("orvento", &clientSide, ROLE_CLIENT);
    pair.server.setupExtensionModule("orvento", &serverSide, ROLE_SERVER);

    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod("orvento.ping");
    char payload[] = "bin";
    // The three payload bytes travel with the request and arrive as the "/bin" suffix on the
    // server side.
    clientSide.sendRequestMessage(request, &clientSide, nullptr, payload, 3);
    pair.pump();
    ASSERT_EQ(serverSide.messages.size(), 1u);
    EXPECT_EQ(serverSide.messages[0], "orvento.ping/bin");

    // A module that is removed never sees the late reply, and stays alive.
    pair.client.removeExtensionModule("orvento", ROLE_CLIENT);
    // After removal the prefix looks up nothing, yet the module object itself is still alive.
    EXPECT_EQ(pair.client.getExtensionModule("orvento", ROLE_CLIENT), nullptr);
    EnginePair::reply(pair.server, JsonRpcID(3), "orvento.ping", Json::Value("ok"));
    pair.pump();
    // The late reply is not delivered to the removed module; it is only logged as an invalid id.
    EXPECT_TRUE(clientSide.responses.empty());
    EXPECT_TRUE(pair.platform.logged("[Protocol::packetReceived] Invalid ID Received"));
}

TEST(ProtocolRegistry, ReplacedAndDeletedModulesTakeTheirRequestsAlong)
{
    EnginePair pair;
    pair.connect();
    pair.client.createOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT);
    // The compositor module in the client role that the request below is attributed to.
    Module* first = pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT);
    ASSERT_NE(first, nullptr);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod("compositor.shareSource");
    const size_t before = pair.client.getPendingRequestCount();
    pair.client.sendRequestMessage(request, first, nullptr, nullptr, 0);
    // The request waits on `first`, which raises the engine's pending count by one.
    EXPECT_EQ(pair.client.getPendingRequestCount(), before + 1);
    // Creating the same module again replaces it, and the count drops back to `before` as the old
    // module's request leaves with it.
    pair.client.createOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT);
    EXPECT_NE(pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT), first);
    EXPECT_EQ(pair.client.getPendingRequestCount(), before);

    // No compositor was configured for the server role, so the lookup returns nullptr and logs the
    // reason.
    EXPECT_EQ(pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_SERVER), nullptr);
    EXPECT_TRUE(pair.platform.logged("[Protocol::getOptionalModule]: server module not configured"));
    // A role value outside those the test names is also answered with nullptr.
    EXPECT_EQ(pair.client.getOptionalModule(MODULE_COMPOSITOR, static_cast<SupportedRoleTypes>(5)), nullptr);

    // After this call no base, authentication or optional module remains.
    pair.client.deleteModules();
    EXPECT_EQ(pair.client.getBaseModule(), nullptr);
    EXPECT_EQ(pair.client.getAuthenticationModule(), nullptr);
    EXPECT_EQ(pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT), nullptr);
}

TEST(ProtocolRegistry, MediaChannelConnectHandsTheChannelOver)
{
    EnginePair pair;
    pair.serverEvents.autoAccept = false;
    pair.start();
    pair.authenticate();
    // `true` asks for the media-channel connect, which the server sees as
    // detachMediaChannelRequest.
    pair.client.connect(true, nullptr);
    pair.pump();
    ASSERT_EQ(pair.serverEvents.requests.size(), 1u);
    EXPECT_TRUE(pair.serverEvents.saw("detachMediaChannelRequest"));
    pair.serverEvents.requests[0]->accept();
    // Accepting gives up the server's packet channel at once, before any pump.
    EXPECT_EQ(EnginePair::stateOf(pair.server), "COMPLETED");
    EXPECT_EQ(pair.server.getPacketChannel(), nullptr);
    pair.pump();
    EXPECT_TRUE(pair.clientEvents.saw("detachedMediaChannel"));
    // The client's listener receives the client's own DefaultPacketChannel.
    EXPECT_EQ(pair.clientEvents.detachedChannel, &pair.clientChannel);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
    EXPECT_EQ(pair.client.getPacketChannel(), nullptr);
    EXPECT_TRUE(pair.clientBytes->connected); // the channel now belongs to the application
}

TEST(ProtocolRegistry, ServerResumesASessionForANewChannel)
{
    // The first session, which both ends allow to resume.
    EnginePair pair;
    // Connects both ends, then attaches base listeners and sets the resume capability on each end
    // before the channel loss.
    pair.connect();
    pair.clientEvents.baseModule->setEventListener(&pair.clientBase);
    pair.serverEvents.baseModule->setEventListener(&pair.serverBase);
    Capability caps;
    caps.canResumeSession = true;
    pair.clientEvents.baseModule->setCapability(caps);
    pair.serverEvents.baseModule->setCapability(caps);
    pair.pump();
    // Kept so the test can check that the fresh engine and the resumed client see the same session
    // id.
    const std::string session = pair.server.getSessionId();
    // Both ends allowed resuming, so losing the channel leaves each of them in RESUME_SESSION
    // instead of COMPLETED.
    pair.clientBytes->disconnect();
    pair.pump();
    ASSERT_EQ(EnginePair::stateOf(pair.server), "RESUME_SESSION");
    ASSERT_EQ(EnginePair::stateOf(pair.client), "RESUME_SESSION");

    // The client comes back on a new channel, met by a fresh server engine.
    auto* clientBytes = new MemoryChannel;
    // The new byte channels are paired with each other, not with the old ones.
    auto* serverBytes = new MemoryChannel;
    MemoryChannel::pair(*clientBytes, *serverBytes);
    DefaultPacketChannel clientChannel(&pair.platform, clientBytes);
    DefaultPacketChannel serverChannel(&pair.platform, serverBytes);
    RecordingProtocolListener freshEvents;
    freshEvents.autoAccept = false;
    PassiveAuthenticationListener freshAuthentication;
    Protocol fresh(&pair.platform, false);
    // The fresh engine gets the original server's product configuration.
    ProductConfig config = pair.server.getProductConfig();
    fresh.configure(config);
    fresh.setEventListener(&freshEvents);
    fresh.start(&serverChannel);
    fresh.getAuthenticationModule()->setEventListener(&freshAuthentication);
    // The client starts resuming on the new channel; the default JsonRpcID names no request to
    // answer.
    pair.client.resumeSession(&clientChannel, JsonRpcID());
    // pair.pump would move the old channels only, so every step below pumps the new pair.
    auto pumpNew = [&] { pumpAll(*clientBytes, *serverBytes); };

    JsonMessage negotiate;
    negotiate.setMessageType(JSONRPC_REQUEST);
    negotiate.setMethod(AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD);
    Json::Value boxes(Json::objectValue);
    boxes["boxTypes"].append("null");
    negotiate.setParams(boxes);
    // The client repeats the authentication handshake by hand. Negotiate offers box type "null",
    // the fresh engine picks it, then a verify gets an empty object. No module is given, so the
    // replies go to no module.
    const JsonRpcID n = pair.client.sendRequestMessage(negotiate, nullptr, nullptr, nullptr, 0);
    pumpNew();
    Json::Value box(Json::objectValue);
    box["boxType"] = "null";
    EnginePair::reply(fresh, n, AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD, box);
    pumpNew();
    JsonMessage verify;
    verify.setMessageType(JSONRPC_REQUEST);
    verify.setMethod(AuthenticationModule::AUTHENTICATION_VERIFY_METHOD);
    const JsonRpcID v = pair.client.sendRequestMessage(verify, nullptr, nullptr, nullptr, 0);
    pumpNew();
    EnginePair::reply(fresh, v, AuthenticationModule::AUTHENTICATION_VERIFY_METHOD, Json::Value(Json::objectValue));
    pumpNew();
    // Once authenticated, a connect on the resuming client reaches the fresh engine as a resume
    // request.
    pair.client.connect(false, nullptr);
    pumpNew();

    ASSERT_EQ(freshEvents.requests.size(), 1u);
    EXPECT_TRUE(freshEvents.saw("resumeSessionRequest"));
    EXPECT_EQ(freshEvents.requests[0]->getParams().sessionID, session);
    // The original server needs this id to answer the client's pending request.
    const JsonRpcID requestId = freshEvents.requests[0]->getId();
    freshEvents.requests[0]->accept(); // the fresh engine lets the channel go
    EXPECT_EQ(EnginePair::stateOf(fresh), "COMPLETED");
    // The original server engine takes over the new server-side channel and answers the resume
    // request on it.
    pair.server.resumeSession(&serverChannel, requestId);
    pumpNew();

    EXPECT_EQ(EnginePair::stateOf(pair.server), "CONNECTED");
    EXPECT_EQ(EnginePair::stateOf(pair.client), "CONNECTED");
    EXPECT_EQ(pair.client.getSessionId(), session);
    EXPECT_NE(pair.client.getBaseModule(), nullptr);
    // There are two connect replies in all, and the last one, from the resumed connect, is not an
    // error.
    EXPECT_EQ(pair.clientEvents.replies.size(), 2u);
    EXPECT_EQ(pair.clientEvents.replies.back().error, false);
    // The new channels die with this scope, before the engines.
    pair.client.detachChannel();
    pair.server.detachChannel();
}
