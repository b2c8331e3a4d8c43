// The window over the real controller and the engine the program uses: a
// renderer or a receiver that holds its answer never holds the window, and
// what is asked meanwhile runs after it, in the order asked.
#include "RealControllerScene.h"
#include "UiScene.h"

#include "app/Controller.h"
#include "app/DeviceListModel.h"
#include "common/TempDir.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/RendererLayer.h"
#include "engine/ClientEngineBase.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClientContainer.h"
#include "mirroring/NativeTimings.h"

#include "engine/EngineTestSupport.h"
#include "engine/NativeTestReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "support/FakeRendererLayer.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
constexpr int kWaitMs = 20000;

// Types into the address bar and checks the window took every key. A notice
// closed just before leaves the keyboard nowhere (no window manager hands it
// back): the main window is activated and the field focused first, since keys
// typed into no focus are lost whether or not the window thread is free.
::testing::AssertionResult windowTakesKeys(UiScene& scene, const QString& text)
{
    QQuickWindow* window = scene.window();
    window->requestActivate();
    if (!UiScene::waitFor([&] { return QGuiApplication::focusWindow() == window; }, kWaitMs))
        return ::testing::AssertionFailure() << "the main window never took the keyboard";
    QQuickItem* field = scene.item("inputField");
    UiScene::click(scene.item("addressBar"));
    if (!UiScene::waitFor([&] { return field->hasActiveFocus(); }, kWaitMs))
        return ::testing::AssertionFailure() << "the address field never took the focus";
    UiScene::type(window, text);
    if (!UiScene::waitFor([&] { return field->property("text").toString().endsWith(text); }, kWaitMs))
        return ::testing::AssertionFailure() << "the field shows " << field->property("text").toString().toStdString();
    return ::testing::AssertionSuccess();
}

// A gate the test opens; a receiver's or renderer's answer waits on it.
struct Gate
{
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    bool waitOpen(int ms)
    {
        std::unique_lock<std::mutex> guard(lock);
        return opened.wait_for(guard, std::chrono::milliseconds(ms), [this] { return open; });
    }
    void openIt()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
        }
        opened.notify_all();
    }
};
} // namespace

// The renderer keeps its answers to two volume changes: the window takes
// keys meanwhile, and the volume read asked after them reads the second.
TEST(EngineWaitsUi, ARendererThatHoldsItsAnswersHoldsNotTheWindow)
{
    const std::string address = engineAddress(174);
    std::atomic<FakeRendererLayer*> fake{nullptr};
    SetRendererLayerFactory([&] {
        RendererLayer::Renderer renderer;
        renderer.key = "uuid:renderer-window";
        renderer.address = address;
        renderer.friendlyName = "Slow renderer";
        renderer.supportsVolume = true;
        renderer.hasMaxVolume = true;
        RendererLayer::Connection connection;
        connection.transportState = 5;
        connection.transportStatus = "OK";
        connection.volume = 40;
        auto layer = std::make_unique<FakeRendererLayer>(renderer, connection);
        fake = layer.get();
        return std::unique_ptr<RendererLayer>(std::move(layer));
    });
    {
        RealControllerScene real;
        UiScene& scene = *real.scene;
        Controller& controller = real.controller;
        ASSERT_TRUE(scene.load()) << scene.warnings().join('\n').toStdString();
        const QString ip = QString::fromStdString(address);
        QSignalSpy notices(&controller, &Controller::notifyEvent);
        QSignalSpy volumes(&controller, &Controller::dlnaVolumeChanged);

        // A file that is no video: the renderer is bound, the file refused.
        TempDir files;
        const QString notVideo = QString::fromStdString(files.file("notes.mp4"));
        {
            QFile file(notVideo);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a video");
        }
        QQuickItem* panel = scene.item("miniPanel");
        scene.eval(panel, QStringLiteral("ctrl.setDlnaVideo(\"%1\", \"file://%2\")").arg(ip, notVideo));
        ASSERT_TRUE(UiScene::waitFor([&] { return notices.count() == 1; }, kWaitMs));
        EXPECT_EQ(notices.at(0).at(0).toInt(), int(ClientInfo::STREAMING_VIDEO_FORMAT_NOT_SUPPORT));
        ASSERT_NE(fake.load(), nullptr);
        notices.clear();
        QQuickWindow* notice = UiScene::topWindow("warningWindow");
        ASSERT_TRUE(notice);
        UiScene::key(notice, Qt::Key_Escape);
        ASSERT_TRUE(UiScene::waitFor([] { return !UiScene::topWindow("warningWindow"); }, kWaitMs));

        fake.load()->HoldAnswers(true);
        scene.eval(panel, QStringLiteral("ctrl.setDlnaVolume(30); ctrl.setDlnaVolume(55); ctrl.getDlnaVolume()"));
        EXPECT_TRUE(UiScene::waitFor(
            [&] {
                const std::vector<std::string> calls = fake.load()->Calls();
                return std::find(calls.begin(), calls.end(), "SetVolume master 30") != calls.end();
            },
            kWaitMs));
        EXPECT_TRUE(windowTakesKeys(scene, "10.1")) << "the window took keys while the renderer held its answer";
        EXPECT_EQ(volumes.count(), 0) << "the read waits behind the changes";
        fake.load()->HoldAnswers(false);

        ASSERT_TRUE(UiScene::waitFor([&] { return volumes.count() == 1; }, kWaitMs));
        EXPECT_EQ(volumes.at(0).at(0).toInt(), 55) << "the read ran after both changes";
        EXPECT_EQ(controller.getDlnaVolume(), 55);
        EXPECT_EQ(fake.load()->AnswersHeldTooLong(), 0) << "an answer was let go by its limit, not by the test";
        for (const QList<QVariant>& notice : notices)
            ADD_FAILURE() << "notice " << notice.at(0).toInt();
        EXPECT_TRUE(real.engine->settlePlayback());
    }
    SetRendererLayerFactory(nullptr);
}

// A receiver that keeps its answer to the login: the window takes keys, and
// the questions and the moderation asked meanwhile reach the receiver after
// the login, in the order asked.
TEST(EngineWaitsUi, WhatIsAskedDuringASlowLoginRunsAfterItInOrder)
{
    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    const std::string address = engineAddress(175);
    NativeTestReceiver::Setup setup;
    setup.name = "room-12";
    setup.loginCode = "";
    NativeTestReceiver receiver(address, setup);
    ASSERT_TRUE(receiver.started);
    Gate gate;
    std::atomic<bool> answeredOpen{false}, overtaken{false};
    receiver.rpc.Handle("Login", [&](const Json::Value&, Json::Value& result, Json::Value&) {
        answeredOpen = gate.waitOpen(8000);
        overtaken = !receiver.rpc.WaitMethod("moderation.startModeration", 0).isNull();
        result = "ok";
        return true;
    });

    RealControllerScene real;
    UiScene& scene = *real.scene;
    Controller& controller = real.controller;
    ASSERT_TRUE(scene.load()) << scene.warnings().join('\n').toStdString();
    const QString ip = QString::fromStdString(address);
    QSignalSpy oneToMany(&controller, &Controller::oneToManySupportChanged);

    ASSERT_TRUE(controller.login(ip));
    ASSERT_FALSE(receiver.rpc.WaitMethod("Login", kWaitMs).isNull());
    // Asked while the receiver holds its answer; each returns at once.
    EXPECT_FALSE(controller.isOneToManySupported(ip)) << "nothing known yet";
    controller.startModeration(ip, QStringLiteral("pw"));
    EXPECT_TRUE(windowTakesKeys(scene, "10.2"));
    gate.openIt();

    ASSERT_TRUE(UiScene::waitFor([&] { return controller.currentReceivers()->rowCount() == 1; }, kWaitMs));
    EXPECT_FALSE(receiver.rpc.WaitMethod("moderation.startModeration", kWaitMs).isNull());
    EXPECT_TRUE(answeredOpen) << "the login's caller waited for the receiver's answer";
    EXPECT_FALSE(overtaken) << "the moderation overtook the login";
    ASSERT_TRUE(UiScene::waitFor(
        [&] {
            for (const QList<QVariant>& answer : oneToMany)
                if (answer.at(0).toString() == ip && answer.at(1).toBool())
                    return true;
            return false;
        },
        kWaitMs));
    EXPECT_TRUE(controller.isOneToManySupported(ip)) << "the last answer stands";

    controller.logout(ip);
    EXPECT_TRUE(real.engine->settle(ip));
    Reflexon2::NativeTimings::Get().Reset();
}
