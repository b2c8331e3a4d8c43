// The native client against receivers that misbehave on purpose, and the
// thread rule: any callback may disconnect, reconnect or destroy its client.
#include "FakeNativeRpc.h"
#include "NativeTestSupport.h"
#include "common/Logger.h"
#include "common/ManualClock.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/SendScreenStreamUPC.h"

#include <json/value.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <unistd.h>

using namespace Reflexon2;

namespace
{

// A client whose callbacks (connection closed, a receiver notification) run
// a test-chosen action once.
class HookClient : public Reflexon2ClientToV2, public Reflexon2ClientToV2::EventListener
{
public:
    // The client is its own event listener, so moderation notifications land in the overrides
    // below; the optional flag lets a test on another thread see that a callback deleted the
    // client.
    explicit HookClient(std::atomic<bool>* destroyed = nullptr) : m_destroyed(destroyed) { SetEventListener(this); }
    // The flag is set only after Disconnect and JoinRpcThreads return, so a test that sees it true
    // knows the teardown has finished.
    ~HookClient() override
    {
        Disconnect();
        JoinRpcThreads();
        if (m_destroyed)
            *m_destroyed = true;
    }
    // The base handling and the count come first. The action runs last because it may delete the
    // client.
    void OnDisconnect() override
    {
        Reflexon2ClientToV2::OnDisconnect();
        ++disconnects;
        Run(onClose);
    }
    // This is the hook for the Notification trigger: a moderation.clientLogout notification from
    // the fake arrives here. The other moderation callbacks do nothing.
    void OnModerationClientLoggedOut(int) override { Run(onEvent); }
    void OnModerationStateChanged(ModerationState, ModeratorInformation) override { }
    void OnModerationClientLoggedIn(ModerationClientInformation) override { }
    void OnModerationStreamStatusChanged(ModerationStreamStatus) override { }
    void OnModerationThumbnail(int, VideoFrame) override { }
    void OnModerationStartResult(int, int) override { }
    void OnModerationStreamStartResult(int) override { }
    void OnModerationStreamStopResult(int) override { }
    void OnModerationStreamCloseResult(int) override { }

    // The setters take the same lock as Run, so an action set by the test is seen by the thread
    // that fires the callback.
    void SetOnClose(std::function<void(HookClient*)> action)
    {
        std::lock_guard<std::mutex> lock(m_actionLock);
        onClose = std::move(action);
    }
    void SetOnEvent(std::function<void(HookClient*)> action)
    {
        std::lock_guard<std::mutex> lock(m_actionLock);
        onEvent = std::move(action);
    }

    // The actions are one-shot: Run empties each one as it takes it.
    std::function<void(HookClient*)> onClose;
    std::function<void(HookClient*)> onEvent;
    std::atomic<int> disconnects{0};

private:
    // The action is swapped out under the lock and called after the lock is released. This way it
    // runs at most once, and a delete inside it never unlocks a mutex that is already destroyed.
    void Run(std::function<void(HookClient*)>& action)
    {
        std::function<void(HookClient*)> once;
        {
            // Also orders the test's earlier calls before the action (the
            // trigger itself travels through the kernel, unseen by TSan).
            std::lock_guard<std::mutex> lock(m_actionLock);
            once.swap(action);
        }
        if (once)
            once(this); // may delete this: nothing after it touches the client
    }
    // This may be null. Only the destructor writes through it.
    std::atomic<bool>* m_destroyed;
    std::mutex m_actionLock;
};

// A keepAliveMs of 0 makes the fake silent, which is what the AliveTimeout trigger relies on.
fakenative::Options fakeAt(const std::string& address, int keepAliveMs = 100)
{
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = keepAliveMs;
    return options;
}

enum class Trigger { PeerCloses, AliveTimeout, Notification };

const char* triggerName(Trigger t)
{
    switch (t) {
    case Trigger::PeerCloses:
        return "peer closes";
    case Trigger::AliveTimeout:
        return "alive time-out";
    case Trigger::Notification:
        return "receiver notification";
    }
    return "?";
}

// For AliveTimeout nothing is sent; the client's 1 s alive time-out against a silent fake closes
// the connection by itself.
void pull(fakenative::FakeNativeReceiver& fake, fakenative::FakeNativeRpc& rpc, Trigger trigger)
{
    Json::Value params(Json::objectValue);
    switch (trigger) {
    case Trigger::PeerCloses:
        fake.CloseCommand();
        break;
    case Trigger::AliveTimeout:
        break; // the fake sends no keep-alive
    case Trigger::Notification:
        params["nClientID"] = 4;
        rpc.Notify("moderation.clientLogout", params);
        break;
    }
}

} // namespace

using NativeThreadRule = ShortTimings;

// Each trigger gets its own address (.200, .201, .202), so the three fakes never share one.
TEST_F(NativeThreadRule, ACallbackMayDestroyItsClient)
{
    int host = 200;
    for (Trigger trigger : {Trigger::PeerCloses, Trigger::AliveTimeout, Trigger::Notification}) {
        SCOPED_TRACE(triggerName(trigger));
        const std::string address = "127.0.2." + std::to_string(host++);
        // Only the AliveTimeout case runs against a fake that sends no keep-alives.
        fakenative::FakeNativeReceiver fake(fakeAt(address, trigger == Trigger::AliveTimeout ? 0 : 100));
        fakenative::FakeNativeRpc rpc(fake, {});
        ASSERT_TRUE(fake.Start());
        std::atomic<bool> destroyed{false};
        auto* client = new HookClient(&destroyed);
        client->SetAliveTimeout(1);
        ASSERT_EQ(client->Connect(address.c_str(), 1234, 5), 0);
        auto destroy = [](HookClient* self) { delete self; };
        if (trigger == Trigger::Notification)
            client->SetOnEvent(destroy);
        else
            client->SetOnClose(destroy);
        pull(fake, rpc, trigger);
        EXPECT_TRUE(eventually([&] { return destroyed.load(); }, 5000));
        // If the callback never ran, the test deletes the client itself so the client does not
        // outlive its fake.
        if (!destroyed)
            delete client;
        // For the other triggers, the fake must see the client close the command connection before
        // the client is gone.
        if (trigger != Trigger::PeerCloses) { // there the fake closed it itself
            EXPECT_TRUE(fake.WaitCommandClosed(3000));
        }
    }
}

// This uses addresses .203 to .205. A Connect made from inside the callback must leave a working
// connection after the callback returns.
TEST_F(NativeThreadRule, ACallbackMayReconnectItsClient)
{
    int host = 203;
    for (Trigger trigger : {Trigger::PeerCloses, Trigger::AliveTimeout, Trigger::Notification}) {
        SCOPED_TRACE(triggerName(trigger));
        const std::string address = "127.0.2." + std::to_string(host++);
        fakenative::FakeNativeReceiver fake(fakeAt(address, trigger == Trigger::AliveTimeout ? 0 : 100));
        fakenative::FakeNativeRpc rpc(fake, {});
        ASSERT_TRUE(fake.Start());
        HookClient client;
        // A 60 s time-out keeps the alive check out of the PeerCloses and Notification cases.
        client.SetAliveTimeout(trigger == Trigger::AliveTimeout ? 1 : 60);
        ASSERT_EQ(client.Connect(address.c_str(), 1234, 5), 0);
        // This starts at 1, so 0 can only mean the Connect inside the callback succeeded.
        std::atomic<int> reconnected{1};
        auto reconnect = [&reconnected, &address](HookClient* self) {
            // The alive time-out is raised first; otherwise, in the AliveTimeout case, the silent
            // fake would drop the new connection too.
            self->SetAliveTimeout(60);
            reconnected = self->Connect(address.c_str(), 1234, 5);
        };
        if (trigger == Trigger::Notification)
            client.SetOnEvent(reconnect);
        else
            client.SetOnClose(reconnect);
        pull(fake, rpc, trigger);
        // At least two command connections means the fake accepted the reconnect.
        ASSERT_TRUE(eventually([&] { return fake.CommandConnections() >= 2 && reconnected == 0; }, 5000));
        // The new connection stays up after the callback returned: it still
        // sends keep-alives and its calls are answered.
        const int before = fake.KeepAlivesReceived();
        EXPECT_TRUE(fake.WaitKeepAlives(before + 2, 3000));
        EXPECT_TRUE(client.IsConnected());
        EXPECT_EQ(client.Login("alice", "1234"), 0) << client.GetErrorMessage();
    }
}

// A Disconnect made inside the close callback must not raise a second close notification.
TEST_F(NativeThreadRule, DisconnectFromTheCloseCallbackStaysDisconnected)
{
    const std::string address = "127.0.2.206";
    fakenative::FakeNativeReceiver fake(fakeAt(address));
    fakenative::FakeNativeRpc rpc(fake, {});
    ASSERT_TRUE(fake.Start());
    HookClient client;
    ASSERT_EQ(client.Connect(address.c_str(), 1234, 5), 0);
    client.SetOnClose([](HookClient* self) { self->Disconnect(); });
    fake.CloseCommand();
    ASSERT_TRUE(eventually([&] { return client.disconnects == 1; }));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.disconnects, 1) << "one close notification";
}

namespace
{

// The counter goes up only after the base class has handled the text, so the test can wait until
// each notification has been fully processed.
class TypedTextStream : public SendScreenStreamUPC
{
public:
    void OnKeyboardStringNotification(std::string text) override
    {
        SendScreenStreamUPC::OnKeyboardStringNotification(text);
        ++texts;
    }
    std::atomic<int> texts{0};
};

// A missing or unreadable file yields an empty string.
std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

using NativeHostileReceiver = ShortTimings;

TEST_F(NativeHostileReceiver, TypedTextAndGarbageStayOutOfTheLog)
{
    // mkstemp creates a unique file. Its descriptor is closed at once because the logger opens the
    // file by path.
    char path[] = "/tmp/veylis-native-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Logger logger;
    ASSERT_EQ(logger.Open(path, 800, false), 0);
    {
        const std::string address = "127.0.2.207";
        fakenative::FakeNativeReceiver fake(fakeAt(address));
        fakenative::FakeNativeRpc rpc(fake, {});
        ASSERT_TRUE(fake.Start());
        HookClient client;
        client.SetLogger(&logger);
        ASSERT_EQ(client.Connect(address.c_str(), 1234, 5), 0);
        TypedTextStream stream;
        stream.SetLogger(&logger);
        ASSERT_EQ(client.OpenStream(&stream, 0, false, true, 5), 0);
        Json::Value params(Json::objectValue);
        params["nStreamID"] = 0;
        params["bStringCode"] = true;
        params["StringCode"] = "hunter2-typed";
        ASSERT_TRUE(rpc.Notify("KeybordNotification", params));
        ASSERT_TRUE(eventually([&] { return stream.texts == 1; }));
        // A run of garbage on the command connection, then a valid frame.
        ASSERT_TRUE(fake.SendOnCommand(std::string(32768, 'x')));
        params["StringCode"] = "second";
        ASSERT_TRUE(rpc.Notify("KeybordNotification", params));
        ASSERT_TRUE(eventually([&] { return stream.texts == 2; }));
        client.Disconnect();
    }
    logger.Close();
    const std::string log = readFile(path);
    // The file is removed before the checks, so a failing check leaves no file behind.
    std::remove(path);
    EXPECT_NE(log.find("OnKeyboardStringNotification"), std::string::npos) << "the log is written";
    // The handler name appears in the log, but the text that was typed never does.
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    size_t garbageLines = 0;
    // Each search starts one past the last hit, so every occurrence is counted once.
    for (size_t at = log.find("unknown prefix"); at != std::string::npos; at = log.find("unknown prefix", at + 1))
        ++garbageLines;
    // The 32768 garbage bytes produce one summary line, not one line per byte.
    EXPECT_EQ(garbageLines, 1u);
    EXPECT_NE(log.find("skipped 32768 bytes"), std::string::npos);
}

using NativeClock = ShortTimings;

// The keep-alive time-out runs on the connection's own clock: a silent
// receiver stays while the clock has not passed the time-out, however long
// that takes, and is dropped once it has.
TEST_F(NativeClock, TheAliveTimeOutRunsOnTheConnectionsOwnClock)
{
    const std::string address = "127.0.2.208";
    fakenative::FakeNativeReceiver fake(fakeAt(address, 0));
    fakenative::FakeNativeRpc rpc(fake, {});
    ASSERT_TRUE(fake.Start());
    // The ManualClock moves only when Advance is called, so the time-out depends on the clock
    // alone and not on real time.
    auto clock = std::make_shared<ManualClock>();
    HookClient client;
    client.SetClock(clock);
    client.SetAliveTimeout(1);
    ASSERT_EQ(client.Connect(address.c_str(), 1234, 5), 0);

    // Keep-alives go out when the clock moves; one more proves a full pass
    // of the keep-alive thread at 600 ms, short of the 1 s time-out.
    const int before = fake.KeepAlivesReceived();
    clock->Advance(600);
    ASSERT_TRUE(fake.WaitKeepAlives(before + 1, 3000));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.disconnects, 0);

    // This brings the total to 1200 ms, past the 1 s time-out, so the next pass of the keep-alive
    // thread drops the silent receiver with the same code as an alive time-out on the real clock.
    clock->Advance(600);
    ASSERT_TRUE(eventually([&] { return client.disconnects == 1; }, 3000));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetErrorCode(), -6528102);
}
