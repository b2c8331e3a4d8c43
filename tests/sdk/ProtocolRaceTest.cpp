#include "FakeLegacyReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "SdkTestSupport.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "mirroring/NativeTimings.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Reflexon2;

namespace
{

// Receivers of the chosen generations on one address.
struct Receivers
{
    Receivers(const std::string& at, bool legacy, bool unified, bool native, int unifiedDelayMs = 0,
              bool nativeConnectReply = true)
        : address(at)
    {
        if (legacy) {
            legacyFake = std::make_unique<FakeLegacyReceiver>(address);
            started = started && legacyFake->StartCommand();
        }
        if (unified) {
            unifiedFake = std::make_unique<FakeUnifiedReceiver>(address, FakeUnifiedReceiver::Accept, unifiedDelayMs);
            started = started && unifiedFake->Start();
        }
        if (native) {
            fakenative::Options options;
            options.address = address;
            options.keepAliveMs = 100;
            options.sendConnectReply = nativeConnectReply;
            nativeFake = std::make_unique<fakenative::FakeNativeReceiver>(options);
            started = started && nativeFake->Start();
            rpc = std::make_unique<fakenative::FakeNativeRpc>(*nativeFake, fakenative::RpcOptions());
        }
    }

    std::string address;
    bool started = true;
    std::unique_ptr<FakeLegacyReceiver> legacyFake;
    std::unique_ptr<FakeUnifiedReceiver> unifiedFake;
    std::unique_ptr<fakenative::FakeNativeReceiver> nativeFake;
    std::unique_ptr<fakenative::FakeNativeRpc> rpc;
};

class ProtocolRaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& t = NativeTimings::Get();
        t.keepAliveMs = 100;
        t.readMs = 1000;
        t.greetingMs = 1000;
        t.bodyMs = 2000;
    }
    void TearDown() override { NativeTimings::Get().Reset(); }
};

struct RaceCase
{
    const char* name;
    bool legacy, unified, native;
    int unifiedDelayMs;
    bool nativeConnectReply;
    int expected;
};

} // namespace

// Automatic choice by address alone, the way the engine connects: port 0,
// time-out 10. The slower generations are made slower on purpose where the
// case is about order, so the result does not hang on thread timing.
TEST_F(ProtocolRaceTest, PicksTheGenerationThatAnswers)
{
    NativeTimings::Get().connectReplyMs = 1500;
    const RaceCase cases[] = {
        {"legacy alone", true, false, false, 0, true, PROTOCOL_LEGACY},
        {"unified alone", false, true, false, 0, true, PROTOCOL_UNIFIED},
        {"native alone", false, false, true, 0, true, PROTOCOL_NATIVE},
        // A native handshake without connect reply takes the reply wait; the
        // other two have failed long before, and it still wins.
        {"slow native alone", false, false, true, 0, false, PROTOCOL_NATIVE},
        {"legacy before native", true, false, true, 0, false, PROTOCOL_LEGACY},
        {"unified before native", false, true, true, 0, false, PROTOCOL_UNIFIED},
        {"legacy before the other two", true, true, true, 1500, false, PROTOCOL_LEGACY},
    };
    int host = 10;
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Receivers receivers(sdkAddress(host++), c.legacy, c.unified, c.native, c.unifiedDelayMs, c.nativeConnectReply);
        ASSERT_TRUE(receivers.started);
        RecordingClient client;
        ASSERT_EQ(client.Connect(receivers.address.c_str(), 0, 10), 0) << client.GetErrorMessage();
        EXPECT_EQ(client.GetProtocolType(), c.expected);
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST_F(ProtocolRaceTest, NothingCompatibleFailsAfterTheGenerationsGiveUp)
{
    struct Case
    {
        const char* name;
        bool silentUnified;
    } cases[] = {{"nothing listening", false}, {"a unified receiver that never answers", true}};
    int host = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = sdkAddress(host++);
        FakeUnifiedReceiver silent(address, FakeUnifiedReceiver::Silent);
        if (c.silentUnified) {
            ASSERT_TRUE(silent.Start());
        }
        RecordingClient client;
        // Ten protocol seconds pass in one real second.
        client.SetSecondLength(100);
        EXPECT_EQ(client.Connect(address.c_str(), 0, 10), -6528001);
        EXPECT_NE(std::string(client.GetErrorMessage()).find("no protocol is compatible"), std::string::npos)
            << client.GetErrorMessage();
        EXPECT_EQ(client.GetProtocolType(), 0);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_NE(std::string(client.GetErrorMessage()).find("No connection has been established"), std::string::npos);
    }
}

// A receiver whose unified certificate is not trusted is still reached over
// the native generation when it speaks that too.
TEST_F(ProtocolRaceTest, AnUntrustedUnifiedReceiverIsReachedOverNative)
{
    Receivers receivers(sdkAddress(45), false, true, true);
    ASSERT_TRUE(receivers.started);
    unifiedprotocol::CertificateProvider::setTrustedCaFile("");
    RecordingClient client;
    ASSERT_EQ(client.Connect(receivers.address.c_str(), 0, 10), 0) << client.GetErrorMessage();
    EXPECT_EQ(client.GetProtocolType(), PROTOCOL_NATIVE);
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(ProtocolRaceTest, UnifiedRefusalReachesTheCaller)
{
    const std::string address = sdkAddress(40);
    FakeUnifiedReceiver refusing(address, FakeUnifiedReceiver::Refuse);
    ASSERT_TRUE(refusing.Start());
    RecordingClient client;
    client.SetSecondLength(100);
    EXPECT_EQ(client.Connect(address.c_str(), 0, 10), -6527009);
    EXPECT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
    EXPECT_FALSE(client.IsConnected());
}

// After an automatic choice the facade keeps port 0: a dropped native
// connection is not rebuilt behind the caller's back. After a connect on the
// native port itself it is, before the next login.
TEST_F(ProtocolRaceTest, OnlyAFixedNativeConnectIsRebuiltBeforeTheNextLogin)
{
    Receivers receivers(sdkAddress(41), false, false, true);
    ASSERT_TRUE(receivers.started);
    RecordingClient client;
    ASSERT_EQ(client.Connect(receivers.address.c_str(), 0, 10), 0) << client.GetErrorMessage();
    ASSERT_EQ(client.GetProtocolType(), PROTOCOL_NATIVE);
    ASSERT_EQ(client.Login("presenter", "1234"), 0) << client.GetErrorMessage();

    receivers.nativeFake->CloseCommand();
    ASSERT_TRUE(client.Has("close"));
    ASSERT_TRUE(eventually([&] { return !client.IsConnected(); }));
    EXPECT_LT(client.Login("presenter", "1234"), 0);
    BaseStationProperty property;
    client.GetBaseStationProperty(&property);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(receivers.nativeFake->CommandConnections(), 1);

    ASSERT_EQ(client.Connect(receivers.address.c_str(), 1234, PROTOCOL_NATIVE, 10), 0) << client.GetErrorMessage();
    ASSERT_EQ(receivers.nativeFake->CommandConnections(), 2);
    receivers.nativeFake->CloseCommand();
    ASSERT_TRUE(eventually([&] { return !client.IsConnected(); }));
    EXPECT_EQ(client.Login("presenter", "1234"), 0) << client.GetErrorMessage();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(receivers.nativeFake->CommandConnections(), 3);
}

// Every generation refused at once: the choice fails then, not at the end of
// the connect time-out (protocol seconds here last far longer than the test).
TEST_F(ProtocolRaceTest, AWrongAddressFailsAsSoonAsEveryGenerationIsRefused)
{
    const std::string address = sdkAddress(44);
    RecordingClient client;
    client.SetSecondLength(1000000);
    std::atomic<int> result{1};
    std::thread racing([&] { result = client.Connect(address.c_str(), 0, 10); });
    EXPECT_TRUE(eventually([&] { return result != 1; }, 20000)) << "the race waited for its time-out";
    client.CancelConnectAndJoinThread();
    racing.join();
    EXPECT_EQ(result.load(), -6528001);
    EXPECT_EQ(client.GetProtocolType(), 0);
}

// Receivers that hold every attempt open: a legacy one that never answers
// the handshake and a unified one that never answers the greeting.
TEST_F(ProtocolRaceTest, CancelAndDestructionEndTheRaceAtOnce)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destruction" : "cancel");
        const std::string address = sdkAddress(destroy ? 43 : 42);
        FakeLegacyReceiver legacy(address);
        legacy.SetHandshakeReply({});
        ASSERT_TRUE(legacy.StartCommand());
        FakeUnifiedReceiver unified(address, FakeUnifiedReceiver::Silent);
        ASSERT_TRUE(unified.Start());

        auto* client = new RecordingClient;
        std::atomic<int> result{1};
        std::thread racing([&] { result = client->Connect(address.c_str(), 0, 10); });
        // Both attempts are under way before the cancel (no ASSERT: the thread must be joined).
        EXPECT_TRUE(eventually([&] { return legacy.ConnectionCount() > 0 && unified.Connections() > 0; }));

        const auto start = std::chrono::steady_clock::now();
        if (destroy) {
            delete client;
            client = nullptr;
        } else {
            client->CancelConnectAndJoinThread();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(1));
        racing.join();
        EXPECT_EQ(result.load(), -6528001);
        if (client) {
            EXPECT_EQ(client->GetProtocolType(), 0);
            delete client;
        }
    }
}

// The owner may reconnect from the loss callback itself, on the thread of
// the connection that was lost; the old client is destroyed there.
TEST_F(ProtocolRaceTest, ReconnectFromTheLossCallback)
{
    const struct
    {
        const char* name;
        ProtocolTypeEnum type;
    } cases[] = {{"legacy", PROTOCOL_LEGACY}, {"unified", PROTOCOL_UNIFIED}, {"native", PROTOCOL_NATIVE}};
    int host = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receivers receivers(sdkAddress(host++), c.type == PROTOCOL_LEGACY, c.type == PROTOCOL_UNIFIED,
                            c.type == PROTOCOL_NATIVE);
        ASSERT_TRUE(receivers.started);
        RecordingClient client;
        std::atomic<int> reconnected{1};
        client.onClose = [&] {
            if (reconnected.load() == 1)
                reconnected = client.Connect(receivers.address.c_str(), 0, c.type, 10);
        };
        ASSERT_EQ(client.Connect(receivers.address.c_str(), 0, 10), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.GetProtocolType(), c.type);

        if (receivers.legacyFake)
            receivers.legacyFake->CloseClient();
        if (receivers.unifiedFake) {
            // A unified receiver that closes before its connect reply is only
            // noticed at the authentication time-out; close once it has answered.
            ASSERT_TRUE(eventually([&] { return !receivers.unifiedFake->Receiver().SessionId().empty(); }, 10000));
            receivers.unifiedFake->CloseClient();
        }
        if (receivers.nativeFake)
            receivers.nativeFake->CloseCommand();
        // The unified loss shows at the first keep-alive writes after the close.
        EXPECT_TRUE(eventually([&] { return reconnected.load() != 1; }, 30000));
        EXPECT_EQ(reconnected.load(), 0);
        EXPECT_TRUE(eventually([&] { return client.IsConnected(); }));
        const int connections = receivers.legacyFake ? receivers.legacyFake->ConnectionCount()
            : receivers.unifiedFake                  ? receivers.unifiedFake->Connections()
                                                     : receivers.nativeFake->CommandConnections();
        EXPECT_EQ(connections, 2);
    }
}
