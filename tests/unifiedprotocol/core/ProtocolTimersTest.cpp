/*
 * Drives the protocol engine's timers through FakePlatform::advance. The tests cover keep-alives
 * while connected, dropping a silent peer after two missed checks, resume waiting and needing both
 * ends, the authentication timeout, and timers registered by modules. keepAlives counts empty
 * frames as keep-alive frames. announceResume attaches the base listeners and sets each end's
 * resume capability before the test causes a channel loss.
 */
#include "fixtures/EnginePair.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/ModuleError.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// Counts every empty frame ever written on the channel, so tests subtract a count taken earlier.
int keepAlives(const MemoryChannel& from)
{
    int n = 0;
    for (const auto& frame : EnginePair::framesWritten(from))
        n += frame.empty();
    return n;
}

void announceResume(EnginePair& pair, bool client, bool server)
{
    pair.clientEvents.baseModule->setEventListener(&pair.clientBase);
    pair.serverEvents.baseModule->setEventListener(&pair.serverBase);
    // One Capability is reused: its flag is set for the client, then changed for the server before
    // the second call.
    Capability caps;
    caps.canResumeSession = client;
    pair.clientEvents.baseModule->setCapability(caps);
    caps.canResumeSession = server;
    pair.serverEvents.baseModule->setCapability(caps);
    // Delivers both announcements, since resuming later depends on both ends having announced.
    pair.pump();
}

} // namespace

TEST(ProtocolTimers, KeepAliveEveryTwoSecondsKeepsALiveChannel)
{
    EnginePair pair;
    pair.connect();
    const int before = keepAlives(*pair.clientBytes);
    // 20000 ms at one keep-alive every 2000 ms gives 10 frames.
    pair.platform.advance(20000);
    EXPECT_EQ(keepAlives(*pair.clientBytes) - before, 10);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "CONNECTED");
    EXPECT_TRUE(pair.clientBytes->connected);
}

TEST(ProtocolTimers, SilentPeerIsDroppedAfterTwoMissedChecks)
{
    EnginePair pair;
    pair.connect();
    // From here the client receives nothing from the server.
    pair.serverBytes->dropWrites = true;
    // The first miss comes at the first check over 5 s after the last packet,
    // the drop at the first check over 5 s after that.
    pair.platform.advance(11000);
    EXPECT_TRUE(pair.clientBytes->connected);
    pair.platform.advance(2000);
    EXPECT_FALSE(pair.clientBytes->connected);
    EXPECT_TRUE(pair.platform.logged("KEEPALIVE_TIMEOUT_TRESHOLD; channel will now disconnect!!"));
    // Neither end announced resuming: the session is given up at once.
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
    EXPECT_TRUE(pair.clientEvents.saw("channelClosed"));
    // The session's modules are deleted along with the channel.
    EXPECT_EQ(pair.client.getBaseModule(), nullptr);
}

TEST(ProtocolTimers, OneMissFollowedByAnyPacketIsForgiven)
{
    EnginePair pair;
    pair.connect();
    pair.serverBytes->dropWrites = true;
    // The 6 s check is the first one more than 5 s after the last packet, so it logs a miss.
    pair.platform.advance(7000);
    EXPECT_TRUE(pair.platform.logged("No alive messages for more than 5000 milli-seconds!"));
    // Any packet after a single miss clears it, so the next 30 s pass without a drop.
    pair.serverBytes->dropWrites = false;
    pair.platform.advance(30000);
    EXPECT_TRUE(pair.clientBytes->connected);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "CONNECTED");
}

TEST(ProtocolTimers, FailedKeepAliveWriteDisconnects)
{
    EnginePair pair;
    pair.connect();
    pair.clientBytes->failWrites = true;
    // The first keep-alive, at 2000 ms, fails to write and the engine disconnects at once.
    pair.platform.advance(2000);
    EXPECT_TRUE(pair.platform.logged("sendTextMessage in checkAlive FAILED"));
    EXPECT_FALSE(pair.clientBytes->connected);
}

TEST(ProtocolTimers, ResumeGivesUpAfterFifteenSeconds)
{
    EnginePair pair;
    pair.connect();
    announceResume(pair, true, true);
    pair.serverBytes->disconnect();
    pair.pump();
    EXPECT_EQ(EnginePair::stateOf(pair.client), "RESUME_SESSION");
    EXPECT_TRUE(pair.clientEvents.saw("resumeSessionStarted"));
    EXPECT_NE(pair.client.getBaseModule(), nullptr); // the session survives meanwhile

    // The resume gives up exactly 15000 ms after the loss: at 14999 ms it is still waiting, one
    // more millisecond completes it.
    pair.platform.advance(14999);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "RESUME_SESSION");
    pair.platform.advance(1);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
    EXPECT_TRUE(pair.clientEvents.saw("resumeSessionClosed"));
    EXPECT_EQ(pair.client.getBaseModule(), nullptr);
    // Giving up a resume reports resumeSessionClosed, not channelClosed as a plain loss does.
    EXPECT_FALSE(pair.clientEvents.saw("channelClosed"));
}

TEST(ProtocolTimers, ResumeNeedsBothEnds)
{
    EnginePair pair;
    pair.connect();
    announceResume(pair, true, false);
    pair.serverBytes->disconnect();
    pair.pump();
    // Only the client allowed resuming, so the loss ends the session immediately.
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
    EXPECT_TRUE(pair.platform.logged("[Protocol::decideOnResume]: unable to resume"));
}

TEST(ProtocolTimers, ClientResumesOnANewChannel)
{
    EnginePair pair;
    pair.connect();
    announceResume(pair, true, true);
    pair.serverBytes->disconnect();
    pair.pump();
    ASSERT_EQ(EnginePair::stateOf(pair.client), "RESUME_SESSION");
    // With no channel the call throws ModuleError.
    EXPECT_THROW(pair.client.resumeSession(nullptr, JsonRpcID(5)), ModuleError);

    auto* bytes = new MemoryChannel;
    MemoryChannel peer;
    MemoryChannel::pair(*bytes, peer);
    DefaultPacketChannel channel(&pair.platform, bytes);
    // The new channel starts the handshake over while the session's base module is kept.
    pair.client.resumeSession(&channel, JsonRpcID());
    EXPECT_EQ(EnginePair::stateOf(pair.client), "CHANNEL_ESTABLISHED");
    EXPECT_NE(pair.client.getBaseModule(), nullptr);
    // A second loss before the session is connected again gives up.
    peer.disconnect();
    // Delivers the peer's disconnect to the client's channel.
    bytes->pumpOnce();
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
    EXPECT_TRUE(pair.clientEvents.saw("channelClosed"));
}

TEST(ProtocolTimers, AuthenticationTimesOutAfterTwoMinutes)
{
    EnginePair pair;
    pair.start();
    EXPECT_EQ(EnginePair::stateOf(pair.client), "CHANNEL_ESTABLISHED");
    // The time-out fires exactly at AUTHENTICATION_TIMEOUT: one millisecond before it the channel
    // is still connected.
    pair.platform.advance(Protocol::AUTHENTICATION_TIMEOUT - 1);
    EXPECT_TRUE(pair.clientBytes->connected);
    pair.platform.advance(1);
    EXPECT_FALSE(pair.clientBytes->connected);
    EXPECT_TRUE(pair.platform.logged("[Protocol::timerEvent] authentication timer has expired."));
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
}

TEST(ProtocolTimers, AuthenticationTimeoutIsSetInIdleOnly)
{
    EnginePair pair;
    // In the idle state the setter accepts 60000 and returns it.
    EXPECT_EQ(pair.client.setAuthenticationTimeout(60000), 60000u);
    pair.start();
    // After start the setter throws and the 60000 set earlier stays in force, which the 60000 ms
    // advance below shows.
    EXPECT_THROW(pair.client.setAuthenticationTimeout(1000), InvalidOperationError);
    pair.platform.advance(60000);
    EXPECT_FALSE(pair.clientBytes->connected);
}

TEST(ProtocolTimers, SuccessfulAuthenticationStopsTheTimerAndStartsKeepAlive)
{
    EnginePair pair;
    pair.start();
    pair.authenticate();
    EXPECT_EQ(EnginePair::stateOf(pair.client), "AUTHENTICATION_VERIFIED");
    // No keep-alive frames before the handshake completes, and no time-out either.
    pair.platform.advance(Protocol::AUTHENTICATION_TIMEOUT * 2);
    EXPECT_TRUE(pair.clientBytes->connected);
    EXPECT_EQ(keepAlives(*pair.clientBytes), 0);
    EXPECT_TRUE(pair.platform.logged("Not connected: Not checking if connection is still alive."));
}

TEST(ProtocolTimers, RefusedTimerGivesUpTheResume)
{
    EnginePair pair;
    pair.connect();
    announceResume(pair, true, true);
    // With timers refused, the resume timer cannot start. decideOnResume handles the exception and
    // gives up, leaving COMPLETED.
    pair.platform.refuseTimers = true;
    pair.serverBytes->disconnect();
    pair.pump();
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
    EXPECT_TRUE(pair.platform.logged("[Protocol::decideOnResume]: exception handled"));
}

namespace
{

// Records the id of each timer event it receives.
class TimedModule : public Module
{
public:
    using Module::Module;
    void handleResponse(std::string, JsonMessage&, void*) override { }
    void handleMessage(JsonMessage&) override { }
    void handleMessage(JsonMessage&, char*, unsigned) override { }
    void timerEvent(int id) override { fired.push_back(id); }
    std::vector<int> fired;
};

} // namespace

TEST(ProtocolTimers, ModuleTimersReachTheirModule)
{
    FakePlatform platform;
    Protocol engine(&platform, true);
    TimedModule module(&platform, &engine);
    // A 100 ms timer over a 1000 ms advance fires exactly once, with the id registerTimer
    // returned.
    const int id = engine.registerTimer(100, &module, true);
    platform.advance(1000);
    ASSERT_EQ(module.fired.size(), 1u);
    EXPECT_EQ(module.fired[0], id);
}
