/*
 * Tests the Protocol engine end to end over EnginePair, which links a client and a server engine
 * through paired memory channels and pumps bytes between them. The tests cover the handshake,
 * version choice, configuration and call-order checks, the module factory table, base module
 * exchanges at versions 1.0 and 1.1, and disconnect. findFrame reparses the frames one end wrote,
 * so tests can check the exact JSON that went out. BaseModuleSession connects at its parameter
 * version and exchanges capabilities before each of its tests.
 */
#include "fixtures/EnginePair.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"
#include "unifiedprotocol/core/ModuleFactory.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/pointer/PointerModuleClient.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include <json/reader.h>

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// The parse result is ignored. Callers check isObject or isNull on the returned value instead.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Returns the first written frame whose method matches, or a null value when none does.
Json::Value findFrame(const MemoryChannel& from, const std::string& method)
{
    for (const auto& frame : EnginePair::framesWritten(from)) {
        Json::Value value = parse(frame);
        if (value.isObject() && value.get("method", "").asString() == method)
            return value;
    }
    return Json::Value();
}

} // namespace

TEST(ProtocolHandshake, ClientAndServerReachConnected)
{
    EnginePair pair;
    // Constructing the engines logs the move from NULL to IDLE as the first line.
    EXPECT_EQ(pair.platform.lines.size() > 0 ? pair.platform.lines[0] : "",
              "[Protocol::setState] from \"NULL\" => to \"IDLE\"");
    pair.connect();

    EXPECT_EQ(EnginePair::stateOf(pair.client), "CONNECTED");
    EXPECT_EQ(EnginePair::stateOf(pair.server), "CONNECTED");
    // Both ends support 1.0 and 1.1, so the higher version, 1.1, is chosen.
    EXPECT_EQ(pair.client.getNegotiatedVersion(), Version(1, 1));
    EXPECT_EQ(pair.server.getNegotiatedVersion(), Version(1, 1));
    // Each end sees the other's configured vendor, and the server also sees the client's guid.
    EXPECT_EQ(pair.client.getPeerConfig().vendor, "Receiver");
    EXPECT_EQ(pair.server.getPeerConfig().vendor, "Veylis");
    EXPECT_EQ(pair.server.getPeerConfig().guid, "client-guid");
    EXPECT_FALSE(pair.client.getSessionId().empty());
    EXPECT_EQ(pair.client.getSessionId(), pair.server.getSessionId());
    ASSERT_EQ(pair.clientEvents.replies.size(), 1u);
    EXPECT_FALSE(pair.clientEvents.replies[0].error);
    EXPECT_NE(pair.clientEvents.baseModule, nullptr);
    EXPECT_NE(pair.serverEvents.baseModule, nullptr);
    EXPECT_EQ(pair.client.getPendingRequestCount(), 2u); // the two authentication requests of the test driver

    // First connect: no session id, no useForMedia, empty identity texts left out.
    const Json::Value request = findFrame(*pair.clientBytes, "protocol.connect");
    const Json::Value& params = request["params"];
    EXPECT_FALSE(params.isMember("sessionID"));
    EXPECT_FALSE(params.isMember("useForMedia"));
    EXPECT_FALSE(params.isMember("productRange"));
    EXPECT_EQ(params["supportedProtocols"][0].asString(), "1.0");
    EXPECT_EQ(params["supportedProtocols"][1].asString(), "1.1");
    EXPECT_EQ(params["vendor"].asString(), "Veylis");

    // The accepted reply carries every identity key and exactly one version.
    Json::Value reply;
    for (const auto& frame : EnginePair::framesWritten(*pair.serverBytes)) {
        const Json::Value value = parse(frame);
        // The accepted reply is found as a result object that carries a sessionID.
        if (value.isObject() && value.isMember("result") && value["result"].isMember("sessionID"))
            reply = value["result"];
    }
    EXPECT_EQ(reply["supportedProtocols"].size(), 1u);
    EXPECT_TRUE(reply.isMember("productRange"));
    EXPECT_EQ(reply["useForMedia"].asBool(), false);
}

// Each case builds a fresh pair and expects both ends to settle on the highest version in both
// sets. For example, {1.0, 1.1} against {1.0} gives 1.0.
TEST(ProtocolHandshake, VersionIsTheHighestBothSpeak)
{
    struct Case
    {
        std::set<Version> client;
        std::set<Version> server;
        Version expected;
    };
    const Case cases[] = {
        {{Version(1, 0), Version(1, 1)}, {Version(1, 1)}, Version(1, 1)},
        {{Version(1, 0), Version(1, 1)}, {Version(1, 0)}, Version(1, 0)},
        {{Version(1, 0)}, {Version(1, 0), Version(1, 1)}, Version(1, 0)},
    };
    for (const Case& c : cases) {
        EnginePair pair;
        ProductConfig clientConfig = pair.client.getProductConfig();
        clientConfig.supportedProtocols = c.client;
        pair.client.configure(clientConfig);
        ProductConfig serverConfig = pair.server.getProductConfig();
        serverConfig.supportedProtocols = c.server;
        pair.server.configure(serverConfig);
        pair.connect();
        EXPECT_EQ(pair.client.getNegotiatedVersion(), c.expected);
        EXPECT_EQ(pair.server.getNegotiatedVersion(), c.expected);
    }

    Version out;
    // With no version in common, negotiateProtocolVersion returns false.
    EXPECT_FALSE(Protocol::negotiateProtocolVersion({Version(1, 0), Version(1, 1)}, {Version(2, 0)}, out));
}

// The client offers only 1.1 and the server only 1.0. The server's listener does not auto-accept,
// so the test holds the request and decides by hand.
TEST(ProtocolHandshake, NoCommonVersionLeavesTheRequestToReject)
{
    EnginePair pair;
    pair.serverEvents.autoAccept = false;
    ProductConfig clientConfig = pair.client.getProductConfig();
    clientConfig.supportedProtocols = {Version(1, 1)};
    pair.client.configure(clientConfig);
    ProductConfig serverConfig = pair.server.getProductConfig();
    serverConfig.supportedProtocols = {Version(1, 0)};
    pair.server.configure(serverConfig);
    pair.start();
    pair.authenticate();
    pair.client.connect(false, nullptr);
    pair.pump();
    ASSERT_EQ(pair.serverEvents.requests.size(), 1u);
    auto request = pair.serverEvents.requests[0];
    // accept must refuse a request that has no common version.
    EXPECT_THROW(request->accept(), InvalidParameterError);
    EXPECT_FALSE(pair.server.getSessionId().empty()) << "handed out before the versions are compared";
    request->reject(ERROR_INVALID_PARAMETER);
    // A request can be answered only once, so a second reject throws.
    EXPECT_THROW(request->reject(ERROR_INVALID_PARAMETER), InvalidOperationError);
    pair.pump();
    ASSERT_EQ(pair.clientEvents.replies.size(), 1u);
    EXPECT_TRUE(pair.clientEvents.replies[0].error);
    EXPECT_EQ(pair.clientEvents.replies[0].code, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pair.clientEvents.replies[0].message, "Invalid parameter received");
    // An error reply returns both ends to AUTHENTICATION_VERIFIED: connect may be tried again.
    EXPECT_EQ(EnginePair::stateOf(pair.client), "AUTHENTICATION_VERIFIED");
    EXPECT_EQ(EnginePair::stateOf(pair.server), "AUTHENTICATION_VERIFIED");
}

TEST(ProtocolHandshake, ConfigurationAndCallOrderAreChecked)
{
    FakePlatform platform;
    Protocol client(&platform, true);
    ProductConfig config;
    // An empty supportedProtocols throws ParameterNotConfiguredError.
    EXPECT_THROW(client.configure(config), ParameterNotConfiguredError);
    config.supportedProtocols = {Version(1, 0), Version(2, 0)};
    try {
        // 2.0 is refused and named in the error, yet the config is still stored, as the size check
        // below shows.
        client.configure(config);
        FAIL();
    } catch (const InvalidParameterError& e) {
        EXPECT_EQ(e.getValue(), "2.0");
    }
    EXPECT_EQ(client.getProductConfig().supportedProtocols.size(), 2u); // stored anyway

    // connect needs a listener first. The server throws InvalidOperationError, a different error
    // from the client's.
    EXPECT_THROW(client.connect(false, nullptr), Exception); // no listener
    Protocol server(&platform, false);
    EXPECT_THROW(server.connect(false, nullptr), InvalidOperationError);

    RecordingProtocolListener listener;
    client.setEventListener(&listener);
    // Nothing may be sent before the channel is up.
    try {
        // With a listener set but no channel started, the engine is still IDLE, so the send fails
        // and no pending request is left.
        client.connect(false, nullptr);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid state: IDLE to send message.");
    }
    EXPECT_EQ(client.getPendingRequestCount(), 0u);
    // setAuthenticationTimeout returns the value that was set.
    EXPECT_EQ(client.setAuthenticationTimeout(60000), 60000u);
}

TEST(ProtocolModules, FactoryTable)
{
    FakePlatform platform;
    Protocol engine(&platform, true);
    auto make = [&](ProtocolModule kind, SupportedRoleTypes role, Version version) {
        // unique_ptr frees each module made. A null result becomes an empty pointer, which
        // EXPECT_FALSE checks.
        return std::unique_ptr<Module>(ModuleFactory::createModule(kind, role, version, &platform, &engine));
    };
    EXPECT_TRUE(dynamic_cast<CompositorModuleClientV1_1*>(make(MODULE_COMPOSITOR, ROLE_CLIENT, Version(1, 1)).get()));
    // At 1.0 the factory builds the plain compositor client, not the V1_1 subclass.
    auto compositor10 = make(MODULE_COMPOSITOR, ROLE_CLIENT, Version(1, 0));
    EXPECT_TRUE(dynamic_cast<CompositorModuleClient*>(compositor10.get()));
    EXPECT_FALSE(dynamic_cast<CompositorModuleClientV1_1*>(compositor10.get()));
    EXPECT_TRUE(dynamic_cast<CompositorModuleServerV1_1*>(make(MODULE_COMPOSITOR, ROLE_SERVER, Version(1, 1)).get()));
    EXPECT_TRUE(dynamic_cast<BaseModule*>(make(MODULE_BASE, ROLE_SERVER, Version(1, 0)).get()));
    EXPECT_TRUE(dynamic_cast<PointerModuleServer*>(make(MODULE_POINTER, ROLE_SERVER, Version(1, 0)).get()));
    EXPECT_TRUE(dynamic_cast<ResourceModuleClient*>(make(MODULE_RESOURCE, ROLE_CLIENT, Version(1, 1)).get()));
    EXPECT_TRUE(dynamic_cast<WhiteBoardModuleServer*>(make(MODULE_WHITEBOARD, ROLE_SERVER, Version(1, 1)).get()));
    // The factory returns null for moderation and whiteboard at 1.0, for versions 1.2 and 2.0, for
    // the authentication and protocol modules, and for an unknown role value.
    EXPECT_FALSE(make(MODULE_MODERATION, ROLE_CLIENT, Version(1, 0)));
    EXPECT_FALSE(make(MODULE_WHITEBOARD, ROLE_SERVER, Version(1, 0)));
    EXPECT_FALSE(make(MODULE_BASE, ROLE_CLIENT, Version(1, 2)));
    EXPECT_FALSE(make(MODULE_BASE, ROLE_CLIENT, Version(2, 0)));
    EXPECT_FALSE(make(MODULE_AUTHENTICATION, ROLE_CLIENT, Version(1, 0)));
    EXPECT_FALSE(make(MODULE_PROTOCOL, ROLE_CLIENT, Version(1, 0)));
    EXPECT_FALSE(make(MODULE_COMPOSITOR, static_cast<SupportedRoleTypes>(2), Version(1, 0)));
}

class BaseModuleSession : public ::testing::TestWithParam<Version>
{
protected:
    // Limits the client to the parameter version, so the negotiated version is exactly that one.
    void SetUp() override
    {
        ProductConfig clientConfig = pair.client.getProductConfig();
        clientConfig.supportedProtocols = {GetParam()};
        pair.client.configure(clientConfig);
        pair.connect();
        client = pair.clientEvents.baseModule;
        server = pair.serverEvents.baseModule;
        ASSERT_TRUE(client && server);
        client->setEventListener(&pair.clientBase);
        server->setEventListener(&pair.serverBase);
        const bool v11 = GetParam() == Version(1, 1);

        Capability serverCaps;
        serverCaps.canShowMessages = true;
        serverCaps.optionalModules.push_back({MODULE_COMPOSITOR, {ROLE_SERVER}});
        serverCaps.optionalModules.push_back({MODULE_POINTER, {ROLE_SERVER}});
        // Moderation is announced only at 1.1, matching the client side below.
        if (v11)
            serverCaps.optionalModules.push_back({MODULE_MODERATION, {ROLE_SERVER}});
        server->setCapability(serverCaps);
        Capability clientCaps;
        clientCaps.optionalModules.push_back({MODULE_COMPOSITOR, {ROLE_CLIENT}});
        clientCaps.optionalModules.push_back({MODULE_POINTER, {ROLE_CLIENT}});
        if (v11)
            clientCaps.optionalModules.push_back({MODULE_MODERATION, {ROLE_CLIENT}});
        client->setCapability(clientCaps);
        // Delivers both capability announcements, so each base module knows its peer's
        // capabilities.
        pair.pump();
    }

    EnginePair pair;
    BaseModule* client = nullptr;
    BaseModule* server = nullptr;
};

TEST_P(BaseModuleSession, SetupModulesCreatesTheVersionsModules)
{
    EXPECT_EQ(pair.clientBase.count("caps"), 1);
    EXPECT_EQ(pair.serverBase.count("caps"), 1);
    EXPECT_TRUE(client->getPeerCapability().canShowMessages);

    SetupModulesParam setup;
    setup.optionalModules = {MODULE_POINTER, MODULE_COMPOSITOR};
    const bool v11 = GetParam() == Version(1, 1);
    if (v11)
        setup.optionalModules.insert(MODULE_MODERATION);
    // The request lists compositor before pointer even though pointer was inserted first.
    client->setupModules(setup, nullptr);
    const Json::Value request = findFrame(*pair.clientBytes, "base.setupModules");
    EXPECT_EQ(request["params"][0]["name"].asString(), "compositor");
    EXPECT_EQ(request["params"][1]["name"].asString(), "pointer");
    pair.pump();

    ASSERT_EQ(pair.clientBase.replies.size(), 1u);
    EXPECT_FALSE(pair.clientBase.replies[0].error);
    EXPECT_EQ(pair.clientBase.count("configured:client"), 1);
    EXPECT_EQ(pair.serverBase.count("configured:server"), 1);
    // At 1.1 moderation is configured too: three modules instead of two.
    EXPECT_EQ(pair.clientBase.configured.size(), v11 ? 3u : 2u);

    Module* compositor = pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT);
    // At 1.1 the compositor is the V1_1 subclass. At 1.0 it is only the base compositor client.
    EXPECT_EQ(dynamic_cast<CompositorModuleClientV1_1*>(compositor) != nullptr, v11);
    EXPECT_TRUE(dynamic_cast<CompositorModuleClient*>(compositor));
    EXPECT_TRUE(dynamic_cast<PointerModuleClient*>(pair.client.getOptionalModule(MODULE_POINTER, ROLE_CLIENT)));
    EXPECT_TRUE(dynamic_cast<PointerModuleServer*>(pair.server.getOptionalModule(MODULE_POINTER, ROLE_SERVER)));
    EXPECT_EQ(pair.server.getOptionalModule(MODULE_MODERATION, ROLE_SERVER) != nullptr, v11);
    EXPECT_EQ(dynamic_cast<CompositorModuleServerV1_1*>(
                  pair.server.getOptionalModule(MODULE_COMPOSITOR, ROLE_SERVER)) != nullptr,
              v11);
    // No setup request is still waiting after the reply.
    EXPECT_EQ(client->getPendingSetupModulesCount(), 0u);

    // Already configured in the client role: refused before anything is sent.
    EXPECT_THROW(client->setupModules(setup, nullptr), InvalidOperationError);
}

TEST_P(BaseModuleSession, SetupIsValidatedBeforeSending)
{
    // Every refusal below must happen before any frame is written, so the frame count must not
    // change.
    const size_t before = EnginePair::framesWritten(*pair.clientBytes).size();
    EXPECT_THROW(client->setupModules(SetupModulesParam(), nullptr), ParameterNotConfiguredError);
    SetupModulesParam core;
    core.optionalModules = {MODULE_AUTHENTICATION};
    // A core module cannot be set up as optional.
    EXPECT_THROW(client->setupModules(core, nullptr), InvalidParameterError);
    SetupModulesParam unannounced;
    unannounced.optionalModules = {MODULE_RESOURCE};
    // Resource was not in the announced capabilities, so it is refused.
    EXPECT_THROW(client->setupModules(unannounced, nullptr), InvalidParameterError);
    EXPECT_EQ(EnginePair::framesWritten(*pair.clientBytes).size(), before);

    // Moderation and whiteboard do not exist before 1.1.
    Capability caps;
    caps.optionalModules.push_back({MODULE_WHITEBOARD, {ROLE_CLIENT}});
    // At 1.0 announcing whiteboard throws. At 1.1 it is accepted.
    if (GetParam() == Version(1, 0))
        EXPECT_THROW(client->setCapability(caps), InvalidParameterError);
    else
        EXPECT_NO_THROW(client->setCapability(caps));
}

TEST_P(BaseModuleSession, ShowMessageRoundTrip)
{
    ShowMessageParams message;
    message.message = "hi";
    message.title = "Veylis";
    message.level = SHOW_MESSAGE_WARNING;
    client->showMessage(message, nullptr);
    pair.pump();
    ASSERT_EQ(pair.serverBase.shown.size(), 1u);
    EXPECT_EQ(pair.serverBase.shown[0].message, "hi");
    EXPECT_EQ(pair.serverBase.shown[0].title, "Veylis");
    EXPECT_EQ(pair.serverBase.shown[0].level, SHOW_MESSAGE_WARNING);
    ASSERT_EQ(pair.clientBase.replies.size(), 1u);
    EXPECT_FALSE(pair.clientBase.replies[0].error);

    // The client did not announce canShowMessages, so the server may not ask.
    EXPECT_THROW(server->showMessage(message, nullptr), InvalidOperationError);
    message.message.clear();
    // An empty message text counts as not configured.
    EXPECT_THROW(client->showMessage(message, nullptr), ParameterNotConfiguredError);
}

// Sets up compositor and pointer, then closes only the client's compositor. The pointer module
// must stay.
TEST_P(BaseModuleSession, ClosingModulesRoundTrip)
{
    SetupModulesParam setup;
    setup.optionalModules = {MODULE_COMPOSITOR, MODULE_POINTER};
    client->setupModules(setup, nullptr);
    pair.pump();

    ClosedModulesParam close;
    close.optionalModules.insert({MODULE_COMPOSITOR, {ROLE_CLIENT}});
    client->closeModules(close);
    // The client removes its module at once, before the server has answered.
    EXPECT_EQ(pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT), nullptr);
    pair.pump();
    EXPECT_EQ(pair.server.getOptionalModule(MODULE_COMPOSITOR, ROLE_SERVER), nullptr);
    EXPECT_NE(pair.server.getOptionalModule(MODULE_POINTER, ROLE_SERVER), nullptr);
    EXPECT_EQ(pair.serverBase.count("closed"), 1);
    // The server's answer finds the client's module already gone and is not answered again.
    EXPECT_EQ(pair.clientBase.count("closed:again"), 1);
    // Counts the client's close notifications. The server's answer must not cause a second one.
    int notifications = 0;
    for (const auto& frame : EnginePair::framesWritten(*pair.clientBytes))
        notifications += frame.find("base.closedModulesNotification") != std::string::npos;
    EXPECT_EQ(notifications, 1);

    // Closing a module that is already gone throws, and an empty close set counts as not
    // configured.
    EXPECT_THROW(client->closeModules(close), InvalidParameterError);
    EXPECT_THROW(client->closeModules(ClosedModulesParam()), ParameterNotConfiguredError);
}

INSTANTIATE_TEST_SUITE_P(Versions, BaseModuleSession, ::testing::Values(Version(1, 0), Version(1, 1)),
                         [](const ::testing::TestParamInfo<Version>& info) {
                             // Names the instances V1_0 and V1_1 from the minor number.
                             return "V1_" + std::to_string(info.param.minor);
                         });

// The client's disconnect leaves it DISCONNECTING until pumped. The server then answers with its
// own notification and clears its module, channel and version, and the client ends DISCONNECTED
// without a channel.
TEST(ProtocolDisconnect, EitherEndAnnouncesAndBothCleanUp)
{
    EnginePair pair;
    pair.connect();
    pair.client.disconnect();
    EXPECT_EQ(EnginePair::stateOf(pair.client), "DISCONNECTING");
    pair.pump();
    EXPECT_TRUE(pair.serverEvents.saw("disconnected"));
    EXPECT_EQ(pair.server.getBaseModule(), nullptr);
    EXPECT_EQ(pair.server.getPacketChannel(), nullptr);
    EXPECT_EQ(pair.server.getNegotiatedVersion(), Version());
    // The server answered with its own notification before closing.
    EXPECT_FALSE(findFrame(*pair.serverBytes, "protocol.disconnect").isNull());
    EXPECT_TRUE(pair.clientEvents.saw("disconnected"));
    EXPECT_EQ(EnginePair::stateOf(pair.client), "DISCONNECTED");
    EXPECT_EQ(pair.client.getPacketChannel(), nullptr);
}
