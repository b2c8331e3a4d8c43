#include "DiscoveryTestSupport.h"
#include "FakeLegacyReceiver.h"
#include "NetnsPair.h"
#include "sdk/discovery/BroadcastDiscovery.h"
#include "sdk/discovery/DiscoveryTimings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using Reflexon2::BroadcastDiscovery;
using Reflexon2::DiscoveryTimings;

namespace
{
// Sender (this thread, and so the discovery threads it starts) in one
// namespace, the fake receiver's discovery responder in the other.
class BroadcastDiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pair.Ok()) << m_pair.Error();
        ASSERT_TRUE(m_pair.Enter(NetnsPair::Sender)) << "cannot enter the sender namespace";
    }

    void TearDown() override
    {
        BroadcastDiscovery::Stop();
        DiscoveryTimings::Get().Reset();
        m_responder.reset();
        m_pair.Leave();
    }

    void StartResponder(const std::vector<std::string>& answers)
    {
        m_responder = std::make_unique<FakeLegacyReceiver>(NetnsPair::Address(NetnsPair::Responder));
        bool started = false;
        ASSERT_TRUE(
            m_pair.RunIn(NetnsPair::Responder, [&] { started = m_responder->StartDiscoveryResponder(answers); }));
        ASSERT_TRUE(started);
    }

    static bool WaitIdle(int timeoutMs)
    {
        return waitUntil(timeoutMs, [] { return !BroadcastDiscovery::IsRunning(); });
    }

    NetnsPair m_pair;
    std::unique_ptr<FakeLegacyReceiver> m_responder;
    FoundReceivers m_found;
};
} // namespace

// Every probe is answered with hostile datagrams and the real announcement
// (whose own address field names another host); the whole 5 s run reports
// the receiver once, with the datagram's source address.
TEST_F(BroadcastDiscoveryTest, ReportsEachReceiverOncePerRunAndIgnoresBadAnswers)
{
    const std::string good = FakeLegacyReceiver::AnnouncementBytes(302, 0xA0, "Lobby", 8080, true);
    std::string wrongMagic = good;
    wrongMagic[1] = 'X';
    StartResponder({good.substr(0, 127), good + "x", wrongMagic, "PLPS", std::string(128, '\0'), good});

    ASSERT_EQ(BroadcastDiscovery::Start(&FoundReceivers::Callback, &m_found), 0);
    EXPECT_EQ(BroadcastDiscovery::Start(&FoundReceivers::Callback, &m_found), BroadcastDiscovery::kAlreadyRunning);
    ASSERT_TRUE(WaitIdle(8000)) << "the watchdog did not end the discovery";
    EXPECT_GE(m_responder->ProbeCount(), 3);

    const auto found = m_found.All();
    ASSERT_EQ(found.size(), 1u);
    const Reflexon2::BaseStationProperty& r = found[0];
    const unsigned char address[4] = {10, 77, 0, 2};
    EXPECT_EQ(std::memcmp(r.IpAddress, address, 4), 0);
    EXPECT_EQ(r.ProtocolType, Reflexon2::PROTOCOL_LEGACY);
    EXPECT_EQ(r.WiFiSSID, "FakeNet");
    EXPECT_EQ(r.CustomName, "FK-100");
    EXPECT_EQ(r.ProductRange, "Pallad");
    EXPECT_FALSE(r.RequestLoginCode);
    EXPECT_EQ(r.LoginCodeLen, 4);
    EXPECT_EQ(r.Port, 3268);
    EXPECT_EQ(r.ProtoVer[0], 1);
    EXPECT_EQ(r.ProtoVer[1], 0x2E);
    EXPECT_EQ(r.ProductID, 0x22u);
    EXPECT_EQ(r.VendorID, 0x33u);
}

// A discovery that its watchdog ended makes room for the next one, which
// reports the same receiver again; Stop ends a running one at once.
TEST_F(BroadcastDiscoveryTest, RestartsAfterTheWatchdogAndStopsOnRequest)
{
    DiscoveryTimings::Get().runUs = 700000;
    DiscoveryTimings::Get().probeMs = 200;
    StartResponder({FakeLegacyReceiver::AnnouncementBytes(302, 0xA0, "Lobby", 8080, true)});

    ASSERT_EQ(BroadcastDiscovery::Start(&FoundReceivers::Callback, &m_found), 0);
    ASSERT_TRUE(WaitIdle(5000));
    ASSERT_EQ(m_found.All().size(), 1u);

    DiscoveryTimings::Get().runUs = 60000000;
    ASSERT_EQ(BroadcastDiscovery::Start(&FoundReceivers::Callback, &m_found), 0);
    ASSERT_TRUE(m_found.WaitCount(2, 5000));
    BroadcastDiscovery::Stop();
    EXPECT_FALSE(BroadcastDiscovery::IsRunning());
    EXPECT_EQ(BroadcastDiscovery::Start(&FoundReceivers::Callback, &m_found), 0);
}

// No responder at all: the probes go out (the sender's own broadcasts come
// back to its sockets and are dropped) and nothing is reported.
TEST_F(BroadcastDiscoveryTest, OwnProbesAreNotReceivers)
{
    DiscoveryTimings::Get().runUs = 1200000;
    DiscoveryTimings::Get().probeMs = 100;
    ASSERT_EQ(BroadcastDiscovery::Start(&FoundReceivers::Callback, &m_found), 0);
    ASSERT_TRUE(WaitIdle(5000));
    EXPECT_TRUE(m_found.All().empty());
}
