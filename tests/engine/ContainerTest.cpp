// The engine facade over several receivers: clients made and deleted on the
// worker thread, each wired once, the settings every new client receives,
// and the one ClientInfo the window shows.
#include "EngineTestSupport.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "NativeTestReceiver.h"
#include "engine/DesktopClient.h"
#include "engine/DesktopClientContainer.h"
#include "mirroring/NativeTimings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

namespace
{
class ContainerTest : public ::testing::Test
{
protected:
    void SetUp() override { Reflexon2::NativeTimings::Get().keepAliveMs = 100; }
    void TearDown() override { Reflexon2::NativeTimings::Get().Reset(); }
};

// A receiver named "room-9".
struct NativeReceiver : NativeTestReceiver
{
    explicit NativeReceiver(const std::string& address) : NativeTestReceiver(address, setup()) { }
    static Setup setup()
    {
        Setup s;
        s.name = "room-9";
        return s;
    }
};

// Where an object's destructor ran.
class DeathWatch
{
public:
    explicit DeathWatch(QObject* object)
    {
        QObject::connect(object, &QObject::destroyed, [this] { mThread = QThread::currentThread(); });
    }
    bool dead() const { return mThread.load() != nullptr; }
    QThread* thread() const { return mThread.load(); }

private:
    std::atomic<QThread*> mThread{nullptr};
};

QString ip(int host)
{
    return QString::fromStdString(engineAddress(host));
}

// A client for an address with nobody behind it, made, wired and configured
// by the one-to-many probe, which connects to nobody and answers no.
DesktopClient* probeClient(DesktopClientContainer& facade, const QString& address)
{
    facade.isOneToManySupported(ClientEngineBase::deviceFor(address));
    facade.settle(address);
    return facade.clientOf(address);
}
} // namespace

TEST_F(ContainerTest, TwoReceiversLiveOnTheWorkerAndTheDisplayFollowsTheMirroringOne)
{
    const std::string addressA = engineAddress(150), addressB = engineAddress(151);
    NativeReceiver a(addressA), b(addressB);
    ASSERT_TRUE(a.started && b.started);
    const QString ipA = QString::fromStdString(addressA), ipB = QString::fromStdString(addressB);

    auto facade = std::make_unique<DesktopClientContainer>();
    EngineRecorder rec(*facade);
    QThread* worker = facade->creatorThread();
    ClientInfo* display = facade->getClientInfo();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(facade->mapKeys(), QList<QString>{QStringLiteral("DEFAULT")});
    EXPECT_TRUE(facade->clientKeys().isEmpty());
    EXPECT_EQ(display->sharingType(), ClientInfo::SHARE_NONE);
    EXPECT_EQ(display->streamState(), ClientInfo::STREAM_STOP);
    EXPECT_EQ(display->layoutType(), ClientInfo::AUTO_LAYOUT);
    EXPECT_EQ(display->videoProgress(), 0);
    EXPECT_EQ(facade->clientOf(QStringLiteral("DEFAULT"))->thread(), QThread::currentThread());

    facade->setAudioProjecton(true);
    // Logins to two receivers run side by side on their own queues; the
    // second is asked once the first has its client, so the order is known.
    facade->loginByIP(ipA, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 1; }));
    facade->loginByIP(ipB, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 2; }));
    EXPECT_EQ(rec.logins()[0].code, LOGIN_SUCCESS);
    EXPECT_EQ(rec.logins()[1].code, LOGIN_SUCCESS);

    DesktopClient* clientA = facade->clientOf(ipA);
    DesktopClient* clientB = facade->clientOf(ipB);
    ASSERT_TRUE(clientA && clientB);
    EXPECT_EQ(clientA->thread(), worker);
    EXPECT_EQ(clientB->thread(), worker);
    EXPECT_EQ(facade->clientKeys(), (QList<QString>{ipA, ipB}));
    EXPECT_TRUE(clientA->audioProjection()) << "sound goes to the first receiver";
    EXPECT_FALSE(clientB->audioProjection()) << "and to no other";

    // A second login reuses the client and is not wired again: one result, not two.
    facade->loginByIP(ipA, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.logins().size(), 3u);
    EXPECT_EQ(facade->clientOf(ipA), clientA);

    // The display follows the receiver that mirrors.
    facade->startMirroring(ClientEngineBase::deviceFor(ipB));
    ASSERT_TRUE(eventually([&] { return rec.mirrorResults().size() == 1; }, 10000));
    EXPECT_EQ(rec.mirrorResults()[0], MIRROR_STARTED);
    ASSERT_TRUE(eventually([&] {
        return display->sharingType() == ClientInfo::SCREEN_MIRROR &&
            display->streamState() == ClientInfo::STREAM_START;
    }));
    EXPECT_EQ(clientA->getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);

    // Logging the mirroring receiver out deletes its client on the worker and
    // the display falls back although the stop reached it queued.
    DeathWatch deathB(clientB);
    facade->logout(ClientEngineBase::deviceFor(ipB));
    ASSERT_TRUE(eventually([&] { return deathB.dead(); }, 20000)) << "the logout runs on the receiver's queue";
    EXPECT_EQ(deathB.thread(), worker);
    EXPECT_EQ(facade->clientOf(ipB), nullptr);
    EXPECT_EQ(facade->clientKeys(), QList<QString>{ipA});
    EXPECT_TRUE(eventually([&] {
        return display->sharingType() == ClientInfo::SHARE_NONE && display->streamState() == ClientInfo::STREAM_STOP;
    }));

    // Destruction deletes the rest on the worker and joins it.
    DeathWatch deathA(clientA);
    std::atomic<bool> workerFinished{false};
    QObject::connect(worker, &QThread::finished, [&] { workerFinished = true; });
    facade.reset();
    EXPECT_TRUE(deathA.dead());
    EXPECT_EQ(deathA.thread(), worker);
    EXPECT_TRUE(workerFinished);
}

TEST_F(ContainerTest, ClientsMadeAtOnceForOneAddressAreWiredOnce)
{
    DesktopClientContainer facade;
    EngineRecorder rec(facade);
    const QString address = ip(152);
    Device* device = ClientEngineBase::deviceFor(address);
    // The one-to-many probe is of the creating kind and finds nobody there.
    std::vector<std::thread> calls;
    for (int k = 0; k < 4; ++k)
        calls.emplace_back([&] { facade.isOneToManySupported(device); });
    for (auto& call : calls)
        call.join();
    ASSERT_TRUE(facade.settle(address));
    DesktopClient* client = facade.clientOf(address);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(facade.clientKeys(), QList<QString>{address});

    Q_EMIT client->mirrorResult(device, MIRROR_NOT_CONNECTED);
    Q_EMIT client->connectClose(QStringLiteral("10.9.9.9"));
    EXPECT_TRUE(eventually([&] { return rec.mirrorResults().size() == 1 && rec.closes().size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.mirrorResults().size(), 1u);
    // The facade names the closed receiver by its own key, not by what the client said.
    ASSERT_EQ(rec.closes().size(), 1u);
    EXPECT_EQ(rec.closes()[0], address.toStdString());

    // The "DEFAULT" client relays only its own signals.
    Q_EMIT facade.clientOf(QStringLiteral("DEFAULT"))->mirrorResult(device, MIRROR_STARTED);
    Q_EMIT client->deviceAppended(device);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.mirrorResults().size(), 1u);
    EXPECT_TRUE(rec.appended().empty());
}

TEST_F(ContainerTest, SettingsReachNewClientsAndTheSoundWaitsForALogin)
{
    DesktopClientContainer facade;
    facade.setAudioProjecton(true);
    facade.setRemoteControl(true);
    facade.setUserName(QStringLiteral("presenter"));
    EXPECT_TRUE(facade.setExtendDisplay(true)) << "returns its argument whatever the clients say";
    facade.setExtendDisplay(false);

    const QString first = ip(153), second = ip(154);
    DesktopClient* a = probeClient(facade, first);
    DesktopClient* b = probeClient(facade, second);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->isRemoteControl());
    EXPECT_EQ(b->ClientEngineBase::getUserName(), QStringLiteral("presenter"));

    // Neither receiver has logged in: the sound goes to neither, also when
    // it is moved to the first receiver; the "DEFAULT" client takes it.
    EXPECT_FALSE(a->audioProjection());
    EXPECT_FALSE(b->audioProjection());
    facade.switchAudioProjection();
    ASSERT_TRUE(facade.settle(first) && facade.settle(second));
    EXPECT_FALSE(a->audioProjection());
    EXPECT_FALSE(b->audioProjection());
    EXPECT_TRUE(facade.clientOf(QStringLiteral("DEFAULT"))->audioProjection());
}

TEST_F(ContainerTest, LayoutOperations)
{
    DesktopClientContainer facade;
    ClientInfo* display = facade.getClientInfo();
    DesktopClient* defaultClient = facade.clientOf(QStringLiteral("DEFAULT"));

    // Without receivers a change is kept by nobody: the display shows the stored layout.
    display->setLayoutType(ClientInfo::TOP_RIGHT);
    EXPECT_TRUE(facade.changeLayoutType(ClientInfo::TOP_RIGHT));
    EXPECT_EQ(display->layoutType(), ClientInfo::AUTO_LAYOUT);

    const QString address = ip(156);
    DesktopClient* receiver = probeClient(facade, address);
    ASSERT_NE(receiver, nullptr);
    // The receiver takes the layout on its queue.
    EXPECT_TRUE(facade.changeLayoutType(ClientInfo::BOTTOM_LEFT));
    ASSERT_TRUE(facade.settle(address));
    EXPECT_EQ(receiver->layout(), ClientInfo::BOTTOM_LEFT);
    EXPECT_EQ(defaultClient->layout(), ClientInfo::AUTO_LAYOUT) << "changeLayoutType never asks the default client";
    EXPECT_TRUE(eventually([&] { return display->layoutType() == ClientInfo::BOTTOM_LEFT; }));

    // A quarter becomes automatic, automatic full screen, full screen automatic.
    for (int expected : {ClientInfo::AUTO_LAYOUT, ClientInfo::FULL_SCREEN, ClientInfo::AUTO_LAYOUT}) {
        facade.switchAutoLayout();
        ASSERT_TRUE(facade.settle(address));
        EXPECT_EQ(receiver->layout(), expected);
        EXPECT_EQ(defaultClient->layout(), expected);
        EXPECT_TRUE(eventually([&] { return display->layoutType() == expected; }));
    }

    // A client made later starts from the stored layout.
    facade.switchAutoLayout();
    DesktopClient* later = probeClient(facade, ip(157));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->layout(), ClientInfo::FULL_SCREEN);
}

TEST_F(ContainerTest, OperationsWithoutAClientAnswerTheirDefaults)
{
    DesktopClientContainer facade;
    Device* nobody = ClientEngineBase::deviceFor(ip(158));
    facade.startMirroring(nobody);
    facade.logout(nobody);
    facade.logout(nullptr);
    EXPECT_TRUE(facade.settle(nobody->getIP()));
    EXPECT_EQ(facade.stopModeration(nullptr), -1);
    EXPECT_EQ(facade.startStream(nobody, 0, 0), 0) << "queued; nobody to ask";
    facade.screenShot(nobody, QStringLiteral("/nonexistent/shot.png"));
    EXPECT_FALSE(facade.isReveVoz(nullptr));
    EXPECT_FALSE(facade.isModerationSupported(nobody));
    EXPECT_FALSE(facade.isOneToManySupported(nullptr));
    EXPECT_TRUE(facade.getPhotoImage(QString(), 0).isNull());
    EXPECT_TRUE(facade.getAlbumList().isEmpty());
    EXPECT_TRUE(facade.settle(nobody->getIP()));
    EXPECT_EQ(facade.mapKeys(), QList<QString>{QStringLiteral("DEFAULT")})
        << "no operation but the creating ones makes a client";
    std::vector<std::pair<QString, bool>> answers;
    QObject::connect(&facade, &ClientEngine::oneToManySupported, &facade,
                     [&](QString address, bool supported) { answers.emplace_back(address, supported); });
    EXPECT_FALSE(facade.isOneToManySupported(nobody)) << "answered later";
    ASSERT_TRUE(eventually([&] { return !answers.empty(); }, 20000));
    EXPECT_EQ(answers[0].first, nobody->getIP());
    EXPECT_FALSE(answers[0].second) << "nobody answers at that address";
    EXPECT_NE(facade.clientOf(nobody->getIP()), nullptr) << "the probe made the client a later login reuses";
    facade.disconnectByIP(nobody->getIP());
    EXPECT_TRUE(facade.settle(nobody->getIP()));
    EXPECT_EQ(facade.clientOf(nobody->getIP()), nullptr);
    // With its client gone, the receiver's queue thread ends too.
    EXPECT_TRUE(eventually([&] { return facade.queueCount() == 0; }));

    EngineRecorder rec(facade);
    facade.loginByName(QString());
    EXPECT_TRUE(rec.logins().empty());
}

// The caller never waits for a receiver: a stop and a logout asked while the
// receiver holds its answer to StopSend both return at once and run in order.
TEST_F(ContainerTest, AStopAndALogoutDuringASlowStopRunInOrderOffTheCallersThread)
{
    const QString address = ip(159);
    NativeReceiver receiver(address.toStdString());
    ASSERT_TRUE(receiver.started);
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    std::atomic<bool> answeredOpen{false}, closedBeforeAnswer{false};
    // Shorter than the sender's answer time-out: a caller that waited for the
    // answer finds the gate still shut when the receiver gives up waiting.
    receiver.rpc.Handle("StopSend", [&](const Json::Value&, Json::Value& result, Json::Value&) {
        std::unique_lock<std::mutex> lock(gateLock);
        answeredOpen = gateOpened.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
        closedBeforeAnswer = receiver.fake.WaitCommandClosed(0);
        result = "ok";
        return true;
    });

    DesktopClientContainer facade;
    EngineRecorder rec(facade);
    Device* device = ClientEngineBase::deviceFor(address);
    facade.loginByIP(address, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.lastLogin() == LOGIN_SUCCESS; }, 20000));
    facade.startMirroring(device);
    ASSERT_TRUE(eventually([&] { return !rec.mirrorResults().empty(); }, 20000));
    ASSERT_EQ(rec.mirrorResults()[0], MIRROR_STARTED);
    DesktopClient* client = facade.clientOf(address);
    ASSERT_NE(client, nullptr);

    facade.stopMirroring(device);
    ASSERT_FALSE(receiver.rpc.WaitMethod("StopSend", 20000).isNull());
    facade.logout(device);
    ASSERT_EQ(facade.clientOf(address), client) << "the logout waits behind the stop";
    {
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gateOpened.notify_all();

    DeathWatch death(client);
    ASSERT_TRUE(eventually([&] { return death.dead(); }, 20000));
    EXPECT_TRUE(answeredOpen) << "the caller waited for the receiver's answer";
    EXPECT_FALSE(closedBeforeAnswer) << "the logout overtook the stop";
    EXPECT_TRUE(receiver.fake.WaitCommandClosed(10000));
    EXPECT_EQ(facade.clientOf(address), nullptr);
}

// A login's result reaches its listener outside the facade's locks, so the
// listener's questions about the receiver are answered, not refused.
TEST_F(ContainerTest, AListenerOfTheLoginResultMayAskAboutTheReceiver)
{
    const QString address = ip(160);
    NativeReceiver receiver(address.toStdString());
    ASSERT_TRUE(receiver.started);
    DesktopClientContainer facade;
    std::vector<bool> answers;
    QObject::connect(&facade, &ClientEngine::loginResult, &facade, [&](Device* device, LoginResultCode code) {
        if (code == LOGIN_SUCCESS)
            facade.isOneToManySupported(device);
    });
    QObject::connect(&facade, &ClientEngine::oneToManySupported, &facade,
                     [&](QString, bool supported) { answers.push_back(supported); });
    facade.loginByIP(address, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return !answers.empty(); }, 20000));
    EXPECT_TRUE(answers[0]);
    EXPECT_EQ(facade.clientKeys(), QList<QString>{address});
    facade.logout(ClientEngineBase::deviceFor(address));
    EXPECT_TRUE(facade.settle(address));
}

// The window asks its capability questions while the receiver's queue logs
// in to the same receiver again and again and so rewrites the receiver's
// record: the answers come from a copy, never from the record being filled
// (the thread checker build sees the difference).
TEST_F(ContainerTest, TheWindowsQuestionsMeetTheReceiversRecordBeingRefreshed)
{
    const QString address = ip(162);
    NativeReceiver receiver(address.toStdString());
    ASSERT_TRUE(receiver.started);
    DesktopClientContainer facade;
    EngineRecorder rec(facade);
    Device* device = ClientEngineBase::deviceFor(address);
    auto ask = [&] {
        facade.isConnectWithRFXv1(device);
        facade.isConnectWithRFXv2(device);
        facade.is4to1SplitSupported(device);
        facade.isModerationSupported(device);
        facade.isDlnaSupported(device);
    };
    for (size_t round = 1; round <= 4; ++round) {
        facade.loginByIP(address, QStringLiteral("1234"));
        ASSERT_TRUE(eventually(
            [&] {
                ask();
                return rec.logins().size() == round;
            },
            20000));
        EXPECT_EQ(rec.logins().back().code, LOGIN_SUCCESS);
        EXPECT_TRUE(facade.isConnectWithRFXv2(device));
        EXPECT_FALSE(facade.isConnectWithRFXv1(device));
        facade.logout(device);
        ASSERT_TRUE(eventually(
            [&] {
                ask();
                return facade.clientOf(address) == nullptr;
            },
            20000));
    }
}

// The sound goes by login order, not by the order the clients were made: a
// client left by a failed attempt does not take it when it logs in later,
// however the sound is turned on again; when the presenter disconnects the
// receiver that has it, it moves to the receiver now first.
TEST_F(ContainerTest, TheSoundFollowsTheLoginOrder)
{
    const std::string addressA = engineAddress(163), addressB = engineAddress(164);
    const QString ipA = QString::fromStdString(addressA), ipB = QString::fromStdString(addressB);
    NativeReceiver b(addressB);
    ASSERT_TRUE(b.started);
    DesktopClientContainer facade;
    EngineRecorder rec(facade);
    facade.setAudioProjecton(true);

    facade.loginByIP(ipA, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 1; }, 20000));
    EXPECT_EQ(rec.lastLogin(), LOGIN_CONNECT_FAILED);
    facade.loginByIP(ipB, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 2; }, 20000));
    NativeReceiver a(addressA);
    ASSERT_TRUE(a.started);
    facade.loginByIP(ipA, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 3; }, 20000));
    EXPECT_EQ(rec.logins()[1].code, LOGIN_SUCCESS);
    EXPECT_EQ(rec.logins()[2].code, LOGIN_SUCCESS);
    EXPECT_EQ(facade.clientKeys(), (QList<QString>{ipA, ipB})) << "A's client was made first";
    DesktopClient* clientA = facade.clientOf(ipA);
    DesktopClient* clientB = facade.clientOf(ipB);
    ASSERT_TRUE(clientA && clientB);

    // One receiver's queue may hand the sound on to the other's.
    const auto settled = [&] { return facade.settle(ipA) && facade.settle(ipB) && facade.settle(ipA); };
    const std::function<void()> onAgain[] = {
        [] {},
        [&] {
            facade.setAudioProjecton(false);
            facade.setAudioProjecton(true);
        },
        [&] { facade.switchAudioProjection(); },
    };
    for (const auto& again : onAgain) {
        again();
        ASSERT_TRUE(settled());
        EXPECT_TRUE(clientB->audioProjection()) << "B logged in first";
        EXPECT_FALSE(clientA->audioProjection());
    }

    facade.logout(ClientEngineBase::deviceFor(ipB));
    ASSERT_TRUE(settled());
    EXPECT_EQ(facade.clientOf(ipB), nullptr);
    EXPECT_TRUE(clientA->audioProjection()) << "the receiver now first takes the sound";

    // Muted, a new login takes no sound, nor does moving the sound to the
    // first receiver turn it on.
    facade.setAudioProjecton(false);
    facade.loginByIP(ipB, QStringLiteral("1234"));
    ASSERT_TRUE(eventually([&] { return rec.logins().size() == 4; }, 20000));
    facade.switchAudioProjection();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(clientA->audioProjection());
    EXPECT_FALSE(facade.clientOf(ipB)->audioProjection());
    EXPECT_FALSE(facade.clientOf(QStringLiteral("DEFAULT"))->audioProjection());
}
