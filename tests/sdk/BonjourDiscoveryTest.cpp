#include "DiscoveryTestSupport.h"
#include "NetnsPair.h"
#include "sdk/discovery/Discovery.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace
{
const Reflexon2::BaseStationProperty* byName(const std::vector<Reflexon2::BaseStationProperty>& all,
                                             const std::string& name)
{
    for (const auto& r : all)
        if (r.HostName == name)
            return &r;
    return nullptr;
}

// How many of the process's threads have this name now.
int threadsNamed(const std::string& name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (entry->d_name[0] != '.' && std::getline(comm, line) && line == name)
            ++count;
    }
    closedir(tasks);
    return count;
}
} // namespace

// A real avahi-daemon on each side of the namespace pair; the responder
// publishes one service of each type and the SDK-wide discovery reports
// both, once per browsing period, and again after a stop and start.
TEST(BonjourDiscovery, ReportsBothServiceTypesWithTheirTxtValues)
{
    NetnsPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Sender)) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Responder)) << pair.Error();
    ASSERT_TRUE(pair.Publish("Room 4", "_reflexon2upc._tcp", 1234,
                             {"WiFiSSID=RoomNet", "ProductId=34944", "VendorId=536870912"}))
        << pair.Error();
    ASSERT_TRUE(pair.Publish("Hall", "_reflexon2s._tcp", 6542, {"ProductId=7abc"})) << pair.Error();
    // The client library reaches the sender side's daemon through its bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", pair.BusAddress(NetnsPair::Sender).c_str(), 1);
    ASSERT_TRUE(pair.Enter(NetnsPair::Sender));

    FoundReceivers found;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        found.Clear();
        ASSERT_EQ(Reflexon2::StartDiscovery(&FoundReceivers::Callback, &found), 0);
        ASSERT_TRUE(found.WaitCount(2, 20000)) << "services not reported";
        // Each service type's Avahi thread has a name of its own, not the
        // name of the thread that started it; both end with the discovery.
        EXPECT_EQ(threadsNamed("BonjourBrowse"), 2);
        Reflexon2::StopDiscovery();
        EXPECT_EQ(threadsNamed("BonjourBrowse"), 0);

        const auto all = found.All();
        ASSERT_EQ(all.size(), 2u);
        const unsigned char address[4] = {10, 77, 0, 2};
        const Reflexon2::BaseStationProperty* room = byName(all, "Room 4");
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->ProtocolType, Reflexon2::PROTOCOL_NATIVE);
        EXPECT_EQ(room->WiFiSSID, "RoomNet");
        EXPECT_EQ(room->ProductID, 34944u);
        EXPECT_EQ(room->VendorID, 536870912u);
        EXPECT_EQ(std::memcmp(room->IpAddress, address, 4), 0);
        EXPECT_EQ(room->EndpointType, 100);
        const Reflexon2::BaseStationProperty* hall = byName(all, "Hall");
        ASSERT_NE(hall, nullptr);
        EXPECT_EQ(hall->ProtocolType, Reflexon2::PROTOCOL_UNIFIED);
        EXPECT_EQ(hall->WiFiSSID, "");
        EXPECT_EQ(hall->ProductID, 7u);
        EXPECT_EQ(hall->VendorID, 0u);
        EXPECT_EQ(std::memcmp(hall->IpAddress, address, 4), 0);
    }
    pair.Leave();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A service whose host has no IPv4 address: the IPv4 resolve fails, the
// second resolve takes the IPv6 address, and the service is reported with
// address 0.
TEST(BonjourDiscovery, ServiceWithoutAnIpv4AddressIsReportedWithAddressZero)
{
    NetnsPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Sender)) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Responder)) << pair.Error();
    ASSERT_TRUE(pair.PublishAddress("v6only.local", "fd00::77")) << pair.Error();
    ASSERT_TRUE(pair.Publish("Annex", "_reflexon2s._tcp", 6542, {"ProductId=5"}, "v6only.local")) << pair.Error();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", pair.BusAddress(NetnsPair::Sender).c_str(), 1);
    ASSERT_TRUE(pair.Enter(NetnsPair::Sender));

    FoundReceivers found;
    ASSERT_EQ(Reflexon2::StartDiscovery(&FoundReceivers::Callback, &found), 0);
    ASSERT_TRUE(found.WaitCount(1, 30000)) << "service not reported";
    Reflexon2::StopDiscovery();
    const auto all = found.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].HostName, "Annex");
    EXPECT_EQ(all[0].ProtocolType, Reflexon2::PROTOCOL_UNIFIED);
    EXPECT_EQ(all[0].ProductID, 5u);
    const unsigned char zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(all[0].IpAddress, zero, 4), 0);
    pair.Leave();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A dual-stack pair (mDNS over IPv4 and IPv6 on both daemons, as on a default
// desktop): the service shows up over both, and is reported with its IPv4
// address, not with 0 after an IPv6 resolve gave up.
TEST(BonjourDiscovery, DualStackHostReportsTheIpv4Address)
{
    NetnsPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Sender, true)) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Responder, true)) << pair.Error();
    ASSERT_TRUE(pair.Publish("Room 4", "_reflexon2upc._tcp", 1234, {"ProductId=34944"})) << pair.Error();
    ASSERT_TRUE(pair.Publish("Hall", "_reflexon2s._tcp", 6542, {"ProductId=7"})) << pair.Error();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", pair.BusAddress(NetnsPair::Sender).c_str(), 1);
    ASSERT_TRUE(pair.Enter(NetnsPair::Sender));

    FoundReceivers found;
    ASSERT_EQ(Reflexon2::StartDiscovery(&FoundReceivers::Callback, &found), 0);
    ASSERT_TRUE(found.WaitCount(2, 30000)) << "services not reported";
    Reflexon2::StopDiscovery();
    const unsigned char address[4] = {10, 77, 0, 2};
    for (const auto& receiver : found.All()) {
        SCOPED_TRACE(receiver.HostName);
        EXPECT_EQ(std::memcmp(receiver.IpAddress, address, 4), 0)
            << int(receiver.IpAddress[0]) << "." << int(receiver.IpAddress[1]) << "." << int(receiver.IpAddress[2])
            << "." << int(receiver.IpAddress[3]);
    }
    pair.Leave();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The sender's daemon restarts while browsing: browsing resumes by itself
// and the receivers are reported again, without a stop and start.
TEST(BonjourDiscovery, BrowsingResumesAfterTheDaemonRestarts)
{
    NetnsPair pair;
    ASSERT_TRUE(pair.Ok()) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Sender)) << pair.Error();
    ASSERT_TRUE(pair.StartAvahi(NetnsPair::Responder)) << pair.Error();
    ASSERT_TRUE(pair.Publish("Room 4", "_reflexon2upc._tcp", 1234, {"ProductId=34944"})) << pair.Error();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", pair.BusAddress(NetnsPair::Sender).c_str(), 1);
    ASSERT_TRUE(pair.Enter(NetnsPair::Sender));

    FoundReceivers found;
    ASSERT_EQ(Reflexon2::StartDiscovery(&FoundReceivers::Callback, &found), 0);
    ASSERT_TRUE(found.WaitCount(1, 20000)) << "service not reported";
    ASSERT_TRUE(pair.RestartAvahi(NetnsPair::Sender)) << pair.Error();
    EXPECT_TRUE(found.WaitCount(2, 30000)) << "browsing did not resume";
    Reflexon2::StopDiscovery();
    const auto all = found.All();
    ASSERT_GE(all.size(), 2u);
    const unsigned char address[4] = {10, 77, 0, 2};
    EXPECT_EQ(all[1].HostName, "Room 4");
    EXPECT_EQ(std::memcmp(all[1].IpAddress, address, 4), 0);
    pair.Leave();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
