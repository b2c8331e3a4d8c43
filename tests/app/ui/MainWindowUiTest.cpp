#include "FakeController.h"
#include "UiScene.h"

#include "app/Controller.h"
#include "app/DeviceListModel.h"
#include "common/TempDir.h"
#include "engine/ClientInfo.h"
#include "engine/Device.h"
#include "support/DecodedVideo.h"
#include "support/TestPaths.h"
#include "unifiedprotocol/transport/AsioSocket.h"
#include "xwm/XHintsWindowManager.h"

#include <QCursor>
#include <QAction>
#include <QAnimationDriver>
#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QMenu>
#include <QMetaMethod>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QQmlEngine>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <openssl/x509_vfy.h>

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
struct Favourite
{
    QString name;
    QString ip;
};

// Where the list and the panel stand: "discover", "favourites" or "folded",
// then "normal" or "mini".
struct Stand
{
    const char* list;
    const char* panel;

    QString name() const { return QString::fromLatin1(list) + ", " + panel; }
    bool listShown() const { return strcmp(list, "folded") != 0; }
    bool mini() const { return strcmp(panel, "mini") == 0; }
};

// The main window over the fake controller, with receivers and favourites
// the test chooses.
struct MainWindowUi : ::testing::Test
{
    TempDir dir;
    FakeController ctrl;
    DeviceListModel devices;
    DeviceListModel current;
    ClientInfo info;
    std::vector<std::unique_ptr<Device>> owned;
    std::unique_ptr<UiScene> scene;

    void writeFavourites(const std::vector<Favourite>& favourites)
    {
        const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/favorites.xml");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray xml = "<?xml version=\"1.0\"?>\n<Favorites>\n";
        for (const Favourite& f : favourites)
            xml +=
                "  <Device><Name>" + f.name.toUtf8() + "</Name><IP>" + f.ip.toUtf8() + "</IP><Type>5</Type></Device>\n";
        xml += "</Favorites>\n";
        file.write(xml);
        ctrl.favoritesUrl = QUrl::fromLocalFile(path);
    }

    void open(const std::vector<Favourite>& favourites = {})
    {
        writeFavourites(favourites);
        scene = std::make_unique<UiScene>();
        scene->context()->setContextProperty(QStringLiteral("ctrl"), &ctrl);
        scene->context()->setContextProperty(QStringLiteral("deviceListModel"), &devices);
        scene->context()->setContextProperty(QStringLiteral("currentReceivers"), &current);
        scene->context()->setContextProperty(QStringLiteral("clientInfo"), &info);
        ASSERT_TRUE(scene->load()) << scene->warnings().join('\n').toStdString();
        // The favourites file is read in the background.
        UiScene::waitFor([&] { return scene->eval(panel(), "favoriteListModel.status").toInt() != 2; });
        UiScene::settle();
    }

    Device* device(const QString& name, const QString& ip, Device::ReceiverType type = Device::PL_HW_GATRA)
    {
        owned.push_back(std::make_unique<Device>(name, ip, type));
        return owned.back().get();
    }
    void discover(const QString& name, const QString& ip, Device::ReceiverType type = Device::PL_HW_GATRA)
    {
        devices.appendDevice(device(name, ip, type));
        UiScene::settle();
    }
    void connectReceiver(const QString& name, const QString& ip)
    {
        current.appendDevice(device(name, ip));
        Q_EMIT ctrl.loginSuccess(ip, name);
        UiScene::settle();
    }

    void TearDown() override
    {
        // A QML error (a type error in a binding, a missing file) fails the test.
        if (scene) {
            EXPECT_EQ(scene->warnings(), QStringList());
        }
    }

    QQuickItem* panel() const { return scene->item(QStringLiteral("devicePanel")); }
    QQuickItem* item(const char* name) const { return scene->item(QString::fromLatin1(name)); }
    QVariant root(const char* property) const { return scene->window()->property(property); }

    QStringList listRows(const char* listName)
    {
        return scene
            ->eval(item(listName),
                   QStringLiteral(
                       "(function() { var r = []; for (var i = 0; i < model.count; ++i)"
                       " { var e = model.get(i); r.push(e.name + '@' + e.ip + (e.discovered ? '' : ' (away)')); }"
                       " return r.join(', ') })()"))
            .toString()
            .split(QStringLiteral(", "), Qt::SkipEmptyParts);
    }

    QQuickItem* row(const QString& name) { return scene->item(QStringLiteral("row_") + name); }

    // The main window takes the keyboard. Xvfb has no window manager to hand
    // it back from a closed notice, and a window counts as active while one
    // of its notices has the focus, so wait for the focus itself.
    void activate()
    {
        scene->window()->requestActivate();
        ASSERT_TRUE(UiScene::waitFor([&] { return QGuiApplication::focusWindow() == scene->window(); }));
    }

    // Moves the real pointer to that point of the window, or beside it, and
    // waits until the window has seen it there. Synthetic moves lose to the
    // real pointer: its events may come after them (a pointer another client
    // moves), and a move to where the real one already stands is dropped.
    // Into the window it comes over the header's corner, as a presenter's
    // usually does, or straight onto the point from beside the window: the
    // toolkit then gives a hover to the control under the pointer and not to
    // the window's own handler.
    void pointerAt(QPoint at, bool overHeader = true)
    {
        QQuickWindow* window = scene->window();
        const QRect screen = window->screen()->geometry();
        const QPoint beside = window->mapToGlobal(QPoint(window->width() + 40, 40));
        ASSERT_TRUE(screen.contains(beside)) << "no room beside the window";
        const bool inside = QRect(QPoint(), window->size()).contains(at);
        std::vector<QPoint> path = {beside};
        if (inside && overHeader)
            path.push_back(window->mapToGlobal(QPoint(8, 3)));
        if (inside)
            path.push_back(window->mapToGlobal(at));
        X11DisplayPtr display = x11::openDisplay(nullptr);
        ASSERT_TRUE(display);
        for (const QPoint& p : path) {
            XTestFakeMotionEvent(display.get(), -1, p.x(), p.y(), CurrentTime);
            XSync(display.get(), False);
            UiScene::settle();
        }
        ASSERT_TRUE(UiScene::waitFor([&] { return QCursor::pos() == path.back(); }));
        if (overHeader || !inside) {
            ASSERT_TRUE(
                UiScene::waitFor([&] { return scene->eval(window, "pointerInside.hovered").toBool() == inside; }));
        }
    }

    // The list folds away and the sharing bar comes up.
    void foldList()
    {
        UiScene::click(item("foldButton"));
        ASSERT_TRUE(UiScene::waitFor([&] { return panel()->property("hideDone").toBool(); }));
        UiScene::settle();
    }

    QString stand()
    {
        const QString list = panel()->property("state").toString() != "show" ? "folded"
            : panel()->property("currentPage").toInt() == 1                  ? "favourites"
                                                                             : "discover";
        return list + ", " + item("controlPanel")->property("state").toString();
    }
    // The stand once the transitions towards the expected one are over.
    QString settledStand(const QString& expected)
    {
        UiScene::waitFor([&] { return stand() == expected; }, 3000);
        UiScene::settle();
        return stand();
    }
    // A new window with one receiver connected, brought to the stand by the
    // presenter's own controls.
    void reach(const Stand& at, const QString& ip)
    {
        current.clear();
        open();
        connectReceiver("Room 7", ip);
        if (at.mini()) {
            QMetaObject::invokeMethod(item("controlPanel"), "minimizePanel");
            ASSERT_EQ(settledStand("folded, mini"), "folded, mini");
            if (at.listShown())
                UiScene::click(item("foldButton"));
        } else if (!at.listShown()) {
            foldList();
        }
        if (!strcmp(at.list, "favourites") && panel()->property("currentPage").toInt() != 1)
            UiScene::click(item("favoritesButton"));
        ASSERT_EQ(settledStand(at.name()), at.name());
    }
};
} // namespace

TEST_F(MainWindowUi, TheFakeControllerOffersOnlyWhatTheRealOneHas)
{
    const QMetaObject& fake = FakeController::staticMetaObject;
    const QMetaObject& real = Controller::staticMetaObject;
    for (int i = fake.methodOffset(); i < fake.methodCount(); ++i) {
        const QMetaMethod method = fake.method(i);
        const int at = real.indexOfMethod(method.methodSignature().constData());
        ASSERT_GE(at, 0) << method.methodSignature().constData();
        EXPECT_EQ(real.method(at).methodType(), method.methodType()) << method.methodSignature().constData();
        EXPECT_EQ(real.method(at).returnType(), method.returnType()) << method.methodSignature().constData();
    }
}

TEST_F(MainWindowUi, ListMergesConnectedFavouritesAndSortedDiscoveredReceivers)
{
    open({{"Zeta", "10.0.0.9"}, {"beta", "10.0.0.2"}, {"Alpha", "10.0.0.50"}});

    discover("gamma", "10.0.0.3", Device::TV);
    discover("beta", "10.0.0.2", Device::PL_HW_PROJECTOR);
    discover("Alpha", "10.0.0.1", Device::PL_SW_WINDOWS);
    connectReceiver("Room 7", "10.0.0.7");
    discover("Room 7", "10.0.0.7");
    // A favourite at the same address moves into the sorted discovered part; one
    // with the same name at another address stays, not discovered; capitals sort first.
    EXPECT_EQ(listRows("deviceList"),
              QStringList({"Room 7@10.0.0.7", "Alpha@10.0.0.50 (away)", "Zeta@10.0.0.9 (away)", "Alpha@10.0.0.1",
                           "beta@10.0.0.2", "gamma@10.0.0.3"}));
    EXPECT_EQ(listRows("favoriteList"),
              QStringList({"Alpha@10.0.0.50 (away)", "Zeta@10.0.0.9 (away)", "beta@10.0.0.2"}));

    UiScene::hover(row("gamma"));
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "main-discovered"));
}

TEST_F(MainWindowUi, EmptyListSaysSoAndTheSearchFiltersInAnyCase)
{
    open();
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "main-empty"));

    discover("Board Room", "10.0.1.1");
    discover("boardwalk", "10.0.1.2");
    discover("Lab", "10.0.1.3");
    UiScene::click(item("findButton"));
    ASSERT_TRUE(item("searchBar")->isVisible());
    UiScene::type(scene->window(), "BOARD");
    EXPECT_EQ(listRows("deviceList"), QStringList({"Board Room@10.0.1.1", "boardwalk@10.0.1.2"}));
    UiScene::type(scene->window(), "x");
    EXPECT_EQ(listRows("deviceList"), QStringList());
    EXPECT_TRUE(item("emptyText")->isVisible());
    UiScene::key(scene->window(), Qt::Key_Escape);
    EXPECT_EQ(listRows("deviceList").size(), 3);
}

TEST_F(MainWindowUi, CodeDialogSendsTheFourthCharacterAtOnceAndRetriesAfterAWrongCode)
{
    open();
    discover("Room 7", "10.0.2.7");
    UiScene::hover(row("Room 7"));
    UiScene::click(UiScene::child(row("Room 7"), "connectButton"));
    EXPECT_EQ(ctrl.calls, QStringList({"login(10.0.2.7)"}));
    EXPECT_TRUE(item("busyIndicator")->isVisible());

    Q_EMIT ctrl.lackCode("10.0.2.7", "Room 7", false);
    UiScene::settle();
    QQuickItem* dialog = item("passcodeDialog");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(item("busyIndicator")->isVisible());
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "code-dialog"));

    // A letter is refused under the digits rule; the fourth digit sends.
    ctrl.calls.clear();
    UiScene::type(scene->window(), "1a23");
    EXPECT_TRUE(ctrl.calls.isEmpty()) << ctrl.calls.join(' ').toStdString();
    UiScene::type(scene->window(), "4");
    EXPECT_EQ(ctrl.calls, QStringList({"loginWithCode(10.0.2.7, 1234)"}));
    EXPECT_EQ(root("currentReceiverLoginCode").toString(), "1234");
    EXPECT_TRUE(item("busyIndicator")->isVisible());

    // A wrong code is said, and the dialog still names the receiver it is for.
    Q_EMIT ctrl.loginFail("10.0.2.7");
    UiScene::settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(item("passcodeHint")->property("text").toString(), "Please enter the code displayed on \nRoom 7");
    EXPECT_TRUE(item("passcodeWrong")->isVisible());
    EXPECT_EQ(item("passcodeWrong")->property("text").toString(), "Incorrect code, please try again.");
    EXPECT_EQ(item("codeBox0")->property("text").toString(), "");
    EXPECT_TRUE(item("codeBox0")->hasActiveFocus());
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "code-dialog-wrong-code"));

    // Backspace in a box steps back; the letters rule takes letters and "!?#".
    Q_EMIT ctrl.lackCode("10.0.2.7", "Room 7", true);
    UiScene::settle();
    ctrl.calls.clear();
    UiScene::type(scene->window(), "A");
    UiScene::key(scene->window(), Qt::Key_Backspace);
    EXPECT_TRUE(item("codeBox0")->hasActiveFocus());
    UiScene::type(scene->window(), "b$!?#");
    EXPECT_EQ(ctrl.calls, QStringList({"loginWithCode(10.0.2.7, b!?#)"}));

    // Escape gives up and drops the receiver that asked.
    Q_EMIT ctrl.loginFail("10.0.2.7");
    UiScene::settle();
    ctrl.calls.clear();
    UiScene::key(scene->window(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ctrl.calls, QStringList({"disconnectByIP(10.0.2.7)"}));

    // Asked afresh, the dialog starts without the refusal.
    Q_EMIT ctrl.lackCode("10.0.2.7", "Room 7", false);
    UiScene::settle();
    EXPECT_FALSE(item("passcodeWrong")->isVisible());
}

// The code boxes take keys only while the dialog shows: before it ever
// opened and after a login with a code, Escape drops nothing and digits send
// no code.
TEST_F(MainWindowUi, AHiddenCodeDialogTakesNoKeys)
{
    open();
    scene->window()->requestActivate();
    UiScene::type(scene->window(), "1234");
    UiScene::key(scene->window(), Qt::Key_Escape);
    EXPECT_TRUE(ctrl.calls.isEmpty()) << ctrl.calls.join(' ').toStdString();
    ctrl.calls.clear();

    discover("Room 7", "10.0.2.8");
    UiScene::hover(row("Room 7"));
    UiScene::click(UiScene::child(row("Room 7"), "connectButton"));
    Q_EMIT ctrl.lackCode("10.0.2.8", "Room 7", false);
    UiScene::settle();
    UiScene::type(scene->window(), "1234");
    ASSERT_EQ(ctrl.calls, QStringList({"login(10.0.2.8)", "loginWithCode(10.0.2.8, 1234)"}));
    connectReceiver("Room 7", "10.0.2.8");
    EXPECT_FALSE(item("passcodeDialog")->isVisible());

    ctrl.calls.clear();
    UiScene::key(scene->window(), Qt::Key_Escape);
    UiScene::type(scene->window(), "5678");
    EXPECT_TRUE(ctrl.calls.isEmpty()) << ctrl.calls.join(' ').toStdString();
}

TEST_F(MainWindowUi, SharingBarReachesEveryReceiverAndMuteNeedsTheAudioDevice)
{
    open();
    connectReceiver("Room 7", "10.0.3.7");
    connectReceiver("Lab", "10.0.3.8");
    EXPECT_EQ(root("currentReceiverName").toString(), "Multiple");
    foldList();
    ASSERT_TRUE(item("projBar")->isVisible());

    ctrl.calls.clear();
    UiScene::click(item("startButton"));
    // Sound is on unless stored off: it goes along.
    EXPECT_EQ(ctrl.calls,
              QStringList({"switchAudioProjection()", "startMirroring(10.0.3.7)", "startMirroring(10.0.3.8)"}));

    info.setSharingType(ClientInfo::SCREEN_MIRROR);
    info.setStreamState(ClientInfo::STREAM_START);
    UiScene::settle();
    EXPECT_EQ(item("statusText")->property("text").toString(), "Screen Mirroring");
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "sharing"));

    ctrl.calls.clear();
    UiScene::click(item("pauseButton"));
    info.setStreamState(ClientInfo::STREAM_PAUSE);
    UiScene::settle();
    // Paused, the start button resumes, and says so as the menu does.
    EXPECT_EQ(item("startButton")->property("btnTips").toString(), "Play");
    UiScene::click(item("startButton"));
    UiScene::click(item("stopButton"));
    EXPECT_EQ(ctrl.calls,
              QStringList({"pauseMirroring(10.0.3.7)", "pauseMirroring(10.0.3.8)", "resumeMirroring(10.0.3.7)",
                           "resumeMirroring(10.0.3.8)", "stopMirroring(10.0.3.7)", "stopMirroring(10.0.3.8)"}));

    // Sound on from stopped: one switch of the sound, then every receiver.
    info.setStreamState(ClientInfo::STREAM_STOP);
    UiScene::settle();
    EXPECT_EQ(item("startButton")->property("btnTips").toString(), "Start Mirroring");
    ctrl.calls.clear();
    EXPECT_FALSE(root("isMute").toBool()); // nothing stored: sound on
    UiScene::click(item("muteButton"));
    EXPECT_TRUE(root("isMute").toBool());
    UiScene::click(item("muteButton"));
    EXPECT_FALSE(root("isMute").toBool());
    UiScene::click(item("startButton"));
    EXPECT_EQ(ctrl.calls,
              QStringList({"setAudioProjecton(false)", "setAudioProjecton(true)", "switchAudioProjection()",
                           "startMirroring(10.0.3.7)", "startMirroring(10.0.3.8)"}));

    ctrl.switchAudioDevice = false;
    ctrl.calls.clear();
    UiScene::click(item("muteButton"));
    EXPECT_TRUE(ctrl.calls.isEmpty());
    EXPECT_FALSE(root("isMute").toBool());
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::DOWNLOAD_AUDIO_DRIVER));
}

TEST_F(MainWindowUi, LayoutPopUpOffersQuartersOnlyWhenEveryReceiverIsFirstGeneration)
{
    struct Case
    {
        bool v1;
        bool split;
        QStringList rows;
        const char* golden;
    };
    const Case cases[] = {
        {true, true, {"layoutRow_1", "layoutRow_2", "layoutRow_3", "layoutRow_4", "layoutRow_512"}, "layout-quarters"},
        {false, false, {"layoutRow_128", "layoutRow_512"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v1 ? "first generation" : "later generation");
        ctrl.capabilities.insert("v1:10.0.4.7", c.v1);
        ctrl.capabilities.insert("v2:10.0.4.7", !c.v1);
        ctrl.capabilities.insert("split:10.0.4.7", c.split);
        current.clear();
        open();
        connectReceiver("Room 7", "10.0.4.7");
        foldList();
        UiScene::click(item("layoutButton"));
        QQuickWindow* popUp = UiScene::topWindow("layoutWindow");
        ASSERT_TRUE(popUp);
        QStringList rows;
        for (QQuickItem* child :
             UiScene::item(popUp, "layoutList")->property("contentItem").value<QQuickItem*>()->childItems())
            if (child->objectName().startsWith("layoutRow_"))
                rows << child->objectName();
        EXPECT_EQ(rows, c.rows);
        if (c.golden) {
            UiScene::hover(UiScene::item(popUp, "layoutRow_2"));
            EXPECT_TRUE(scene->matchesGolden(popUp, c.golden));
        }
        ctrl.calls.clear();
        UiScene::click(UiScene::item(popUp, "layoutRow_512"));
        EXPECT_EQ(ctrl.calls, QStringList({"setLayoutType(512)"}));
        EXPECT_EQ(info.layoutType(), ClientInfo::FULL_SCREEN);
        EXPECT_FALSE(UiScene::topWindow("layoutWindow"));
        scene.reset();
    }
}

TEST_F(MainWindowUi, MiniPanelKeepsOnlyTheBar)
{
    open();
    connectReceiver("A receiver with a rather long name", "10.0.5.7");
    foldList();
    QMetaObject::invokeMethod(item("controlPanel"), "minimizePanel");
    ASSERT_TRUE(UiScene::waitFor([&] { return scene->window()->height() == 60; }));
    // The chevron was clicked where the bar's maximise control now is: the
    // pointer goes to the shadow below the bar, so no control shows its hover.
    QTest::mouseMove(scene->window(), QPoint(scene->window()->width() / 2, scene->window()->height() - 2));
    // The bar's last repaint can trail the window's new height on a busy machine.
    UiScene::waitFor([&] { return bool(scene->matchesGolden(scene->window(), "mini-panel")); }, 5000);
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "mini-panel"));
}

namespace
{
enum class Act { DiscoverButton, FavouritesButton, Chevron, ViewDiscover, ViewFavourites, WindowMiniPanel, Maximise };

const char* actName(Act act)
{
    static const char* const names[] = {"Discover button",      "Favourites button",     "chevron",
                                        "View > Discover List", "View > Favorites List", "Window > Mini Panel",
                                        "bar's maximise"};
    return names[int(act)];
}
} // namespace

// Every way of picking the list, folding it and folding the panel, from every
// place the presenter can be in; a control that is not on screen there is
// checked to be out of reach.
TEST_F(MainWindowUi, ListAndPanelFollowTheToolBarTheMenuAndTheMaximiseControl)
{
    const Stand discoverNormal{"discover", "normal"}, favouritesNormal{"favourites", "normal"},
        foldedNormal{"folded", "normal"}, discoverMini{"discover", "mini"}, favouritesMini{"favourites", "mini"},
        foldedMini{"folded", "mini"}, unreachable{nullptr, nullptr};
    const Act acts[] = {Act::DiscoverButton, Act::FavouritesButton, Act::Chevron, Act::ViewDiscover,
                        Act::ViewFavourites, Act::WindowMiniPanel,  Act::Maximise};
    const struct
    {
        Stand from;
        Stand after[7]; // in the order of acts
    } rows[] = {
        {discoverNormal,
         {discoverNormal, favouritesNormal, foldedNormal, discoverNormal, favouritesNormal, foldedMini, unreachable}},
        {favouritesNormal,
         {discoverNormal, favouritesNormal, foldedNormal, discoverNormal, favouritesNormal, foldedMini, unreachable}},
        {foldedNormal,
         {unreachable, unreachable, discoverNormal, discoverNormal, favouritesNormal, foldedMini, unreachable}},
        {discoverMini,
         {discoverMini, favouritesMini, foldedMini, discoverMini, favouritesMini, discoverNormal, discoverNormal}},
        {favouritesMini,
         {discoverMini, favouritesMini, foldedMini, discoverMini, favouritesMini, favouritesNormal, favouritesNormal}},
        {foldedMini,
         {unreachable, unreachable, discoverMini, discoverMini, favouritesMini, foldedNormal, foldedNormal}},
    };

    auto reachable = [&](const char* name) {
        QQuickItem* control = item(name);
        return control && control->isVisible() && control->isEnabled();
    };
    auto trigger = [&](const char* menuItem) {
        if (!scene->eval(scene->window(), QString::fromLatin1(menuItem) + ".enabled").toBool())
            return false;
        scene->eval(scene->window(), QString::fromLatin1(menuItem) + ".triggered()");
        UiScene::settle();
        return true;
    };

    for (const auto& row : rows) {
        for (int a = 0; a < 7; ++a) {
            SCOPED_TRACE((row.from.name() + " + " + actName(acts[a])).toStdString());
            // From start-up when favourites are the default list, else by the tool bar.
            ctrl.settings.insert("DEFAULT_DEVICE_LIST",
                                 !strcmp(row.from.list, "favourites") && a % 2 ? "Favorites" : "Auto");
            ASSERT_NO_FATAL_FAILURE(reach(row.from, "10.0.18.7"));

            bool acted = true;
            switch (acts[a]) {
            case Act::DiscoverButton:
                if ((acted = reachable("discoveryButton")))
                    UiScene::click(item("discoveryButton"));
                break;
            case Act::FavouritesButton:
                if ((acted = reachable("favoritesButton")))
                    UiScene::click(item("favoritesButton"));
                break;
            case Act::Chevron:
                if ((acted = reachable("foldButton")))
                    UiScene::click(item("foldButton"));
                break;
            case Act::ViewDiscover:
                acted = trigger("discoverMenuItem");
                break;
            case Act::ViewFavourites:
                acted = trigger("favoriteMenuItem");
                break;
            case Act::WindowMiniPanel:
                acted = trigger("miniPanelMenuItem");
                break;
            case Act::Maximise:
                if ((acted = reachable("maximizeButton")))
                    UiScene::click(item("maximizeButton"));
                break;
            }
            const Stand& expected = row.after[a];
            ASSERT_EQ(acted, expected.list != nullptr);
            if (!acted) {
                EXPECT_EQ(scene->warnings(), QStringList());
                scene.reset();
                continue;
            }
            EXPECT_EQ(settledStand(expected.name()), expected.name());
            // The bar under a shown list is the list's tool bar, and the
            // window is as high as what it shows.
            EXPECT_EQ(item("miniPanel")->property("state").toString(), expected.listShown() ? "main" : "proj");
            const int height = (expected.listShown() ? 500 : 0) + (expected.mini() ? 50 : 160) + 10;
            EXPECT_TRUE(UiScene::waitFor([&] { return scene->window()->height() == height; }, 3000))
                << scene->window()->height();
            EXPECT_EQ(scene->eval(scene->window(), "miniPanelMenuItem.checked").toBool(), expected.mini());
            EXPECT_EQ(scene->warnings(), QStringList());
            scene.reset();
        }
    }
}

namespace
{
// The animation clock, moved by the test alone while installed.
class ManualAnimationClock : public QAnimationDriver
{
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return m_now; }
    void advanceBy(int ms)
    {
        for (int step = 0; step < ms; step += 20) {
            m_now += std::min(20, ms - step);
            advance();
        }
        QCoreApplication::processEvents();
    }

private:
    qint64 m_now = 0;
};
} // namespace

// A fold the window starts by itself that has not finished when the pointer
// comes in stops and brings back what it folded; with the pointer outside it
// runs to its end.
TEST_F(MainWindowUi, AnIdleFoldStopsAndReturnsWhenThePointerComesIn)
{
    const struct
    {
        Stand from;
        Stand pointerIn;
        Stand pointerOut;
    } rows[] = {
        {{"discover", "normal"}, {"discover", "normal"}, {"folded", "normal"}},
        {{"favourites", "normal"}, {"favourites", "normal"}, {"folded", "normal"}},
        {{"folded", "normal"}, {"folded", "normal"}, {"folded", "mini"}},
        {{"discover", "mini"}, {"discover", "mini"}, {"folded", "mini"}},
        {{"folded", "mini"}, {"folded", "mini"}, {"folded", "mini"}},
    };
    for (const auto& row : rows) {
        for (bool comesIn : {true, false}) {
            SCOPED_TRACE((row.from.name() + (comesIn ? ", pointer comes in" : ", pointer stays out")).toStdString());
            ASSERT_NO_FATAL_FAILURE(reach(row.from, "10.0.19.7"));
            // In and out for real: the clicks above moved only a synthetic pointer.
            ASSERT_NO_FATAL_FAILURE(pointerAt(QPoint(250, 25)));
            ASSERT_NO_FATAL_FAILURE(pointerAt(QPoint(-40, 40)));
            activate();

            ManualAnimationClock clock;
            scene->window()->setProperty("animated", true);
            scene->call("onAppIdled");
            clock.advanceBy(200);
            if (comesIn) {
                ASSERT_NO_FATAL_FAILURE(pointerAt(QPoint(250, 25)));
            }
            const Stand& expected = comesIn ? row.pointerIn : row.pointerOut;
            UiScene::waitFor([&] { return stand() == expected.name(); }, 3000);
            clock.advanceBy(700);
            UiScene::settle();
            EXPECT_EQ(stand(), expected.name());
            EXPECT_EQ(scene->window()->height(), (expected.listShown() ? 500 : 0) + (expected.mini() ? 50 : 160) + 10);
            EXPECT_EQ(panel()->height(), expected.listShown() ? 500 : 0);
            EXPECT_EQ(item("infoPanel")->height(), expected.mini() ? 0 : 110);
            EXPECT_EQ(scene->warnings(), QStringList());
            scene.reset();
        }
    }
}

// A tap on the header (press and release at once, as a touchpad gives) never
// leaves the window on the pointer, under a window manager that takes a move
// on trust; a drag moves the window and ends with the release. Run by
// app_ui_window_manager, which starts that manager before the application.
TEST_F(MainWindowUi, AClickOnTheHeaderNeverLeavesTheWindowOnThePointerUnderAWindowManager)
{
    XHintsWindowManager* manager = startupWindowManager();
    if (!manager)
        GTEST_SKIP() << "app_ui_window_manager runs this under its window manager";
    ASSERT_TRUE(manager->ok());
    open();
    activate();
    QQuickWindow* window = scene->window();
    QQuickItem* header = item("infoPanel");
    const QPoint on = window->mapToGlobal(header->mapToScene(QPointF(60, 60)).toPoint());
    X11DisplayPtr display = x11::openDisplay(nullptr);
    ASSERT_TRUE(display);
    auto moveTo = [&](QPoint at) {
        XTestFakeMotionEvent(display.get(), -1, at.x(), at.y(), CurrentTime);
        XSync(display.get(), False);
        UiScene::waitFor([&] { return QCursor::pos() == at; }, 3000);
        UiScene::settle();
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(display.get(), 1, down, CurrentTime);
        XSync(display.get(), False);
    };
    moveTo(on);
    const QPoint before = window->position();

    button(true);
    button(false);
    UiScene::settle();
    moveTo(on + QPoint(60, 40));
    moveTo(on + QPoint(90, 70));
    EXPECT_FALSE(manager->moving());
    EXPECT_EQ(manager->movesAsked(), 0);
    EXPECT_EQ(window->position(), before);

    // The window goes along from where the drag leaves the click behind.
    moveTo(on);
    button(true);
    for (int step = 1; step <= 4; ++step)
        moveTo(on + QPoint(10 * step, 5 * step));
    button(false);
    UiScene::settle();
    const QPoint moved = window->position() - before;
    EXPECT_GE(moved.x(), 30);
    EXPECT_LE(moved.x(), 40);
    moveTo(on + QPoint(120, 100));
    EXPECT_EQ(manager->movesAsked(), 1);
    EXPECT_FALSE(manager->moving());
    EXPECT_EQ(window->position() - before, moved);
}

TEST_F(MainWindowUi, QuittingWhileSharingAsksFirst)
{
    open();
    connectReceiver("Room 7", "10.0.6.7");
    info.setSharingType(ClientInfo::SCREEN_MIRROR);
    info.setStreamState(ClientInfo::STREAM_START);
    QSignalSpy quit(qmlEngine(scene->window()), &QQmlEngine::quit);

    // The close button is refused; the question comes instead.
    ctrl.calls.clear();
    scene->window()->close();
    UiScene::settle();
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::APP_PROJECTIONG));
    EXPECT_TRUE(scene->window()->isVisible());
    EXPECT_TRUE(scene->matchesGolden(notice, "notice-quit-while-sharing"));

    UiScene::click(UiScene::item(notice, "warningRightButton"));
    EXPECT_TRUE(ctrl.calls.isEmpty());
    EXPECT_EQ(quit.count(), 0);

    scene->window()->close();
    UiScene::settle();
    notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    UiScene::click(UiScene::item(notice, "warningLeftButton"));
    EXPECT_EQ(ctrl.calls, QStringList({"logoutAll()"}));
    EXPECT_EQ(quit.count(), 1);

    // Stopped: out at once.
    info.setStreamState(ClientInfo::STREAM_STOP);
    ctrl.calls.clear();
    scene->window()->close();
    UiScene::settle();
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));
    EXPECT_EQ(ctrl.calls, QStringList({"logoutAll()"}));
    EXPECT_EQ(quit.count(), 2);
}

TEST_F(MainWindowUi, ASecondReceiverAsksToSwitchAndTheShareFollows)
{
    open();
    connectReceiver("Room 7", "10.0.7.7");
    discover("Lab", "10.0.7.8");
    info.setSharingType(ClientInfo::SCREEN_MIRROR);
    info.setStreamState(ClientInfo::STREAM_PAUSE);
    ctrl.calls.clear();
    UiScene::hover(row("Lab"));
    UiScene::click(UiScene::child(row("Lab"), "connectButton"));
    EXPECT_TRUE(ctrl.calls.isEmpty());
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::ONE2MANY_NOT_SUPPORT_VALDOR));
    EXPECT_EQ(notice->property("messageInfo").toString(), "Switch to this projector?");

    // OK: everything logs out, then the new login; the paused share moves along.
    current.clear();
    UiScene::key(notice, Qt::Key_Tab);
    UiScene::key(notice, Qt::Key_Return);
    EXPECT_EQ(ctrl.calls, QStringList({"logoutAll()", "login(10.0.7.8)"}));
    ctrl.calls.clear();
    info.setSharingType(ClientInfo::SHARE_NONE);
    info.setStreamState(ClientInfo::STREAM_STOP);
    connectReceiver("Lab", "10.0.7.8");
    EXPECT_EQ(ctrl.calls,
              QStringList({"startMirroring(10.0.7.8)", "pauseMirroring(10.0.7.8)", "startMirroring_VALDOR(10.0.7.8)"}));
}

TEST_F(MainWindowUi, NoticesReplaceEachOtherAndUnknownCodesShowNothing)
{
    open();
    Q_EMIT ctrl.notifyEvent(ClientInfo::RECEIVER_DISCONNECT, "Room <b>7</b>");
    UiScene::settle();
    QQuickWindow* first = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(first);
    Q_EMIT ctrl.notifyEvent(ClientInfo::SOFTWARE_NEW_VERSION_AVALIABLE, "2.1");
    UiScene::settle();
    QQuickWindow* second = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(second);
    // One window, now showing the later notice.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->property("warningCode").toInt(), int(ClientInfo::SOFTWARE_NEW_VERSION_AVALIABLE));
    EXPECT_TRUE(scene->matchesGolden(second, "notice-new-version"));

    // The receiver's name is shown as it came, markup and all.
    UiScene::key(second, Qt::Key_Escape);
    Q_EMIT ctrl.notifyEvent(ClientInfo::RECEIVER_DISCONNECT, "Room <b>7</b>");
    UiScene::settle();
    QQuickWindow* disconnected = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(disconnected);
    EXPECT_TRUE(disconnected->property("messageInfo").toString().contains("Room <b>7</b>"));
    EXPECT_EQ(UiScene::item(disconnected, "warningMessage")->property("textFormat").toInt(), 0);
    UiScene::key(disconnected, Qt::Key_Escape);

    for (int code :
         {int(ClientInfo::RECEIVER_DIFFERENT_CAPIBILITY), -12345, int(ClientInfo::SOFTWARE_UPDATE_SUCCESS)}) {
        Q_EMIT ctrl.notifyEvent(code, QString());
        UiScene::settle();
        EXPECT_FALSE(UiScene::topWindow("warningWindow")) << code;
    }
}

TEST_F(MainWindowUi, KeyboardAloneConnectsFromTheListAndFromTheAddressBar)
{
    open();
    discover("Lab", "10.0.8.2");
    discover("Room 7", "10.0.8.7");
    scene->window()->requestActivate();
    // Tab walks the bar's buttons into the list; Down picks a row, Return connects.
    QQuickItem* list = item("deviceList");
    for (int i = 0; i < 12 && !list->hasActiveFocus(); ++i)
        UiScene::key(scene->window(), Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    UiScene::key(scene->window(), Qt::Key_Down);
    UiScene::key(scene->window(), Qt::Key_Down);
    UiScene::key(scene->window(), Qt::Key_Return);
    EXPECT_EQ(ctrl.calls, QStringList({"login(10.0.8.7)"}));
    Q_EMIT ctrl.loginFail("10.0.8.7");
    UiScene::settle();
    // The refusal is said in a notice; Escape closes it.
    QQuickWindow* refused = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(refused);
    UiScene::key(refused, Qt::Key_Escape);
    activate();

    // The address bar: Tab, Return opens the field, Return sends; blanks are trimmed.
    ctrl.calls.clear();
    UiScene::key(scene->window(), Qt::Key_Tab);
    UiScene::key(scene->window(), Qt::Key_Return);
    ASSERT_TRUE(item("inputField")->hasActiveFocus());
    UiScene::key(scene->window(), Qt::Key_Return);
    EXPECT_TRUE(ctrl.calls.isEmpty());
    UiScene::type(scene->window(), " 10.0.8.9 ");
    UiScene::key(scene->window(), Qt::Key_Return);
    EXPECT_EQ(ctrl.calls, QStringList({"login(10.0.8.9)"}));
}

TEST_F(MainWindowUi, TypedTargetsThatAreAlreadyConnectedStartNoLogin)
{
    open();
    connectReceiver("Room 7", "10.0.9.7");
    ctrl.names.insert("Room 7", "10.0.9.7");
    ctrl.names.insert("Lab", "10.0.9.99");
    connectReceiver("Lab", "10.0.9.8");
    struct Case
    {
        const char* typed;
        ClientInfo::NotifyType notice;
    };
    // By address; by name; by a name that now resolves elsewhere.
    for (const Case& c :
         {Case{"10.0.9.7", ClientInfo::DUPLICATE_CONNECTION}, Case{"Room 7", ClientInfo::DUPLICATE_CONNECTION},
          Case{"Lab", ClientInfo::CONNECTION_FAILED}}) {
        SCOPED_TRACE(c.typed);
        ctrl.calls.clear();
        UiScene::click(item("addressBar"));
        UiScene::type(scene->window(), c.typed);
        UiScene::key(scene->window(), Qt::Key_Return);
        QQuickWindow* notice = UiScene::topWindow("warningWindow");
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->property("warningCode").toInt(), int(c.notice));
        EXPECT_TRUE(ctrl.calls.isEmpty()) << ctrl.calls.join(' ').toStdString();
        UiScene::key(notice, Qt::Key_Escape);
        // Xvfb has no window manager to hand the focus back to the main window.
        scene->window()->requestActivate();
        ASSERT_TRUE(UiScene::waitFor([&] { return scene->window()->isActive(); }));
    }
}

TEST_F(MainWindowUi, IdleFoldsTheListFirstAndShrinksThePanelNext)
{
    open();
    scene->call("onAppIdled");
    EXPECT_EQ(panel()->property("state").toString(), "show");
    connectReceiver("Room 7", "10.0.10.7");
    // The display's pointer may rest over the new window.
    ASSERT_NO_FATAL_FAILURE(pointerAt(QPoint(-40, 40)));
    scene->window()->requestActivate();
    ASSERT_TRUE(UiScene::waitFor([&] { return scene->window()->isActive(); }));
    scene->call("onAppIdled");
    ASSERT_TRUE(UiScene::waitFor([&] { return panel()->property("hideDone").toBool(); }));
    EXPECT_EQ(item("controlPanel")->property("state").toString(), "normal");
    EXPECT_TRUE(item("projBar")->isVisible());
    scene->call("onAppIdled");
    EXPECT_EQ(item("controlPanel")->property("state").toString(), "mini");

    // The last receiver gone: list and panel come back.
    current.clear();
    UiScene::settle();
    EXPECT_FALSE(root("isConnecting").toBool());
    EXPECT_EQ(item("controlPanel")->property("state").toString(), "normal");
    EXPECT_TRUE(UiScene::waitFor([&] { return panel()->height() == 500; }));
}

TEST_F(MainWindowUi, ProximityDialogConnectsOnlyByItsButton)
{
    open();
    Q_EMIT ctrl.nearcueDevice("Room <i>7</i>", "10.0.11.7");
    UiScene::settle();
    QQuickItem* dialog = item("nearcueDialog");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(item("nearcueName")->property("text").toString(), "Room <i>7</i>");
    // The dark area around the box swallows clicks.
    QTest::mouseClick(scene->window(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 400));
    UiScene::settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(ctrl.calls.isEmpty());
    UiScene::click(item("nearcueConnect"));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ctrl.calls, QStringList({"login(10.0.11.7)"}));
}

TEST_F(MainWindowUi, NoticeButtonsActByCode)
{
    open();
    auto answer = [&](int code, const QString& text, const char* button) {
        Q_EMIT ctrl.notifyEvent(code, text);
        UiScene::settle();
        QQuickWindow* notice = UiScene::topWindow("warningWindow");
        if (!notice)
            return false;
        UiScene::click(UiScene::item(notice, button));
        return true;
    };

    // Sound went to the receiver that left: "OK" asks to move it to the one left.
    ctrl.settings.insert("ENABLE_AUDIO_MIRRORING", "true");
    ctrl.firstDeviceName = "Lab";
    ctrl.setDisconnectAudioDeviceName("Room 7");
    ASSERT_TRUE(answer(ClientInfo::RECEIVER_DISCONNECT, "Room 7", "warningRightButton"));
    QQuickWindow* question = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(question);
    EXPECT_EQ(question->property("messageInfo").toString(),
              "Room 7 is disconnected. Would you like the audio to be transmitted to Lab?");
    UiScene::click(UiScene::item(question, "warningRightButton"));
    EXPECT_EQ(ctrl.calls, QStringList({"switchAudioProjection()"}));

    // Without sound sharing stored as on there is no second question.
    ctrl.settings.insert("ENABLE_AUDIO_MIRRORING", false);
    ASSERT_TRUE(answer(ClientInfo::RECEIVER_DISCONNECT, "Room 7", "warningRightButton"));
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));

    // "DOWNLOAD AND UPDATE" opens the download notice; its "Cancel" stops the download.
    ctrl.calls.clear();
    ASSERT_TRUE(answer(ClientInfo::SOFTWARE_NEW_VERSION_AVALIABLE, "2.1", "warningLeftButton"));
    QQuickWindow* download = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->property("warningCode").toInt(), int(ClientInfo::SOFTWARE_DOWNLOADING));
    EXPECT_TRUE(UiScene::item(download, "warningProgress")->isVisible());
    // The bar follows the bytes received; a download of unknown length leaves it where it is.
    QQuickItem* bar = UiScene::item(download, "warningProgress");
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.0);
    Q_EMIT ctrl.downloadProgress(250, 1000);
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.25);
    Q_EMIT ctrl.downloadProgress(600, -1);
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.25);
    UiScene::click(UiScene::item(download, "warningRightButton"));
    EXPECT_EQ(ctrl.calls, QStringList({"updateApp()", "stopDownloadApp()"}));

    // The driver notices only close.
    ctrl.calls.clear();
    ASSERT_TRUE(answer(ClientInfo::DOWNLOAD_EXTEND_DISPLAY_DRIVER, "", "warningRightButton"));
    EXPECT_TRUE(ctrl.calls.isEmpty());
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));

    // The questions of a companion device and a prepared volume name the
    // receiver and pass the presenter's answer on; one the controller let
    // lapse closes by itself.
    ctrl.calls.clear();
    ASSERT_TRUE(answer(ClientInfo::COMPANION_START_CONFIRM, "10.0.0.5", "warningLeftButton"));
    ASSERT_TRUE(answer(ClientInfo::COMPANION_START_CONFIRM, "10.0.0.5", "warningRightButton"));
    ASSERT_TRUE(answer(ClientInfo::RECEIVER_LOGIN_SUGGESTION, "10.0.0.8", "warningLeftButton"));
    ASSERT_TRUE(answer(ClientInfo::RECEIVER_LOGIN_SUGGESTION, "10.0.0.8", "warningRightButton"));
    EXPECT_EQ(ctrl.calls,
              QStringList({"answerCompanionRequest(true)", "answerCompanionRequest(false)",
                           "answerReceiverSuggestion(true)", "answerReceiverSuggestion(false)"}));
    Q_EMIT ctrl.notifyEvent(ClientInfo::COMPANION_START_CONFIRM, "10.0.0.5");
    UiScene::settle();
    QQuickWindow* asked = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->property("messageInfo").toString().contains("10.0.0.5"));
    Q_EMIT ctrl.companionConfirmationClosed();
    UiScene::settle();
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));
}

namespace
{
int windowsNamed(const QString& objectName)
{
    int count = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        count += window->objectName() == objectName;
    return count;
}

// The open pop-up menu (the desktop's, drawn by the widgets), or null.
QMenu* openMenu()
{
    UiScene::waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5000);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// An item's name without the key shown after its tab.
QString itemName(QAction* action)
{
    return action->menu() ? action->menu()->title() : action->text().section(QLatin1Char('\t'), 0, 0);
}

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (itemName(action) == text)
            return action;
    return nullptr;
}

QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        if (action->isVisible())
            texts << (action->isSeparator()
                          ? QStringLiteral("-")
                          : itemName(action) + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    return texts;
}
} // namespace

TEST_F(MainWindowUi, OneNoticeWindowServesEveryNoticeAndStartsEachAfresh)
{
    open();
    for (int code : {int(ClientInfo::RECEIVER_DISCONNECT), int(ClientInfo::SOFTWARE_NEW_VERSION_AVALIABLE),
                     int(ClientInfo::UOIP_LOADING), int(ClientInfo::CONNECTION_FAILED)}) {
        Q_EMIT ctrl.notifyEvent(code, "2.1");
        UiScene::settle();
    }
    EXPECT_EQ(windowsNamed("warningWindow"), 1);
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    // Nothing of the notices before: no check box, the usual height.
    EXPECT_FALSE(UiScene::item(notice, "warningCheckBox")->isVisible());
    EXPECT_EQ(notice->height(), 220);
    // A dialog: the desktop offers it no minimise or maximise button.
    const Qt::WindowFlags flags = notice->flags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
}

TEST_F(MainWindowUi, NoticesNameTheProgramAsTheWindowDoes)
{
    open();
    Q_EMIT ctrl.notifyEvent(ClientInfo::SOFTWARE_VERSION_UP_TO_DATE, "2.1");
    UiScene::settle();
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("messageInfo").toString(), "Veylis (2.1) is currently the newest version available.");
    Q_EMIT ctrl.notifyEvent(ClientInfo::WRONG_HOST_OR_IP, QString());
    UiScene::settle();
    EXPECT_EQ(notice->property("messageTitle").toString(), "Veylis");
    EXPECT_EQ(scene->window()->title(), "Veylis");
}

TEST_F(MainWindowUi, ARefusedLoginIsSaidWithOrWithoutTheCodeDialog)
{
    open();
    discover("Room 7", "10.0.12.7");
    UiScene::hover(row("Room 7"));
    UiScene::click(UiScene::child(row("Room 7"), "connectButton"));
    Q_EMIT ctrl.loginFail("10.0.12.7");
    UiScene::settle();
    EXPECT_FALSE(item("busyIndicator")->isVisible());
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::LOGIN_REFUSED));
    EXPECT_EQ(notice->property("messageInfo").toString(), "The receiver at 10.0.12.7 refused the login.");
    UiScene::key(notice, Qt::Key_Escape);

    // With the dialog open the dialog says it, and no notice comes.
    Q_EMIT ctrl.lackCode("10.0.12.7", "Room 7", false);
    UiScene::settle();
    Q_EMIT ctrl.loginFail("10.0.12.7");
    UiScene::settle();
    EXPECT_TRUE(item("passcodeWrong")->isVisible());
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));
}

TEST_F(MainWindowUi, SoundIsOnUnlessStoredOff)
{
    const struct
    {
        QVariant stored;
        bool muted;
    } cases[] = {{QVariant(), false}, {true, false}, {"true", false}, {false, true}, {"false", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        ctrl.settings.remove("ENABLE_AUDIO_MIRRORING");
        if (c.stored.isValid())
            ctrl.settings.insert("ENABLE_AUDIO_MIRRORING", c.stored);
        open();
        EXPECT_EQ(root("isMute").toBool(), c.muted);
        scene.reset();
    }
}

TEST_F(MainWindowUi, AfterADisconnectFromTheBarTheWholeListComesBack)
{
    open();
    connectReceiver("Room 7", "10.0.13.7");
    foldList();
    QMetaObject::invokeMethod(item("controlPanel"), "minimizePanel");
    ASSERT_TRUE(UiScene::waitFor([&] { return scene->window()->height() == 60; }));
    EXPECT_EQ(item("miniReceiverName")->property("text").toString(), "Room 7");
    EXPECT_EQ(item("miniStatusText")->property("text").toString(), "Ready");
    EXPECT_TRUE(item("miniStatus")->isVisible());

    current.clear();
    ASSERT_TRUE(UiScene::waitFor([&] { return panel()->height() == 500; }));
    UiScene::settle();
    EXPECT_EQ(scene->window()->height(), 670);
    EXPECT_EQ(scene->window()->maximumHeight(), 670);
    // The address bar at the foot of the list is inside the window.
    QQuickItem* bar = item("addressBar");
    EXPECT_LE(bar->mapToScene(QPointF(0, bar->height())).y(), scene->window()->height());
}

TEST_F(MainWindowUi, IdleFoldsOnlyWhileThePointerIsOutside)
{
    open();
    connectReceiver("Room 7", "10.0.14.7");
    activate();
    // The pointer rests on a control when the idle time runs out.
    const struct
    {
        const char* control;
        bool overHeader;
    } rests[] = {{"foldButton", true}, {"foldButton", false}, {"menuButton", false}};
    for (const auto& rest : rests) {
        SCOPED_TRACE(std::string(rest.control) + (rest.overHeader ? ", in over the header" : ", straight onto it"));
        QQuickItem* control = item(rest.control);
        ASSERT_TRUE(control && control->isVisible());
        ASSERT_NO_FATAL_FAILURE(pointerAt(
            control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint(), rest.overHeader));
        scene->call("onAppIdled");
        UiScene::settle();
        EXPECT_EQ(panel()->property("state").toString(), "show");
    }

    ASSERT_NO_FATAL_FAILURE(pointerAt(QPoint(-40, 40)));
    scene->call("onAppIdled");
    EXPECT_EQ(panel()->property("state").toString(), "hide");
}

TEST_F(MainWindowUi, TheMenuOpensFromTheHeaderAndFollowsTheMenuBarsRules)
{
    open();
    activate();
    UiScene::click(item("menuButton"));
    QMenu* menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(actionTexts(menu), QStringList({"Edit", "View", "Controls", "Window", "Help"}));
    QMenu* controls = actionNamed(menu, "Controls")->menu();
    // Nothing connected: the controls are off and the split screen is not offered.
    EXPECT_EQ(actionTexts(controls),
              QStringList({"Disconnect (off)", "-", "Play (off)", "Stop (off)", "-", "Mute (off)"}));
    QMenu* help = actionNamed(menu, "Help")->menu();
    EXPECT_EQ(actionTexts(help), QStringList({"About", "Preferences", "Quit"}));
    // The keys are shown beside the items.
    EXPECT_EQ(actionNamed(help, "Preferences")->text().section('\t', 1), "Ctrl+,");
    EXPECT_EQ(actionNamed(help, "Quit")->text().section('\t', 1), "Ctrl+Q");
    menu->close();
    actionNamed(help, "About")->trigger();
    UiScene::settle();
    QQuickWindow* settings = UiScene::topWindow("settingWindow");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->property("pageIndex").toInt(), 4);
    settings->hide();

    // A right click on the header opens it too; connected, the controls act on every receiver.
    ctrl.capabilities.insert("v2:10.0.15.7", true);
    connectReceiver("Room 7", "10.0.15.7");
    info.setSharingType(ClientInfo::SCREEN_MIRROR);
    info.setStreamState(ClientInfo::STREAM_START);
    UiScene::settle();
    activate();
    QQuickItem* header = item("infoPanel");
    QTest::mouseClick(scene->window(), Qt::RightButton, Qt::NoModifier,
                      header->mapToScene(QPointF(40, header->height() / 2)).toPoint());
    menu = openMenu();
    ASSERT_TRUE(menu);
    controls = actionNamed(menu, "Controls")->menu();
    EXPECT_EQ(actionTexts(controls), QStringList({"Disconnect", "-", "Pause", "Stop", "-", "Split Screen", "Mute"}));
    menu->close();
    ctrl.calls.clear();
    actionNamed(controls, "Pause")->trigger();
    actionNamed(controls, "Disconnect")->trigger();
    EXPECT_EQ(ctrl.calls, QStringList({"pauseMirroring(10.0.15.7)", "logoutAll()"}));
}

TEST_F(MainWindowUi, PreferencesAndQuitHaveTheirKeys)
{
    open();
    QSignalSpy quit(qmlEngine(scene->window()), &QQmlEngine::quit);
    activate();
    UiScene::key(scene->window(), Qt::Key_Comma, Qt::ControlModifier);
    QQuickWindow* settings = UiScene::topWindow("settingWindow");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->property("pageIndex").toInt(), 0);
    settings->hide();

    // Through the quit rule: while sharing it asks first.
    connectReceiver("Room 7", "10.0.16.7");
    info.setSharingType(ClientInfo::SCREEN_MIRROR);
    info.setStreamState(ClientInfo::STREAM_START);
    activate();
    UiScene::key(scene->window(), Qt::Key_Q, Qt::ControlModifier);
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::APP_PROJECTIONG));
    UiScene::click(UiScene::item(notice, "warningRightButton"));
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));
    info.setStreamState(ClientInfo::STREAM_STOP);
    activate();
    ctrl.calls.clear();
    UiScene::key(scene->window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(ctrl.calls, QStringList({"logoutAll()"}));
    // The window goes at once, before the logouts end.
    EXPECT_FALSE(scene->window()->isVisible());
}

TEST_F(MainWindowUi, IconButtonsHaveNamesAndTheFocusFollowsPlayAndStop)
{
    open();
    discover("Lab", "10.0.17.2");
    connectReceiver("Room 7", "10.0.17.7");
    UiScene::hover(row("Room 7"));
    // Every visible icon button in the window says what it does.
    std::function<void(QQuickItem*)> check = [&](QQuickItem* at) {
        if (!at->isVisible())
            return;
        if (QString::fromLatin1(at->metaObject()->className()).startsWith("ImageButton")) {
            EXPECT_NE(scene->eval(at, "Accessible.name").toString(), "") << at->objectName().toStdString();
        }
        for (QQuickItem* child : at->childItems())
            check(child);
    };
    check(scene->window()->contentItem());
    foldList();
    check(scene->window()->contentItem());

    // Play from the keyboard: Pause takes its place and the focus.
    item("startButton")->forceActiveFocus();
    UiScene::key(scene->window(), Qt::Key_Return);
    info.setSharingType(ClientInfo::SCREEN_MIRROR);
    info.setStreamState(ClientInfo::STREAM_START);
    UiScene::settle();
    EXPECT_TRUE(item("pauseButton")->hasActiveFocus());
    item("stopButton")->forceActiveFocus();
    UiScene::key(scene->window(), Qt::Key_Space);
    info.setStreamState(ClientInfo::STREAM_STOP);
    UiScene::settle();
    EXPECT_TRUE(item("startButton")->hasActiveFocus());
}

namespace
{
// How close the drawn picture of an item comes to its SVG rendered at the
// window's pixel density over the same ground (the ground is taken from the
// drawn picture's corner).
double sharpness(QQuickWindow* window, QQuickItem* image, const QString& file)
{
    const qreal ratio = window->devicePixelRatio();
    UiScene::settle();
    // In device pixels; the panels are opaque where the icons are.
    const QImage drawn = window->grabWindow();
    const QRectF area = image->mapRectToScene(QRectF(0, 0, image->width(), image->height()));
    const QRect pixels(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                       qRound(area.height() * ratio));
    const QImage crop = drawn.copy(pixels).convertToFormat(QImage::Format_RGB32);
    QImageReader reader(file);
    reader.setScaledSize(pixels.size());
    QImage reference(pixels.size(), QImage::Format_RGB32);
    reference.fill(crop.pixel(0, 0));
    QPainter painter(&reference);
    painter.drawImage(0, 0, reader.read());
    painter.end();
    return psnr(crop.constBits(), reference.constBits(), size_t(crop.width()) * size_t(crop.height()));
}
} // namespace

// Run by app_ui_hidpi at twice the density; skipped at one.
TEST_F(MainWindowUi, IconsAreDrawnAtTheScreensPixelRatio)
{
    open();
    if (scene->window()->devicePixelRatio() < 2)
        GTEST_SKIP() << "app_ui_hidpi runs this at twice the pixel density";
    const QString images = QString::fromStdString(testpaths::sourceDir()) + QStringLiteral("/src/app/qml/images/");
    EXPECT_GT(sharpness(scene->window(), UiScene::child(item("foldButton"), "buttonImage"),
                        images + "MainPanel/Search/nav_btn_collapse.svg"),
              35.0);
    EXPECT_GT(sharpness(scene->window(), item("logo"), images + "MainPanel/logo.svg"), 35.0);
}

// F10 and the Menu key open the program's menu, with the header shown and
// with the panel folded to the bar.
TEST_F(MainWindowUi, TheDesktopsMenuKeysOpenTheMenu)
{
    open();
    connectReceiver("Room 7", "10.0.21.7");
    for (bool mini : {false, true}) {
        if (mini) {
            QMetaObject::invokeMethod(item("controlPanel"), "minimizePanel");
            ASSERT_TRUE(UiScene::waitFor([&] { return scene->window()->height() == 60; }));
        }
        for (int key : {int(Qt::Key_F10), int(Qt::Key_Menu)}) {
            SCOPED_TRACE(std::string(mini ? "mini, " : "normal, ") + (key == Qt::Key_F10 ? "F10" : "Menu"));
            activate();
            UiScene::key(scene->window(), key);
            QMenu* menu = openMenu();
            ASSERT_TRUE(menu);
            EXPECT_EQ(actionTexts(menu), QStringList({"Edit", "View", "Controls", "Window", "Help"}));
            menu->close();
            UiScene::settle();
        }
    }
}

// The spinner of a login that takes its time sits on a plate of its own:
// what the list shows under it does not show through.
TEST_F(MainWindowUi, TheLoginSpinnerDoesNotDrawOverTheList)
{
    open();
    QQuickItem* spinner = item("busySpinner");
    ASSERT_TRUE(spinner);
    auto spinnerArea = [&] {
        scene->call("showLoadingAnimation", true);
        const QRectF area = spinner->mapRectToScene(QRectF(0, 0, spinner->width(), spinner->height()));
        const qreal ratio = scene->window()->devicePixelRatio();
        const QImage picture = UiScene::grab(scene->window());
        scene->call("showLoadingAnimation", false);
        return picture.copy(QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                                  qRound(area.height() * ratio)));
    };
    // While a login is tried the empty list's text is not shown, half
    // hidden under the plate; it comes back with the answer.
    QQuickItem* emptyText = item("emptyText");
    ASSERT_TRUE(emptyText->isVisible());
    scene->call("showLoadingAnimation", true);
    EXPECT_FALSE(emptyText->isVisible());
    UiScene::settle();
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "main-connecting"));
    scene->call("showLoadingAnimation", false);
    EXPECT_TRUE(emptyText->isVisible());

    // Over the empty list, then over rows of receivers.
    const QImage overEmpty = spinnerArea();
    for (int i = 0; i < 12; ++i)
        discover(QStringLiteral("Receiver with a long name %1").arg(i), QStringLiteral("10.0.22.%1").arg(i + 1));
    const QImage overRows = spinnerArea();
    EXPECT_FALSE(overEmpty.isNull());
    EXPECT_EQ(overEmpty, overRows);
}

TEST_F(MainWindowUi, TheQuickGuidesButtonsHaveNames)
{
    open();
    scene->call("showQuickGuideWindow");
    QQuickWindow* guide = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && UiScene::item(qobject_cast<QQuickWindow*>(window), "guideNext"))
            guide = qobject_cast<QQuickWindow*>(window);
    ASSERT_TRUE(guide);
    EXPECT_EQ(UiScene::unnamedIconButtons(guide), QStringList());
    EXPECT_EQ(UiScene::item(guide, "guideNext")->property("accessibleName").toString(), "Next");
}

// A notice is as tall as its text: the refusal of an untrusted receiver with
// the longest reason the socket can give (a name at its length limit, the
// library's longest words) still ends above the buttons.
TEST_F(MainWindowUi, ANoticeIsAsTallAsItsTextAtTheScreensPixelRatio)
{
    open();
    auto showRefusal = [&](const QString& address, const std::string& reason) {
        ctrl.refusal = QString::fromStdString(reason);
        Q_EMIT ctrl.notifyEvent(ClientInfo::RECEIVER_NOT_TRUSTED, address);
        UiScene::settle();
        return UiScene::topWindow("warningWindow");
    };
    QQuickWindow* notice = showRefusal(
        "192.168.1.20",
        AsioSocket::refusalReason(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 1, "room-receiver-2", "Walk Test CA One"));
    ASSERT_TRUE(notice);
    if (notice->devicePixelRatio() < 2) {
        EXPECT_TRUE(scene->matchesGolden(notice, "notice-untrusted-receiver"));
    }
    UiScene::key(notice, Qt::Key_Escape);

    const std::string name = std::string(64, 'W') + "\u2026";
    std::string longest;
    for (int error = 0; error < 256; ++error)
        for (int depth : {0, 1}) {
            const std::string reason = AsioSocket::refusalReason(error, depth, name, name);
            if (reason.size() > longest.size())
                longest = reason;
        }
    notice = showRefusal("fd00:1234:5678:9abc:def0:1234:5678:9abc", longest);
    ASSERT_TRUE(notice);
    ASSERT_TRUE(notice->property("messageInfo").toString().contains(QString::fromStdString(longest)));
    QQuickItem* message = UiScene::item(notice, "warningMessage");
    QQuickItem* button = UiScene::item(notice, "warningRightButton");
    const qreal messageBottom = message->mapToScene(QPointF(0, message->height())).y();
    const qreal buttonTop = button->mapToScene(QPointF(0, 0)).y();
    EXPECT_GE(message->height(), message->property("contentHeight").toReal());
    EXPECT_LE(messageBottom + 10, buttonTop) << "the message runs under the button";
    EXPECT_LE(buttonTop + button->height(), notice->height());
}

// An open menu or popup is the presenter at work: the idle time does not
// fold the list away behind it.
TEST_F(MainWindowUi, AnOpenMenuOrPopupKeepsTheListUnfolded)
{
    open();
    connectReceiver("Room 7", "10.0.23.7");
    ASSERT_NO_FATAL_FAILURE(pointerAt(QPoint(-40, 40)));
    activate();
    UiScene::key(scene->window(), Qt::Key_F10);
    QMenu* menu = openMenu();
    ASSERT_TRUE(menu);
    scene->call("onAppIdled");
    UiScene::settle();
    EXPECT_EQ(panel()->property("state").toString(), "show");
    EXPECT_EQ(scene->window()->height(), 670);

    menu->close();
    UiScene::settle();

    Q_EMIT ctrl.nearcueDevice("Lab", "10.0.23.8");
    UiScene::settle();
    activate();
    scene->call("onAppIdled");
    UiScene::settle();
    EXPECT_EQ(panel()->property("state").toString(), "show");
    scene->eval(panel(), "showNaercueDialog(false)");

    scene->call("onAppIdled");
    EXPECT_EQ(panel()->property("state").toString(), "hide");
}

// A menu opened with the mouse holds the pointer while it is open: the window
// never hears of a pointer that went out meanwhile. Closed with the pointer
// outside, by a key, a click elsewhere or an item, the menu leaves the window
// free to fold when the idle time runs out.
TEST_F(MainWindowUi, AnIdleFoldFollowsAMouseOpenedMenuClosedWithThePointerOutside)
{
    const struct
    {
        const char* close;
        std::vector<unsigned long> keys; // X key symbols, in turn
        bool clickOutside;
    } rows[] = {
        {"Escape", {XK_Escape}, false},
        {"a click elsewhere", {}, true},
        {"an item", {XK_Down, XK_Down, XK_Right, XK_Return}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.close);
        open();
        connectReceiver("Room 7", "10.0.27.7");
        activate();
        QQuickItem* button = item("menuButton");
        ASSERT_NO_FATAL_FAILURE(
            pointerAt(button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint()));
        X11DisplayPtr display = x11::openDisplay(nullptr);
        ASSERT_TRUE(display);
        auto click = [&] {
            XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
            XSync(display.get(), False);
            UiScene::settle();
            XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
            XSync(display.get(), False);
        };
        click();
        QMenu* menu = openMenu();
        ASSERT_TRUE(menu);
        // The menu is up and holds the pointer.
        ASSERT_TRUE(UiScene::waitFor([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); }));
        UiScene::settle();
        // Out while the menu is open, away from the menu too.
        const QPoint outside = scene->window()->mapToGlobal(QPoint(-40, 40));
        XTestFakeMotionEvent(display.get(), -1, outside.x(), outside.y(), CurrentTime);
        XSync(display.get(), False);
        ASSERT_TRUE(UiScene::waitFor([&] { return QCursor::pos() == outside; }));
        UiScene::settle();
        for (unsigned long key : row.keys) {
            const unsigned int code = XKeysymToKeycode(display.get(), key);
            XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
            XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
            XSync(display.get(), False);
            UiScene::settle();
        }
        if (row.clickOutside)
            click();
        ASSERT_TRUE(UiScene::waitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000));
        ASSERT_TRUE(UiScene::waitFor([&] { return QGuiApplication::focusWindow() == scene->window(); }, 5000));
        UiScene::settle();

        scene->call("onAppIdled");
        UiScene::settle();
        EXPECT_EQ(panel()->property("state").toString(), "hide");
        EXPECT_EQ(scene->warnings(), QStringList());
        scene.reset();
    }
}
