#include "app/Controller.h"
#include "app/DeviceListModel.h"

#include "common/TempDir.h"
#include "engine/DesktopClientContainer.h"
#include "mirroring/NativeTimings.h"

#include "../engine/EngineTestSupport.h"
#include "CodeLeak.h"
#include "../engine/NativeTestReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace
{
// A native receiver named "room-7"; with codeRequired it asks for "1234".
struct NativeReceiver : NativeTestReceiver
{
    NativeReceiver(const std::string& address, bool codeRequired) : NativeTestReceiver(address, setup(codeRequired)) {}
    static Setup setup(bool codeRequired)
    {
        Setup s;
        s.name = "room-7";
        s.ssid = "ssid-7";
        s.askForCode = codeRequired;
        s.loginCode = codeRequired ? "1234" : "";
        return s;
    }
};

struct ControllerEngineTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    QStringList messages;
    QtMessageHandler previous = nullptr;
    static ControllerEngineTest* current;

    void SetUp() override
    {
        Reflexon2::NativeTimings::Get().keepAliveMs = 100;
        current = this;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            current->messages << m;
        });
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        Reflexon2::NativeTimings::Get().Reset();
    }
    std::unique_ptr<Controller> makeController()
    {
        return std::make_unique<Controller>(
            nullptr, false, std::make_unique<DesktopClientContainer>(),
            Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    }
};
ControllerEngineTest* ControllerEngineTest::current = nullptr;
} // namespace

TEST_F(ControllerEngineTest, ATypedAddressLogsInAndIsListedAsCurrent)
{
    const std::string address = engineAddress(61);
    NativeReceiver receiver(address, false);
    ASSERT_TRUE(receiver.started);
    auto controller = makeController();
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    ASSERT_TRUE(controller->login(QString::fromStdString(address)));
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    EXPECT_EQ(success.at(0).at(1).toString(), "room-7");
    EXPECT_EQ(controller->currentReceivers()->getDeviceIndexByIP(QString::fromStdString(address)), 0);
    controller->logoutAll();
    EXPECT_EQ(controller->currentReceivers()->rowCount(), 0);
}

TEST_F(ControllerEngineTest, AReceiverThatAsksForACodeGetsTheTypedOneAndItIsNeverLogged)
{
    const std::string address = engineAddress(62);
    NativeReceiver receiver(address, true);
    ASSERT_TRUE(receiver.started);
    auto controller = makeController();
    QSignalSpy lack(controller.get(), &Controller::lackCode);
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    controller->login(QString::fromStdString(address));
    ASSERT_TRUE(eventually([&] { return lack.count() == 1; }, 20000));
    ASSERT_TRUE(controller->loginWithCode(QString::fromStdString(address), "1234"));
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    EXPECT_EQ(controller->currentReceivers()->rowCount(), 1);
    controller->logoutAll();
    controller.reset();
    for (const QString& line : messages)
        EXPECT_FALSE(containsCode(line, QStringLiteral("1234"))) << line.toStdString();
}

TEST_F(ControllerEngineTest, AConnectionFileLogsInWhenItsNameMatches)
{
    const std::string address = engineAddress(63);
    NativeReceiver receiver(address, false);
    ASSERT_TRUE(receiver.started);
    auto controller = makeController();
    QSignalSpy success(controller.get(), &Controller::loginSuccess);
    controller->onLogin_Valdor(QString::fromStdString(address), "room-7");
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    controller->logoutAll();
}
