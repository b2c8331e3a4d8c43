// The stop combination pressed at the desktop ends a running share, through
// the same path the application wires: the engine facade's hot key, the
// controller's stop signal, and the stop the mini panel then asks for.
#include "app/Controller.h"
#include "app/DeviceListModel.h"

#include "common/TempDir.h"
#include "engine/ClientInfo.h"
#include "engine/Device.h"
#include "engine/DesktopClientContainer.h"
#include "mirroring/NativeTimings.h"

#include "../engine/EngineTestSupport.h"
#include "../engine/NativeTestReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>

namespace
{
// The presenter's keyboard, on a connection of the test's own.
struct Keyboard
{
    X11DisplayPtr display = x11::openDisplay(nullptr);

    void press(std::initializer_list<KeySym> keys)
    {
        for (KeySym key : keys)
            XTestFakeKeyEvent(display.get(), XKeysymToKeycode(display.get(), key), True, CurrentTime);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            XTestFakeKeyEvent(display.get(), XKeysymToKeycode(display.get(), *key), False, CurrentTime);
        XSync(display.get(), False);
    }
};

// A receiver named "room-14" that logs in without a code.
struct NativeReceiver : NativeTestReceiver
{
    explicit NativeReceiver(const std::string& address) : NativeTestReceiver(address, setup()) { }
    static Setup setup()
    {
        Setup s;
        s.name = "room-14";
        s.loginCode = "";
        return s;
    }
};
} // namespace

TEST(HotKeyStopsSharingTest, ControlSuperSStopsTheScreenShare)
{
    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.display) << "needs the test display";
    const std::string address = engineAddress(74);
    const QString ip = QString::fromStdString(address);
    NativeReceiver receiver(address);
    ASSERT_TRUE(receiver.started);
    TempDir dir;
    const QString base = QString::fromStdString(dir.path());
    Controller controller(
        nullptr, false, std::make_unique<DesktopClientContainer>(),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    // What the mini panel does on the controller's stop signal.
    QObject::connect(&controller, &Controller::hotkeyStopMirroring, &controller, [&controller] {
        for (Device* device : controller.currentReceivers()->deviceList())
            controller.stopMirroring(device->getIP());
    });
    QSignalSpy stopAsked(&controller, &Controller::hotkeyStopMirroring);
    QSignalSpy success(&controller, &Controller::loginSuccess);
    // The stored combinations, the stop one at its default.
    controller.registerHotkey();
    EXPECT_EQ(controller.getHotkeyValue(QStringLiteral("HOTKEY_STOP")), QStringLiteral("Ctrl+Meta+S"));

    ASSERT_TRUE(controller.login(ip));
    ASSERT_TRUE(eventually([&] { return success.count() == 1; }, 20000));
    ASSERT_TRUE(controller.startMirroring(ip));
    ClientInfo* info = controller.engine()->getClientInfo();
    auto sharing = [&] {
        return info->sharingType() == ClientInfo::SCREEN_MIRROR && info->streamState() == ClientInfo::STREAM_START;
    };
    ASSERT_TRUE(eventually(sharing, 20000));

    keyboard.press({XK_Control_L, XK_Super_L, XK_s});
    ASSERT_TRUE(eventually([&] { return info->streamState() == ClientInfo::STREAM_STOP; }, 20000));
    EXPECT_EQ(stopAsked.count(), 1);
    EXPECT_EQ(info->sharingType(), ClientInfo::SHARE_NONE);
    // Still logged in: the hot key stops the share, not the connection.
    EXPECT_EQ(controller.currentReceivers()->getDeviceIndexByIP(ip), 0);

    controller.logoutAll();
    Reflexon2::NativeTimings::Get().Reset();
}
