// Logins the application starts without a typed address: a companion device's
// start request and a prepared volume's receiver. Each waits for the
// presenter's answer; only a yes reaches the receiver.
#include "app/Controller.h"
#include "app/DeviceListModel.h"

#include "common/TempDir.h"
#include "engine/ClientCreator.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClient.h"
#include "engine/DesktopClientContainer.h"
#include "mirroring/NativeTimings.h"

#include "../engine/EngineTestSupport.h"
#include "CodeLeak.h"
#include "../engine/NativeTestReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"

#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// Empty, three-digit, letter-containing and five-digit codes all leave the responder off, as the
// first test checks; this four-digit code turns it on.
const QString kCompanionCode = QStringLiteral("4821");
// The native receiver asks for this code when codeRequired is set, and the prepared-volume login
// passes it on; no log message may contain either code.
const char* const kReceiverCode = "5967";

// A native receiver named "room-12"; with codeRequired it asks for kReceiverCode.
struct NativeReceiver : NativeTestReceiver
{
    // setup is static so it can build the Setup before the base constructor runs and receives it.
    NativeReceiver(const std::string& address, bool codeRequired) : NativeTestReceiver(address, setup(codeRequired)) { }
    static Setup setup(bool codeRequired)
    {
        Setup s;
        s.name = "room-12";
        s.askForCode = codeRequired;
        // Without codeRequired the receiver has an empty login code.
        s.loginCode = codeRequired ? kReceiverCode : "";
        return s;
    }
};

// Each test gets a fresh Controller over a real DesktopClientContainer, with its settings paths in
// a temporary folder, and captures every Qt log message so that the tests can search them for
// codes.
struct CompanionLoginTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    QStringList messages;
    QtMessageHandler previous = nullptr;
    // qInstallMessageHandler takes a plain function pointer, so the captureless lambda reaches the
    // running fixture through this static.
    static CompanionLoginTest* current;
    std::unique_ptr<Controller> controller;
    // facade does not own the engine; the controller does, so facade is valid only while
    // controller exists.
    DesktopClientContainer* facade = nullptr;

    void SetUp() override
    {
        // NativeTimings is process-wide, so it is shortened here and Reset in TearDown to leave
        // the defaults for other tests.
        Reflexon2::NativeTimings::Get().keepAliveMs = 100;
        current = this;
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { current->messages << m; });
        auto engine = std::make_unique<DesktopClientContainer>();
        facade = engine.get();
        controller = std::make_unique<Controller>(
            nullptr, false, std::move(engine),
            Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    }
    void TearDown() override
    {
        // The controller goes before the previous handler is restored, so messages logged while it
        // shuts down still land in messages.
        controller.reset();
        qInstallMessageHandler(previous);
        Reflexon2::NativeTimings::Get().Reset();
    }

    // The companion responder on loopback and any free port, turned on with the code.
    quint16 enableCompanion()
    {
        // Port 0 lets the system pick free ports; the request port actually bound is read back
        // from the responder, and 0 means no responder was made, which callers assert against.
        DesktopClient* defaultClient = facade->clientOf(ClientCreator::kDefaultKey);
        CompanionResponder::Options options;
        options.bindAddress = QHostAddress::LocalHost;
        options.probePort = 0;
        options.requestPort = 0;
        defaultClient->setCompanionOptions(options);
        controller->setRevevoz(true, kCompanionCode);
        return defaultClient->companionResponder() ? defaultClient->companionResponder()->requestPort() : 0;
    }

    // What a companion device sends, and the answer it gets.
    static QByteArray askToShare(quint16 port, const std::string& receiver, const QString& code)
    {
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, port);
        // After ten seconds it returns a string no test expects, so the comparison fails instead
        // of the test hanging.
        if (!eventually([&] { return device.state() == QAbstractSocket::ConnectedState; }, 10000))
            return "not connected";
        // The request is STARTSECUREDSENDER, the receiver address, a bar, then the code.
        device.write("STARTSECUREDSENDER" + QByteArray::fromStdString(receiver) + "|" + code.toUtf8());
        QByteArray answer;
        eventually(
            [&] {
                answer += device.readAll();
                // Stops when the responder closes or 10 bytes have arrived: FAILAUTHEN is exactly
                // 10 bytes, while OK is 2 and is returned once the connection closes.
                return device.state() == QAbstractSocket::UnconnectedState || answer.size() >= 10;
            },
            20000);
        return answer;
    }
};
CompanionLoginTest* CompanionLoginTest::current = nullptr;

// The addresses of the notices of that code the controller raised.
QStringList questions(const QSignalSpy& notices, int code)
{
    // Each notifyEvent emission carries a code and then an address; the addresses for the wanted
    // code are kept in emission order.
    QStringList addresses;
    for (const QList<QVariant>& notice : notices)
        if (notice.at(0).toInt() == code)
            addresses << notice.at(1).toString();
    return addresses;
}
} // namespace

TEST_F(CompanionLoginTest, TheResponderIsOffWithoutAValidCodeAndOneHowOftenItIsEnabled)
{
    DesktopClient* defaultClient = facade->clientOf(ClientCreator::kDefaultKey);
    ASSERT_TRUE(defaultClient);
    CompanionResponder::Options options;
    options.bindAddress = QHostAddress::LocalHost;
    options.probePort = 0;
    options.requestPort = 0;
    defaultClient->setCompanionOptions(options);

    // None of these codes may leave an enabled responder behind.
    for (const QString& code : {QString(), QStringLiteral("123"), QStringLiteral("12a4"), QStringLiteral("12345")}) {
        controller->setRevevoz(true, code);
        EXPECT_TRUE(!defaultClient->companionResponder() || !defaultClient->companionResponder()->isEnabled())
            << code.toStdString();
    }
    controller->setRevevoz(true, kCompanionCode);
    CompanionResponder* responder = defaultClient->companionResponder();
    ASSERT_TRUE(responder && responder->isEnabled());
    const quint16 port = responder->requestPort();
    // Enabling again with the same code keeps the same object, the same port and one child
    // responder.
    controller->setRevevoz(true, kCompanionCode);
    EXPECT_EQ(defaultClient->companionResponder(), responder);
    EXPECT_EQ(responder->requestPort(), port);
    EXPECT_EQ(defaultClient->findChildren<CompanionResponder*>().size(), 1);

    // Turning it off keeps the object but disables it.
    controller->setRevevoz(false, kCompanionCode);
    EXPECT_FALSE(responder->isEnabled());
}

TEST_F(CompanionLoginTest, ARightCodeAsksThePresenterAndAYesLogsInAndShares)
{
    const std::string address = engineAddress(64);
    NativeReceiver receiver(address, false);
    ASSERT_TRUE(receiver.started);
    const quint16 port = enableCompanion();
    ASSERT_NE(port, 0);
    QSignalSpy notices(controller.get(), &Controller::notifyEvent);
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    auto asked = [&] { return questions(notices, ClientInfo::COMPANION_START_CONFIRM); };

    // The device gets OK as soon as the code matches; the presenter's question arrives separately,
    // as a COMPANION_START_CONFIRM notice carrying the receiver's address.
    EXPECT_EQ(askToShare(port, address, kCompanionCode), "OK");
    ASSERT_TRUE(eventually([&] { return asked().size() == 1; }, 10000));
    EXPECT_EQ(asked().first().toStdString(), address);
    // Nothing reached the receiver before the presenter's answer.
    EXPECT_EQ(receiver.propertyRequests.load(), 0);
    EXPECT_EQ(success.count(), 0);

    // The yes starts the login to the address from the request; the receiver reports its name,
    // room-12.
    controller->answerCompanionRequest(true);
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    EXPECT_EQ(success.at(0).at(0).toString().toStdString(), address);
    EXPECT_EQ(success.at(0).at(1).toString(), "room-12");
    // The presenter agreed to share already: the screen goes without a second question.
    EXPECT_TRUE(eventually(
        [&] { return controller->engine()->getClientInfo()->sharingType() == ClientInfo::SCREEN_MIRROR; }, 20000));
    // Logging out and destroying the controller first lets the scan below cover the shutdown
    // messages too.
    controller->logoutAll();
    controller.reset();
    for (const QString& line : messages)
        EXPECT_FALSE(containsCode(line, kCompanionCode)) << line.toStdString();
}

TEST_F(CompanionLoginTest, ANoALapsedQuestionOrAWrongCodeStartNothing)
{
    const std::string address = engineAddress(65);
    NativeReceiver receiver(address, false);
    ASSERT_TRUE(receiver.started);
    const quint16 port = enableCompanion();
    ASSERT_NE(port, 0);
    QSignalSpy notices(controller.get(), &Controller::notifyEvent);
    QSignalSpy closed(controller.get(), &Controller::companionConfirmationClosed);
    QSignalSpy logins(facade, &ClientEngine::loginByDefaultIP);
    auto asked = [&] { return questions(notices, ClientInfo::COMPANION_START_CONFIRM).size(); };

    // A wrong code is refused before anyone is asked.
    EXPECT_EQ(askToShare(port, address, QStringLiteral("4822")), "FAILAUTHEN");

    // The presenter says no.
    EXPECT_EQ(askToShare(port, address, kCompanionCode), "OK");
    ASSERT_TRUE(eventually([&] { return asked() == 1; }, 10000));
    controller->answerCompanionRequest(false);
    // A no starts no login by default address.
    EXPECT_EQ(logins.count(), 0);
    // An answer to a question already answered does nothing.
    controller->answerCompanionRequest(true);
    EXPECT_EQ(logins.count(), 0);

    // A second request replaces an open question, which gets a no: the
    // presenter's yes goes to the one on the screen, and starts one login.
    EXPECT_EQ(askToShare(port, address, kCompanionCode), "OK");
    EXPECT_EQ(askToShare(port, address, kCompanionCode), "OK");
    ASSERT_TRUE(eventually([&] { return asked() == 3; }, 10000));
    // A new spy counts only the logins started from here on.
    QSignalSpy replaced(facade, &ClientEngine::loginByDefaultIP);
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    controller->answerCompanionRequest(true);
    EXPECT_EQ(replaced.count(), 1);
    // The second yes finds no open question, so the count stays at one.
    controller->answerCompanionRequest(true);
    EXPECT_EQ(replaced.count(), 1);
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    controller->logoutAll();
    // Cleared so that the lapse case below counts from zero.
    logins.clear();

    // Nobody answers: the question closes with a no, and a late yes does nothing.
    controller->setConfirmationTimeoutMs(200);
    EXPECT_EQ(askToShare(port, address, kCompanionCode), "OK");
    ASSERT_TRUE(eventually([&] { return asked() == 4; }, 10000));
    ASSERT_TRUE(eventually([&] { return closed.count() == 1; }, 10000));
    controller->answerCompanionRequest(true);
    EXPECT_EQ(logins.count(), 0);
    EXPECT_EQ(asked(), 4); // the wrong code never asked
}

TEST_F(CompanionLoginTest, APreparedVolumesReceiverIsSuggestedAndLoggedInOnlyAfterAYes)
{
    const std::string address = engineAddress(66);
    NativeReceiver receiver(address, true);
    ASSERT_TRUE(receiver.started);
    QSignalSpy notices(controller.get(), &Controller::notifyEvent);
    auto suggested = [&] { return questions(notices, ClientInfo::RECEIVER_LOGIN_SUGGESTION); };
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    QSignalSpy lack(controller.get(), &Controller::lackCode);
    QSignalSpy logins(facade, &ClientEngine::loginByDefaultIP);

    // The real probe: it connects, tries the profile's code and leaves again.
    facade->startDiskImageLogin(QString::fromStdString(address), QString::fromLatin1(kReceiverCode), 0);
    ASSERT_TRUE(eventually([&] { return suggested().size() == 1; }, 20000));
    EXPECT_EQ(suggested().first().toStdString(), address);
    EXPECT_EQ(logins.count(), 0);
    EXPECT_EQ(success.count(), 0);

    controller->answerReceiverSuggestion(true);
    // ASSERT_EQ right after the call, with no waiting, shows the yes emits loginByDefaultIP inside
    // answerReceiverSuggestion.
    ASSERT_EQ(logins.count(), 1);
    // The profile's code is filled in: the receiver asks for none from the presenter.
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    // No lackCode signal: the receiver did ask for kReceiverCode, and the one passed in was
    // enough.
    EXPECT_EQ(lack.count(), 0);
    // The receiver becomes the first entry, index 0, of the current receiver list.
    EXPECT_EQ(controller->currentReceivers()->getDeviceIndexByIP(QString::fromStdString(address)), 0);
    // Suggested once per run: a second start suggests nothing.
    facade->startDiskImageLogin(QString::fromStdString(address), QString::fromLatin1(kReceiverCode), 0);
    controller->answerReceiverSuggestion(true);
    // Still one login: the second start raised no question for the yes to answer.
    EXPECT_EQ(logins.count(), 1);
    controller->logoutAll();
    controller.reset();
    for (const QString& line : messages)
        EXPECT_FALSE(containsCode(line, QString::fromLatin1(kReceiverCode))) << line.toStdString();
}

TEST_F(CompanionLoginTest, APreparedVolumesReceiverRefusedOrLeftUnansweredIsNotLoggedIn)
{
    struct Case
    {
        const char* name;
        bool answer; // false: refused; true: left to lapse, then a late yes
    } cases[] = {{"refused", false}, {"lapsed", true}};
    int host = 67;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling TearDown and SetUp gives each case a new controller and engine, and host++ gives
        // each its own address, 67 then 68.
        TearDown();
        SetUp();
        const std::string address = engineAddress(host++);
        NativeReceiver receiver(address, false);
        ASSERT_TRUE(receiver.started);
        controller->setConfirmationTimeoutMs(200);
        QSignalSpy notices(controller.get(), &Controller::notifyEvent);
        QSignalSpy closed(controller.get(), &Controller::receiverSuggestionClosed);
        QSignalSpy logins(facade, &ClientEngine::loginByDefaultIP);
        // No code is passed: this receiver asks for none.
        facade->startDiskImageLogin(QString::fromStdString(address), QString(), 0);
        ASSERT_TRUE(
            eventually([&] { return questions(notices, ClientInfo::RECEIVER_LOGIN_SUGGESTION).size() == 1; }, 20000));
        if (c.answer) {
            // In the lapse case it waits for receiverSuggestionClosed, so the yes that follows
            // comes after the question closed; in both cases no login starts.
            ASSERT_TRUE(eventually([&] { return closed.count() == 1; }, 10000));
        }
        controller->answerReceiverSuggestion(c.answer);
        EXPECT_EQ(logins.count(), 0);
    }
}
