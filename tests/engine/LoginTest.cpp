#include "EngineTestSupport.h"
#include "FakeLegacyReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "NativeTestReceiver.h"
#include "engine/ClientEngineBase.h"
#include "mirroring/NativeTimings.h"

#include <gtest/gtest.h>
#include <chrono>

namespace
{
class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override { Reflexon2::NativeTimings::Get().keepAliveMs = 100; }
    void TearDown() override { Reflexon2::NativeTimings::Get().Reset(); }
};

// A receiver named "room-7"; codeRequired: it asks for "1234", with letters when alphanumeric.
struct NativeReceiver : NativeTestReceiver
{
    NativeReceiver(const std::string& address, bool codeRequired = false, bool alphanumeric = false)
        : NativeTestReceiver(address, setup(codeRequired, alphanumeric))
    {
    }
    static Setup setup(bool codeRequired, bool alphanumeric)
    {
        Setup s;
        s.name = "room-7";
        s.ssid = "ssid-7";
        s.askForCode = codeRequired;
        s.alphanumeric = alphanumeric;
        return s;
    }
};
} // namespace

TEST_F(LoginTest, LoginByAddressNamesTheReceiverAndOpensTheSendStream)
{
    const std::string address = engineAddress(20);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    ClientEngineBase engine;
    EngineRecorder rec(engine);
    engine.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    ASSERT_EQ(rec.appended().size(), 1u);
    Device* device = rec.logins().back().device;
    EXPECT_EQ(device, rec.appended()[0]);
    EXPECT_EQ(device->getIP().toStdString(), address);
    EXPECT_EQ(device->getName(), QStringLiteral("room-7"));
    EXPECT_EQ(device->getType(), Device::PL_HW_PROJECTOR);
    EXPECT_EQ(engine.currentDevice(), device);
    EXPECT_NE(engine.sdkClient()->getSendStream(0), nullptr);
    EXPECT_TRUE(engine.isConnectWithRFXv2(device));
    EXPECT_FALSE(engine.isConnectWithRFXv1(device));

    // Logged in already: no second connection, no second login, 101 again.
    engine.login(device, QStringLiteral("1234"));
    EXPECT_EQ(rec.logins().size(), 2u);
    EXPECT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    EXPECT_EQ(receiver.fake.CommandConnections(), 1);
    EXPECT_EQ(ClientEngineBase::deviceFor(QString::fromStdString(address)), device);
}

TEST_F(LoginTest, LoginCodeOutcomes)
{
    struct Case
    {
        const char* name;
        bool required, alphanumeric, mirroring;
        const char* code;
        int expected;
    };
    const Case cases[] = {
        {"digits required, none given", true, false, false, "", LOGIN_CODE_REQUIRED},
        {"letters required, none given", true, true, false, "", LOGIN_ALPHANUMERIC_CODE_REQUIRED},
        {"wrong code", true, false, false, "9999", LOGIN_FAILED},
        {"wrong code, mirroring login asks again", true, false, true, "9999", LOGIN_CODE_REQUIRED},
        {"right code", true, true, false, "1234", LOGIN_SUCCESS},
    };
    int host = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = engineAddress(host++);
        NativeReceiver receiver(address, c.required, c.alphanumeric);
        ASSERT_TRUE(receiver.started);
        ClientEngineBase engine;
        EngineRecorder rec(engine);
        const QString ip = QString::fromStdString(address);
        if (c.mirroring)
            engine.mirroringByIP(ip, QString::fromLatin1(c.code), false, false);
        else
            engine.loginByIP(ip, QString::fromLatin1(c.code));
        ASSERT_EQ(rec.logins().size(), 1u);
        EXPECT_EQ(rec.lastLogin(), c.expected);
        EXPECT_NE(rec.logins()[0].device, nullptr);
        EXPECT_EQ(engine.sdkClient()->isLoggedIn(), c.expected == LOGIN_SUCCESS);
    }
}

// The fake's own property answer asks for its code as a receiver does.
TEST_F(LoginTest, TheFakeReceiverAsksForItsCode)
{
    struct Case
    {
        const char* receiverCode;
        const char* given;
        int expected;
    } cases[] = {
        {"1234", "", LOGIN_CODE_REQUIRED},
        {"ab12", "", LOGIN_ALPHANUMERIC_CODE_REQUIRED},
        {"1234", "1234", LOGIN_SUCCESS},
        {"", "", LOGIN_SUCCESS},
    };
    int host = 36;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiverCode);
        const std::string address = engineAddress(host++);
        NativeTestReceiver::Setup setup;
        setup.loginCode = c.receiverCode;
        NativeTestReceiver receiver(address, setup);
        ASSERT_TRUE(receiver.started);
        ClientEngineBase engine;
        EngineRecorder rec(engine);
        engine.loginByIP(QString::fromStdString(address), QString::fromLatin1(c.given));
        ASSERT_EQ(rec.logins().size(), 1u);
        EXPECT_EQ(rec.lastLogin(), c.expected);
        EXPECT_TRUE(receiver.rpc.WaitMethod("Login", 0).isNull() == (c.expected != LOGIN_SUCCESS));
    }
}

TEST_F(LoginTest, ConnectLookupAndProductFailures)
{
    ClientEngineBase engine;
    engine.sdkClient()->SetSecondLength(50);
    EngineRecorder rec(engine);

    // Nobody listens: 105 with the attempt's device.
    engine.loginByIP(QString::fromStdString(engineAddress(40)), QString());
    ASSERT_EQ(rec.logins().size(), 1u);
    EXPECT_EQ(rec.lastLogin(), LOGIN_CONNECT_FAILED);
    EXPECT_NE(rec.logins()[0].device, nullptr);

    // No name to look up: 106 without a device.
    engine.loginByName(QString());
    ASSERT_EQ(rec.logins().size(), 2u);
    EXPECT_EQ(rec.lastLogin(), LOGIN_RECEIVER_INFO_FAILED);
    EXPECT_EQ(rec.logins()[1].device, nullptr);

    // A first-generation receiver is not the supported product: 107, no
    // device appended, and the connection is dropped.
    const std::string address = engineAddress(41);
    FakeLegacyReceiver legacy(address);
    ASSERT_TRUE(legacy.StartCommand());
    engine.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.logins().size(), 3u);
    EXPECT_EQ(rec.lastLogin(), LOGIN_RECEIVER_NOT_SUPPORTED);
    EXPECT_EQ(rec.logins()[2].device, nullptr);
    EXPECT_TRUE(rec.appended().empty());
    EXPECT_TRUE(legacy.WaitDisconnected(3000));
    EXPECT_FALSE(engine.sdkClient()->IsConnected());
}

// A first-generation receiver that announces OEM 5, product 3 is the
// supported product; every other product of that generation is refused.
TEST_F(LoginTest, OnlyTheSupportedFirstGenerationProductLogsIn)
{
    struct Case
    {
        unsigned char product, oem;
        int expected;
    } cases[] = {
        {3, 5, LOGIN_SUCCESS},
        {2, 5, LOGIN_RECEIVER_NOT_SUPPORTED},
        {3, 3, LOGIN_RECEIVER_NOT_SUPPORTED},
    };
    int host = 46;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "product " << int(c.product) << ", OEM " << int(c.oem));
        const std::string address = engineAddress(host++);
        FakeLegacyReceiver legacy(address);
        legacy.SetProductCodes(c.product, c.oem);
        ASSERT_TRUE(legacy.StartCommand());
        ClientEngineBase engine;
        EngineRecorder rec(engine);
        engine.loginByIP(QString::fromStdString(address), QString());
        ASSERT_EQ(rec.logins().size(), 1u);
        EXPECT_EQ(rec.lastLogin(), c.expected);
        if (c.expected != LOGIN_SUCCESS) {
            EXPECT_TRUE(rec.appended().empty());
            EXPECT_TRUE(legacy.WaitDisconnected(3000));
            continue;
        }
        Device* device = rec.logins()[0].device;
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getType(), Device::PL_HW_PROJECTOR);
        EXPECT_TRUE(engine.isConnectWithRFXv1(device));
        EXPECT_EQ(engine.currentDevice(), device);
        engine.logout(device);
    }
}

TEST_F(LoginTest, ALostConnectionIsReportedOnce)
{
    const std::string address = engineAddress(45);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    ClientEngineBase engine;
    EngineRecorder rec(engine);
    engine.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    receiver.fake.CloseCommand();
    ASSERT_TRUE(eventually([&] { return !rec.closes().empty(); }));
    ASSERT_TRUE(eventually([&] { return !engine.sdkClient()->isLoggedIn(); }));
    EXPECT_EQ(rec.closes(), std::vector<std::string>{address});
    // Cleaning up after the loss reports nothing more.
    engine.logout(engine.currentDevice());
    EXPECT_EQ(rec.closes().size(), 1u);
}

// A name that resolves leads to the same login as its address; the one-to-many
// probe connects once to an idle receiver, and answers at once when connected.
TEST_F(LoginTest, LoginByNameAndTheOneToManyProbe)
{
    const std::string address = engineAddress(24);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    // A receiver without a login code: a login by name gives none.
    receiver.rpc.Handle("Login", [](const Json::Value&, Json::Value& result, Json::Value&) {
        result = "ok";
        return true;
    });
    Device* device = ClientEngineBase::deviceFor(QString::fromStdString(address));

    ClientEngineBase engine;
    EXPECT_FALSE(engine.isOneToManySupported(nullptr));
    EXPECT_TRUE(engine.isOneToManySupported(device));
    EXPECT_EQ(receiver.fake.CommandConnections(), 1);
    EXPECT_FALSE(engine.sdkClient()->IsConnected());

    EngineRecorder rec(engine);
    engine.loginByName(QString::fromStdString(address));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    EXPECT_EQ(rec.logins().back().device, device);
    EXPECT_EQ(receiver.fake.CommandConnections(), 2);
    EXPECT_TRUE(engine.isOneToManySupported(device));
    EXPECT_EQ(receiver.fake.CommandConnections(), 2);
}

// Two senders logged in to one receiver: each is answered on its own
// connection, so the one that came first still gets its answers after the
// second has connected.
TEST_F(LoginTest, TwoSendersAtOneReceiverEachGetTheirOwnAnswers)
{
    const std::string address = engineAddress(27);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    ClientEngineBase first, second;
    EngineRecorder firstRec(first), secondRec(second);
    first.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(firstRec.lastLogin(), LOGIN_SUCCESS);
    second.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(secondRec.lastLogin(), LOGIN_SUCCESS);
    EXPECT_EQ(receiver.fake.CommandConnections(), 2);
    for (ClientEngineBase* engine : {&first, &second}) {
        Reflexon2::BaseStationProperty property;
        EXPECT_EQ(engine->sdkClient()->GetBaseStationProperty(&property), 0);
        EXPECT_EQ(property.HostName, "room-7");
    }
}

// The receiver's picture: the receive stream opens at the size the receiver
// answers, pointer positions go out as 16-bit numbers, and a stop reaches it.
TEST_F(LoginTest, ReceiveStreamAndPointer)
{
    const std::string address = engineAddress(26);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    std::mutex lock;
    int askedWidth = 0, askedHeight = 0;
    receiver.rpc.Handle("StartRecv", [&](const Json::Value& params, Json::Value& result, Json::Value&) {
        std::lock_guard<std::mutex> guard(lock);
        askedWidth = params["ScreenParam"]["VideoParam"]["usWidth"].asInt();
        askedHeight = params["ScreenParam"]["VideoParam"]["usHeight"].asInt();
        result["ScreenParam"] = params["ScreenParam"];
        result["ScreenParam"]["VideoParam"]["usWidth"] = 1280;
        result["ScreenParam"]["VideoParam"]["usHeight"] = 720;
        return true;
    });
    ClientEngineBase engine;
    std::vector<QRect> rects;
    QObject::connect(&engine, &ClientEngine::recvResolutionChanged, [&](QRect r) { rects.push_back(r); });
    Device* device = ClientEngineBase::deviceFor(QString::fromStdString(address));
    engine.startReceive(device); // not logged in: nothing happens
    EXPECT_TRUE(rects.empty());

    EngineRecorder rec(engine);
    engine.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    ASSERT_GE(engine.sdkClient()->OpenRecvStream(1, false, true), 0);
    engine.startReceive(device);
    EXPECT_EQ(rects, std::vector<QRect>{QRect(0, 0, 1280, 720)});
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_GT(askedWidth, 0);
        EXPECT_LE(askedWidth, 1920);
        EXPECT_GT(askedHeight, 0);
        EXPECT_LE(askedHeight, 1080);
    }
    EXPECT_EQ(engine.sdkClient()->getRecvStreamStatus(1), 2);

    engine.sendPoint(device, 70000, 5);
    const Json::Value pointer = receiver.rpc.WaitMethod("SendPointerNotification", 3000);
    ASSERT_FALSE(pointer.isNull());
    EXPECT_EQ(pointer["params"]["PointerParam"]["x"].asInt(), 70000 % 65536);
    EXPECT_EQ(pointer["params"]["PointerParam"]["y"].asInt(), 5);
    EXPECT_EQ(pointer["params"]["PointerParam"]["id"].asInt(), 0);

    engine.stopReceive(device);
    EXPECT_FALSE(receiver.rpc.WaitMethod("StopRecv", 3000).isNull());
    engine.logout(device);
}

// A receiver that drops the command connection at each step of a login: the
// login ends with the error of that step as soon as the connection is gone,
// well before the request time-out it would otherwise wait out.
TEST_F(LoginTest, AConnectionClosedDuringTheLoginEndsItAtOnce)
{
    struct Case
    {
        const char* closeOn; // the request the receiver closes on instead of answering; null: after the handshake
        LoginResultCode expected;
    };
    const Case cases[] = {
        {nullptr, LOGIN_CONNECT_FAILED},
        {"GetProperty", LOGIN_RECEIVER_INFO_FAILED},
        {"Login", LOGIN_FAILED},
    };
    // The time-out of one request to a native receiver.
    constexpr auto kRequestTimeout = std::chrono::seconds(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closeOn ? c.closeOn : "handshake");
        const std::string address = engineAddress(46);
        NativeTestReceiver::Setup setup = NativeReceiver::setup(true, false);
        setup.closeAfterHandshake = c.closeOn == nullptr;
        NativeTestReceiver receiver(address, setup);
        ASSERT_TRUE(receiver.started);
        if (c.closeOn)
            receiver.rpc.Handle(c.closeOn, [&receiver](const Json::Value&, Json::Value&, Json::Value&) {
                receiver.fake.CloseCommand();
                return false;
            });
        ClientEngineBase engine;
        EngineRecorder rec(engine);
        const auto start = std::chrono::steady_clock::now();
        engine.loginByIP_VALDOR(QString::fromStdString(address), QStringLiteral("1234"), false, QString());
        EXPECT_LT(std::chrono::steady_clock::now() - start, kRequestTimeout);
        ASSERT_EQ(rec.logins().size(), 1u);
        EXPECT_EQ(rec.lastLogin(), c.expected);
        EXPECT_EQ(engine.currentDevice(), nullptr);
        EXPECT_FALSE(engine.sdkClient()->isLoggedIn());
    }
}

// A step after the receiver accepted the login fails (its record cannot be
// read again, or the send stream does not open): the login is reported as
// 106 and the receiver is left again, so no client stays logged in that the
// window does not list.
TEST_F(LoginTest, AStepFailingAfterTheReceiverAcceptedTheLoginLeavesIt)
{
    // The request the receiver refuses once it has accepted the login.
    const char* const failing[] = {"GetProperty", "StreamOpend"};
    int host = 47;
    for (const char* method : failing) {
        SCOPED_TRACE(method);
        const std::string address = engineAddress(host++);
        NativeReceiver receiver(address);
        ASSERT_TRUE(receiver.started);
        receiver.rpc.Handle(method, [&](const Json::Value&, Json::Value& result, Json::Value& error) {
            if (!receiver.rpc.WaitMethod("Login", 0).isNull()) {
                error["code"] = -1;
                error["message"] = "busy";
                return true;
            }
            NativeTestReceiver::answerProperty(NativeReceiver::setup(false, false), result);
            return true;
        });
        ClientEngineBase engine;
        EngineRecorder rec(engine);
        engine.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
        ASSERT_EQ(rec.logins().size(), 1u);
        EXPECT_EQ(rec.lastLogin(), LOGIN_RECEIVER_INFO_FAILED);
        EXPECT_FALSE(receiver.rpc.WaitMethod("Login", 0).isNull()) << "the receiver accepted the login";
        EXPECT_FALSE(engine.sdkClient()->isLoggedIn());
        EXPECT_TRUE(receiver.fake.WaitCommandClosed(5000));
    }
}
