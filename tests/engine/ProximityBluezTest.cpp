// The proximity detector over the BlueZ central, against a stand-in BlueZ on
// a private bus: an advertising receiver becomes the closest, with its room,
// address and code.
#include "ProximityTestSupport.h"

#include "common/ManualClock.h"
#include "platform/BluezMockBus.h"
#include "platform/bluez/BluezCentral.h"

#include <gtest/gtest.h>

namespace
{

template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(ProximityBluezTest, AnAdvertisingReceiverBecomesTheClosestWithItsRoomAddressAndCode)
{
    BluezMockBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error();
    const std::string adapter = bus.addAdapter("hci0");
    BluezCentral::Options busOptions;
    busOptions.busAddress = bus.address();
    auto central = std::make_shared<BluezCentral>(busOptions);

    KSNearcueHandler::Options options;
    options.clock = std::make_shared<ManualClock>(); // no decay while the test runs
    options.mainThread = [](std::function<void()> block) { block(); };
    KSNearcueHandler handler(central, options);
    RecordingNearcueDelegate delegate;
    handler.setDelegate(&delegate);
    ASSERT_TRUE(eventually([&] { return handler.mCurrentState() == int(PlatformBleCentral::State::PoweredOn); }));
    ASSERT_TRUE(handler.scanForNearcueService(true));
    ASSERT_TRUE(eventually([&] { return bus.property(adapter, "org.bluez.Adapter1", "Discovering").toBool(); }));

    // Another device nearby, and the receiver: seen first without its data.
    const std::string tv = bus.addDevice("hci0", "AA:BB:CC:DD:EE:09", "TV");
    const std::string receiver = bus.addDevice("hci0", "AA:BB:CC:DD:EE:01", "NC");
    const QByteArray room = nearcuefixture::room1();
    ASSERT_TRUE(bus.advertise(tv, -40, 0x00ff, QByteArray::fromHex("0102030405060708")));
    ASSERT_TRUE(bus.advertise(receiver, -52, uint16_t(uint8_t(room[0]) | (uint8_t(room[1]) << 8)), room.mid(2)))
        << bus.error();

    // The data and the new figure come as separate changes.
    ASSERT_TRUE(eventually([&] {
        auto item = handler.closestPeer();
        return item && item->aveRssi() == -52.0;
    }));
    auto closest = handler.closestPeer();
    EXPECT_EQ("AA:BB:CC:DD:EE:01", closest->peripheral().identifier.toStdString());
    EXPECT_EQ("Room 1", closest->receiverName().toStdString());
    EXPECT_EQ("10.0.0.5", closest->ipAddress().toStdString());
    EXPECT_EQ("1207", closest->loginCode().toStdString());
    EXPECT_EQ(std::vector<std::string>{"AA:BB:CC:DD:EE:01"}, delegate.closestReports());
    EXPECT_FALSE(handler.getItemByUUID(QStringLiteral("AA:BB:CC:DD:EE:09")));

    ASSERT_TRUE(handler.scanForNearcueService(false));
    EXPECT_TRUE(eventually([&] { return !bus.property(adapter, "org.bluez.Adapter1", "Discovering").toBool(); }));
    handler.setDelegate(nullptr);
}

} // namespace
