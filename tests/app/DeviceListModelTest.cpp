/*
 * Tests DeviceListModel's row bookkeeping and its reads under concurrent writes. The first test
 * checks that appending skips a pointer already present and a device equal by name and IP, that
 * lookups are exact, and that out-of-range rows are harmless. The second runs a test receiver,
 * lets a discovery callback and repeated logins on two threads write the same Device's name, and
 * reads name and type through the model in the meantime.
 */
#include "app/DeviceListModel.h"

#include "../engine/EngineTestSupport.h"
#include "../engine/NativeTestReceiver.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "engine/ClientEngineBase.h"
#include "engine/Device.h"
#include "mirroring/NativeTimings.h"

#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

TEST(DeviceListModelTest, RowsLookupsAndDuplicates)
{
    Device hall("Hall", "10.0.0.1");
    Device hallAgain("Hall", "10.0.0.1");
    // The IP is the same as hall's, but name and type differ, so this is a distinct row.
    Device lab("Lab", "10.0.0.1", Device::PL_HW_PROJECTOR);
    DeviceListModel model;
    QSignalSpy count(&model, &DeviceListModel::countChanged);
    model.appendDevice(&hall);
    // The same pointer again and a device equal by name and IP add no row, so only two
    // countChanged signals fire.
    model.appendDevice(&hall);
    model.appendDevice(&hallAgain);
    model.appendDevice(&lab);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(count.count(), 2);
    // IP lookup returns the first matching row, here 0 even though Lab shares the IP.
    EXPECT_EQ(model.getDeviceIndexByIP("10.0.0.1"), 0);
    EXPECT_EQ(model.getDeviceIndexByName("Lab"), 1);
    // Name lookup is case-sensitive.
    EXPECT_EQ(model.getDeviceIndexByName("lab"), -1);
    EXPECT_EQ(model.data(model.index(1), DeviceListModel::TypeRole).toInt(), int(Device::PL_HW_PROJECTOR));
    EXPECT_TRUE(model.contains(QVariantMap{{"name", "Hall"}, {"ip", "10.0.0.1"}}));
    EXPECT_FALSE(model.contains(QVariantMap{{"name", "Hall"}, {"ip", "10.0.0.2"}}));
    // contains needs both name and IP; a map with only an IP does not match.
    EXPECT_FALSE(model.contains(QVariantMap{{"ip", "10.0.0.1"}}));

    // An out-of-range row still yields the three keys, each with an invalid value.
    const QVariantMap outside = model.get(5);
    EXPECT_EQ(outside.keys(), (QStringList{"ip", "name", "type"}));
    for (const QVariant& value : outside)
        EXPECT_FALSE(value.isValid());
    EXPECT_EQ(model.getDevice(5), nullptr);

    count.clear();
    model.removeDevice(-1);
    EXPECT_EQ(model.rowCount(), 2);
    model.removeDevice(0);
    EXPECT_EQ(model.getDeviceIndexByName("Lab"), 0);
    model.clear();
    model.clear();
    // Four signals are expected from these four calls, even though the negative removal and the
    // second clear change no rows.
    EXPECT_EQ(count.count(), 4);
}

// The window reads a receiver's name and type while discovery (on its own
// thread) and a login (on the receiver's queue) write them: every read gives
// one whole value, and the thread checker sees no race.
TEST(DeviceListModelTest, TheWindowReadsANameThatDiscoveryAndALoginRewrite)
{
    // A short keep-alive interval for the logins; Reset restores it at the end.
    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    const std::string address = engineAddress(213);
    NativeTestReceiver::Setup setup;
    setup.name = "room-7";
    setup.loginCode.clear();
    NativeTestReceiver receiver(address, setup);
    ASSERT_TRUE(receiver.started);
    const QString ip = QString::fromStdString(address);
    // The device the model shows is the one the two threads below rename.
    Device* device = ClientEngineBase::deviceFor(ip);
    DeviceListModel model;
    model.appendDevice(device);

    // Discovery names the receiver by its network name, the login by its host name.
    Reflexon2::BaseStationProperty found;
    found.ProductID = SUPPORTED_PRODUCT_ID;
    found.WiFiSSID = "a network name long enough to be kept outside the string";
    // Fills the four address bytes of the discovery record from the dotted address.
    sscanf(address.c_str(), "%hhu.%hhu.%hhu.%hhu", &found.IpAddress[0], &found.IpAddress[1], &found.IpAddress[2],
           &found.IpAddress[3]);
    ClientEngineBase discovery;
    ClientEngineBase login;
    std::atomic<bool> done{false};
    std::thread discovering([&] {
        while (!done)
            DISCOVERY_CALLBACK_FUNCTION(&found, &discovery);
    });
    std::thread loggingIn([&] {
        // Three login and logout rounds, so the receiver must see at least three command
        // connections.
        for (int round = 0; round < 3; ++round) {
            login.loginByIP(ip, QString());
            login.logout(device);
        }
        // Setting done ends both the discovery loop and the reading loop.
        done = true;
    });
    // Before either has named it, the device has no name.
    const QSet<QString> names{QString(), QStringLiteral("room-7"), QString::fromStdString(found.WiFiSSID), ip};
    int reads = 0;
    while (!done) {
        // Each read must be one of the whole values in names; a torn string would match none of
        // them.
        const QString name = model.data(model.index(0), DeviceListModel::NameRole).toString();
        EXPECT_TRUE(names.contains(name)) << '"' << name.toStdString() << '"';
        // The type is read only to take part in the race; its value is not checked.
        model.data(model.index(0), DeviceListModel::TypeRole);
        ++reads;
    }
    loggingIn.join();
    discovering.join();
    // Restores the default timings for the tests that follow.
    Reflexon2::NativeTimings::Get().Reset();
    EXPECT_GT(reads, 0);
    EXPECT_GE(receiver.fake.CommandConnections(), 3);
}
