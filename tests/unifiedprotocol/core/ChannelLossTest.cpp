// A control channel whose write fails reports its loss from inside that write.
// The engine must not tear its modules down while one of them is still on the
// stack: the loss is handled when the outermost engine event returns, or on a
// later timer turn when the send came from outside any engine event.
#include "fixtures/EnginePair.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace unifiedprotocol;

namespace
{

void loseChannelOnNextWrite(MemoryChannel& channel)
{
    channel.failWrites = true;
    channel.lossOnFailedWrite = true;
}

// Calls back after the recorded listener has answered a show-message request.
class AnsweringBaseListener : public RecordingBaseListener
{
public:
    void showMessageRequestEvent(std::shared_ptr<BaseModule::IncomingShowMessage> request) override
    {
        RecordingBaseListener::showMessageRequestEvent(request);
        if (afterAnswer)
            afterAnswer();
    }
    std::function<void()> afterAnswer;
};

} // namespace

TEST(ChannelLoss, AModuleWhoseSendLosesTheChannelOutlivesItsSend)
{
    EnginePair pair;
    pair.connect();
    BaseModule* base = pair.clientEvents.baseModule;
    ASSERT_NE(base, nullptr);
    base->setEventListener(&pair.clientBase);
    loseChannelOnNextWrite(*pair.clientBytes);

    // The application's own call: the module writes after sending.
    Capability caps;
    caps.canShowMessages = true;
    base->setCapability(caps);
    ASSERT_EQ(pair.client.getBaseModule(), base);
    EXPECT_TRUE(base->getLocalCapability().canShowMessages);
    EXPECT_FALSE(pair.clientEvents.saw("channelClosed"));
    EXPECT_EQ(EnginePair::stateOf(pair.client), "CONNECTED");

    // Until the loss is handled, nothing more goes to the lost channel.
    base->setCapability(caps);
    EXPECT_EQ(pair.clientBytes->failedWrites, 1);

    // The next timer turn tears the session down.
    pair.platform.advance(0);
    EXPECT_TRUE(pair.clientEvents.saw("channelClosed"));
    EXPECT_EQ(pair.client.getBaseModule(), nullptr);
    EXPECT_EQ(pair.client.getPacketChannel(), nullptr);
    EXPECT_EQ(pair.client.getPendingRequestCount(), 0u);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
}

TEST(ChannelLoss, ALossWhileAnsweringAReceivedRequestWaitsUntilThatRequestIsDone)
{
    EnginePair pair;
    pair.connect();
    BaseModule* base = pair.clientEvents.baseModule;
    ASSERT_NE(base, nullptr);
    AnsweringBaseListener listener;
    base->setEventListener(&listener);
    bool wholeAfterAnswer = false;
    listener.afterAnswer = [&] {
        wholeAfterAnswer = pair.client.getBaseModule() == base && !pair.clientEvents.saw("channelClosed");
    };
    loseChannelOnNextWrite(*pair.clientBytes);

    EnginePair::injectFrame(*pair.clientBytes,
                            R"({"jsonrpc":"2.0","method":"base.showMessage","params":{"message":"hello"},"id":41})");
    pair.pump();

    ASSERT_EQ(listener.count("showMessageRequest"), 1);
    EXPECT_TRUE(wholeAfterAnswer);
    // Handled as the received packet's handling returned: no timer turn needed.
    EXPECT_TRUE(pair.clientEvents.saw("channelClosed"));
    EXPECT_EQ(pair.client.getBaseModule(), nullptr);
    EXPECT_EQ(EnginePair::stateOf(pair.client), "COMPLETED");
}

TEST(ChannelLoss, AnEngineDestroyedWithALossPendingLeavesNoTimerBehind)
{
    FakePlatform platform;
    auto* bytes = new MemoryChannel;
    MemoryChannel peer;
    MemoryChannel::pair(*bytes, peer);
    DefaultPacketChannel channel(&platform, bytes);
    RecordingProtocolListener events;
    auto engine = std::make_unique<Protocol>(&platform, true);
    ProductConfig config;
    config.supportedProtocols = engine->getSupportedVersions();
    engine->configure(config);
    engine->setEventListener(&events);
    engine->start(&channel);
    loseChannelOnNextWrite(*bytes);

    JsonMessage negotiate;
    negotiate.setMessageType(JSONRPC_REQUEST);
    negotiate.setMethod(AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD);
    negotiate.setParams(Json::Value(Json::objectValue));
    engine->sendRequestMessage(negotiate, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(bytes->failedWrites, 1);
    EXPECT_FALSE(events.saw("channelClosed"));

    const PlatformEventListener* gone = engine.get();
    engine.reset();
    for (const auto& timer : platform.timers)
        EXPECT_NE(timer.second.listener, gone) << "timer " << timer.first;
    platform.advance(0);
}
