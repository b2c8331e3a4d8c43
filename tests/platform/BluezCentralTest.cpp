// The BlueZ central against a stand-in BlueZ on a private bus: adapter state,
// the discovery calls, and devices' property changes as advertisements.
#include "BluezMockBus.h"

#include "platform/bluez/BluezCentral.h"

#include <QDBusMetaType>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace
{
using State = PlatformBleCentral::State;

// Records the central's callbacks under one mutex and wakes waitFor on each one. waitFor checks
// its condition under that lock, so conditions may read states and heard directly; elsewhere,
// advertisements() returns a copy.
class RecordingListener : public PlatformBleCentral::Listener
{
public:
    void centralStateChanged(State state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        states.push_back(state);
        m_changed.notify_all();
    }
    void peripheralDiscovered(const PlatformBleAdvertisement& advertisement) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        heard.push_back(advertisement);
        m_changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Gives up after 20 seconds and then returns the condition's last value.
        return m_changed.wait_for(lock, std::chrono::seconds(20), condition);
    }
    std::vector<PlatformBleAdvertisement> advertisements()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return heard;
    }

    std::vector<State> states;
    std::vector<PlatformBleAdvertisement> heard;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Polls every 20 ms for up to 20 seconds, then checks once more after the deadline, so a condition
// that turns true late still passes.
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

// Points the central at the test bus's address.
BluezCentral::Options on(const BluezMockBus& bus)
{
    BluezCentral::Options options;
    options.busAddress = bus.address();
    return options;
}

TEST(BluezCentralTest, FollowsTheAdapterAndScansOnlyWhenPowered)
{
    BluezMockBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error();
    RecordingListener listener;
    BluezCentral central(on(bus));
    central.setListener(&listener);
    // With BlueZ on the bus but no adapter, the state is Unsupported and scanning is refused.
    ASSERT_TRUE(eventually([&] { return central.state() == State::Unsupported; })); // BlueZ, but no adapter
    EXPECT_FALSE(central.startScan());

    // addAdapter returns the adapter's object path under /org/bluez.
    const std::string adapter = bus.addAdapter("hci0");
    ASSERT_EQ("/org/bluez/hci0", adapter);
    // states may hold more than one change, so only the last one must be PoweredOn.
    ASSERT_TRUE(
        listener.waitFor([&] { return !listener.states.empty() && listener.states.back() == State::PoweredOn; }));
    ASSERT_TRUE(central.startScan());
    ASSERT_TRUE(eventually([&] { return bus.property(adapter, "org.bluez.Adapter1", "Discovering").toBool(); }));
    // The adapter's recorded calls must end with the discovery filter set just before discovery
    // starts.
    const std::vector<std::string> calls = bus.calls(adapter);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("SetDiscoveryFilter", calls[calls.size() - 2]);
    EXPECT_EQ("StartDiscovery", calls.back());

    central.stopScan();
    ASSERT_TRUE(eventually([&] { return !bus.property(adapter, "org.bluez.Adapter1", "Discovering").toBool(); }));

    // Turning Powered off must move the state to PoweredOff and make a new scan fail.
    ASSERT_TRUE(bus.updateProperties(adapter, "org.bluez.Adapter1", {{QStringLiteral("Powered"), false}}));
    ASSERT_TRUE(listener.waitFor([&] { return listener.states.back() == State::PoweredOff; }));
    EXPECT_FALSE(central.startScan());
}

TEST(BluezCentralTest, DeviceChangesArriveAsAdvertisementsWithTheirData)
{
    BluezMockBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error();
    bus.addAdapter("hci0");
    RecordingListener listener;
    BluezCentral central(on(bus));
    central.setListener(&listener);
    ASSERT_TRUE(eventually([&] { return central.state() == State::PoweredOn; }));
    ASSERT_TRUE(central.startScan());

    // A device added during the scan is reported as an advertisement carrying its address as
    // identifier and its name.
    const std::string device = bus.addDevice("hci0", "AA:BB:CC:DD:EE:01", "NC");
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(listener.waitFor([&] { return listener.heard.size() >= 1; }));
    PlatformBleAdvertisement first = listener.advertisements().front();
    EXPECT_EQ("AA:BB:CC:DD:EE:01", first.identifier);
    EXPECT_EQ("NC", first.localName);
    EXPECT_EQ(-79, first.rssi); // the stand-in's figure for a new device
    EXPECT_TRUE(first.manufacturerData.empty());

    const QByteArray data = QByteArray::fromHex("11a30422ca36092c7fdcd807de84");
    // One update with RSSI -58, manufacturer id 0x1234 with data, and service data 01 02 under the
    // given UUID; waiting for the new RSSI picks out this report.
    ASSERT_TRUE(bus.advertise(device, -58, 0x1234, data, QStringLiteral("0000feed-0000-1000-8000-00805f9b34fb"),
                              QByteArray::fromHex("0102")))
        << bus.error();
    ASSERT_TRUE(listener.waitFor([&] { return listener.heard.back().rssi == -58; }));
    const PlatformBleAdvertisement second = listener.advertisements().back();
    EXPECT_EQ("AA:BB:CC:DD:EE:01", second.identifier);
    EXPECT_EQ("NC", second.localName);
    EXPECT_EQ(-58, second.rssi);
    ASSERT_EQ(1u, second.manufacturerData.size());
    EXPECT_EQ(0x1234, second.manufacturerData[0].first);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), second.manufacturerData[0].second);
    ASSERT_EQ(1u, second.serviceData.size());
    EXPECT_EQ("0000feed-0000-1000-8000-00805f9b34fb", second.serviceData[0].first);
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), second.serviceData[0].second);

    // A figure BlueZ no longer has is no advertisement.
    bus.removeDevice("/org/bluez/hci0", device);
    // After the removal, the next report must belong to the new device, identified by both its
    // name and its address.
    bus.addDevice("hci0", "AA:BB:CC:DD:EE:02", "TV");
    ASSERT_TRUE(listener.waitFor([&] { return listener.heard.back().localName == "TV"; }));
    EXPECT_EQ("TV", listener.advertisements().back().localName);
    EXPECT_EQ("AA:BB:CC:DD:EE:02", listener.advertisements().back().identifier);
}

// A map of one entry, marshalled with the given key and value types.
template <typename Key, typename Value>
QVariant mapOf(const Key& key, const Value& value)
{
    // beginMap takes the key and value type ids, so the entry goes out with exactly those D-Bus
    // types; quint16 and QString, for example, give a{qs}.
    QDBusArgument map;
    map.beginMap(qMetaTypeId<Key>(), qMetaTypeId<Value>());
    map.beginMapEntry();
    map << key << value;
    map.endMapEntry();
    map.endMap();
    return QVariant::fromValue(map);
}

// Whoever owns BlueZ's name may send values of other types than BlueZ's:
// each is passed over, and the central goes on reading advertisements.
TEST(BluezCentralTest, ValuesOfOtherTypesArePassedOver)
{
    // Registering these types lets QVariants that hold them be marshalled into the signals and
    // properties below.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<int>>();
    qDBusRegisterMetaType<QList<QByteArray>>();
    BluezMockBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error();
    bus.addAdapter("hci0");
    RecordingListener listener;
    BluezCentral central(on(bus));
    central.setListener(&listener);
    ASSERT_TRUE(eventually([&] { return central.state() == State::PoweredOn; }));
    ASSERT_TRUE(central.startScan());
    const std::string device = bus.addDevice("hci0", "AA:BB:CC:DD:EE:03", "NC");
    ASSERT_TRUE(listener.waitFor([&] { return listener.heard.size() >= 1; }));

    // Each row sends a signal or property whose D-Bus types differ from the standard ones:
    // InterfacesAdded oa{sa{sv}}, InterfacesRemoved oas, PropertiesChanged sa{sv}as, and byte
    // arrays as data values.
    const QVariant path = QVariant::fromValue(QDBusObjectPath(QString::fromStdString(device)));
    const QVariant texts =
        QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("org.bluez.Device1"), QStringLiteral("x")}});
    const QVariant none = QStringList();
    const QString deviceInterface = QStringLiteral("org.bluez.Device1");
    const char* objects = "org.freedesktop.DBus.ObjectManager";
    const char* properties = "org.freedesktop.DBus.Properties";
    // Manufacturer data whose value is a variant holding a list of byte arrays rather than one
    // byte array.
    QDBusArgument lists;
    lists.beginMap(qMetaTypeId<quint16>(), qMetaTypeId<QDBusVariant>());
    lists.beginMapEntry();
    lists << quint16(0x1234) << QDBusVariant(QVariant::fromValue(QList<QByteArray>{"ab", "cd"}));
    lists.endMapEntry();
    lists.endMap();
    struct Row
    {
        const char* what;
        std::function<bool()> send;
    };
    const Row rows[] = {
        {"added interfaces as a list of numbers",
         [&] {
             return bus.emitSignal("/", objects, "InterfacesAdded", "oai", {path, QVariant::fromValue(QList<int>{1})});
         }},
        {"added interfaces as texts",
         [&] {
             return bus.emitSignal("/", objects, "InterfacesAdded", "oa{ss}", {path, texts});
         }},
        {"removed interfaces as a dictionary",
         [&] {
             return bus.emitSignal("/", objects, "InterfacesRemoved", "oa{ss}", {path, texts});
         }},
        {"changed properties as texts",
         [&] {
             return bus.emitSignal(device, properties, "PropertiesChanged", "sa{ss}as", {deviceInterface, texts, none});
         }},
        {"manufacturer data of texts",
         [&] { return bus.set(device, "ManufacturerData", mapOf(quint16(0x1234), QStringLiteral("ab"))); }},
        {"manufacturer data of byte lists",
         [&] { return bus.set(device, "ManufacturerData", QVariant::fromValue(lists)); }},
        {"service data of texts",
         [&] {
             return bus.set(device, "ServiceData",
                            mapOf(QStringLiteral("0000feed-0000-1000-8000-00805f9b34fb"), QStringLiteral("ab")));
         }},
    };
    // Each row is followed by a valid update with an RSSI one lower than the last (-41, -42, ...),
    // so waiting for that RSSI proves the central read past the bad value. The manufacturer data
    // must then be the valid 01 02.
    int rssi = -40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.send()) << bus.error();
        --rssi;
        ASSERT_TRUE(bus.advertise(device, rssi, 0x1234, QByteArray::fromHex("0102"))) << bus.error();
        ASSERT_TRUE(listener.waitFor([&] { return listener.heard.back().rssi == rssi; }));
        const PlatformBleAdvertisement last = listener.advertisements().back();
        ASSERT_EQ(1u, last.manufacturerData.size());
        EXPECT_EQ((std::vector<uint8_t>{1, 2}), last.manufacturerData[0].second);
    }
}

TEST(BluezCentralTest, NoBusMeansNoBluetooth)
{
    BluezCentral::Options options;
    // No bus listens at this path, so the central settles on Unsupported and refuses to scan.
    options.busAddress = "unix:path=/nonexistent/veylis-test-bus";
    BluezCentral central(options);
    EXPECT_TRUE(eventually([&] { return central.state() == State::Unsupported; }));
    EXPECT_FALSE(central.startScan());
}

} // namespace
