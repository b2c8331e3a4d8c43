/*
 * Drives the settings window of the main QML scene with real clicks, keys and QML calls, then
 * checks each page's size, picture, focus handling and what it stores. Both fixtures follow the
 * same order: expose context objects, load the scene, then call showPreference with a page index
 * and wait for the window named settingWindow to become active. RealSettingsUi runs a real
 * Controller over files in a temporary folder and reads results back from its settings.
 * FakeSettingsUi uses a FakeController, two device list models and a ClientInfo, and checks the
 * fake's recorded calls and settings map. Any QML warning left at teardown fails the test.
 */
#include "FakeController.h"
#include "UiScene.h"

#include "app/Controller.h"
#include "app/DeviceListModel.h"
#include "app/FileProxy.h"
#include "common/TempDir.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClient.h"
#include "unifiedprotocol/transport/CertificateProvider.h"
#include "xwm/XHintsWindowManager.h"

#include <QDir>
#include <QFileDialog>
#include <QApplication>
#include <QFile>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{
// Searches the top-level windows from the end of the list and returns a visible one named
// settingWindow; it is null while the settings window is closed, so the lookups below return null
// instead of crashing.
QQuickWindow* settingWindow()
{
    return UiScene::topWindow(QStringLiteral("settingWindow"));
}

// Searched again on every call, so the item always comes from the settings window shown now; null
// when no window is shown or no item has that object name.
QQuickItem* settingItem(const char* name)
{
    return UiScene::item(settingWindow(), QString::fromLatin1(name));
}

// A null item gives the text <missing>, so a failed lookup shows up in an EXPECT_EQ message
// instead of a crash.
QString shown(QQuickItem* item, const char* property = "text")
{
    return item ? item->property(property).toString() : QStringLiteral("<missing>");
}

// The settings window over the real controller and engine, in a folder of
// its own: what a page stores is read back from the controller's store.
struct RealSettingsUi : ::testing::Test
{
    TempDir dir;
    // Members are initialised in declaration order, so dir exists before its path is read here.
    QString base = QString::fromStdString(dir.path());
    std::unique_ptr<FileProxy> fileProxy;
    // Created at construction because SetUp hands its root context to the Controller.
    std::unique_ptr<UiScene> scene = std::make_unique<UiScene>();
    // Declared after scene, so it would be destroyed first; TearDown therefore resets scene by
    // hand before the members go.
    std::unique_ptr<Controller> controller;

    void SetUp() override
    {
        // Only the data folder is made here; it holds the favourites file given to FileProxy and,
        // in the favourites test, the imported copy.
        QDir().mkpath(base + "/data");
        // The Controller gets the scene's root context, a DesktopClient over that same context,
        // and all five paths inside the temporary folder.
        controller = std::make_unique<Controller>(
            scene->context(), false, std::make_unique<DesktopClient>(scene->context()),
            Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
        fileProxy = std::make_unique<FileProxy>(nullptr, base + "/data/favorite.xml");
        // Set before load() so QML bindings to fileProxy resolve when main.qml is created.
        scene->context()->setContextProperty(QStringLiteral("fileProxy"), fileProxy.get());
        // The general-page test expects this name in the name field when the page opens.
        controller->setSettingsValue(QStringLiteral("LOGIN_USER_NAME"), QStringLiteral("desk"));
        // Failing here stops the test before its body runs; the collected QML warnings are printed
        // as the reason.
        ASSERT_TRUE(scene->load()) << scene->warnings().join('\n').toStdString();
    }
    void TearDown() override
    {
        // Copied first because the scene that holds the warnings is destroyed on the next line.
        const QStringList warnings = scene->warnings();
        // The window goes before the controller it binds to.
        scene.reset();
        EXPECT_EQ(warnings, QStringList());
    }

    // Opens a page through the QML function showPreference, waits up to ten seconds for the window
    // to become active, then settles. Returns null if no window appeared or it never became
    // active, so callers ASSERT on the result.
    QQuickWindow* open(int page)
    {
        scene->call("showPreference", page);
        QQuickWindow* window = settingWindow();
        if (window && !QTest::qWaitForWindowActive(window, 10000))
            return nullptr;
        UiScene::settle();
        return window;
    }
    // Reads directly from the Controller; a key that was never written comes back as an invalid
    // QVariant, which the CA-file test relies on.
    QVariant stored(const char* key) { return controller->getSettingsValue(QString::fromLatin1(key)); }
};

// The same window over the fake controller: fixed texts for the pictures and
// a record of the calls.
struct FakeSettingsUi : ::testing::Test
{
    TempDir dir;
    FakeController ctrl;
    DeviceListModel devices;
    DeviceListModel current;
    ClientInfo info;
    // Created only in open(), so TearDown checks warnings only for tests that got that far.
    std::unique_ptr<UiScene> scene;

    void open()
    {
        // The favourites file is written into the temporary folder and holds only an empty
        // Favorites element.
        const QString favourites = QString::fromStdString(dir.path()) + QStringLiteral("/favorite.xml");
        QFile file(favourites);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<Favorites/>\n");
        file.close();
        // The scene loads with the URL of this real file; after load the URL is swapped for the
        // fixed path below.
        ctrl.favoritesUrl = QUrl::fromLocalFile(favourites);
        // Fixed name shown on the general page in its golden picture.
        ctrl.userName = QStringLiteral("Presenter laptop");
        scene = std::make_unique<UiScene>();
        scene->context()->setContextProperty(QStringLiteral("ctrl"), &ctrl);
        scene->context()->setContextProperty(QStringLiteral("deviceListModel"), &devices);
        scene->context()->setContextProperty(QStringLiteral("currentReceivers"), &current);
        scene->context()->setContextProperty(QStringLiteral("clientInfo"), &info);
        // Every context property is set before load(), so QML bindings find them at creation.
        ASSERT_TRUE(scene->load()) << scene->warnings().join('\n').toStdString();
        // The path the favourites page shows, the same on every machine.
        ctrl.favoritesUrl = QUrl::fromLocalFile(QStringLiteral("/home/presenter/.local/share/Veylis/favorite.xml"));
    }
    // Does the same as RealSettingsUi::open: calls showPreference, waits up to ten seconds for
    // activation, then settles. Returns null if the window is missing or never became active.
    QQuickWindow* show(int page)
    {
        scene->call("showPreference", page);
        QQuickWindow* window = settingWindow();
        if (window && !QTest::qWaitForWindowActive(window, 10000))
            return nullptr;
        UiScene::settle();
        return window;
    }
    void TearDown() override
    {
        // Skipped when open() never ran, since then no scene exists.
        if (scene) {
            EXPECT_EQ(scene->warnings(), QStringList());
        }
    }
};
} // namespace

TEST_F(FakeSettingsUi, EveryPageMatchesItsPicture)
{
    // Seeded before open() so every page shows these values in its picture.
    ctrl.settings.insert(QStringLiteral("ENABLE_REMOTE_CONTROL"), true);
    ctrl.settings.insert(QStringLiteral("REVEVOZ_CODE"), QStringLiteral("4821"));
    ctrl.settings.insert(QStringLiteral("DEFAULT_DEVICE_LIST"), QStringLiteral("Favorites"));
    ctrl.settings.insert(QStringLiteral("HOTKEY_STOP"), QStringLiteral("Alt+Shift+S"));
    open();
    const char* const pictures[] = {"settings-general", "settings-favorites", "settings-advanced", "settings-hotkey",
                                    "settings-about"};
    // Heights of the page contents; the window is 60 taller, e.g. 60 + 260 = 320 for the general
    // page. The next test uses the same figures.
    const int heights[] = {260, 220, 210, 330, 330};
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(pictures[page]);
        QQuickWindow* window = show(page);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->height(), 60 + heights[page]);
        // The picture shows no focus frame that depends on timing.
        if (QQuickItem* focused = window->activeFocusItem())
            focused->setFocus(false);
        // On a mismatch the failure message names the file where this run's picture was saved.
        EXPECT_TRUE(UiScene::matchesGolden(window, QString::fromLatin1(pictures[page])));
    }
    // Checked after the loop, while the about page (index 4) is still shown.
    EXPECT_EQ(shown(settingItem("versionText")), "Version: 0.1");
}

// Under a window manager that holds a resize to the size limits announced
// before it, every page gets a window as high as the page and shows all of
// it, growing and shrinking, from the page buttons and from the menu. Run by
// app_ui_hidpi at twice the density too.
TEST_F(FakeSettingsUi, EveryPageIsShownWholeUnderAWindowManagerAtTheScreensPixelRatio)
{
    // Its own manager, unless app_ui_window_manager started one already.
    std::unique_ptr<XHintsWindowManager> own;
    // own is created exactly when startupWindowManager() returns false, so the check below only
    // calls own->ok() when own is set.
    if (!startupWindowManager())
        own = std::make_unique<XHintsWindowManager>();
    ASSERT_TRUE(startupWindowManager() || own->ok());
    open();
    const char* const pages[] = {"generalPage", "favoritesPage", "advancedPage", "hotkeyPage", "aboutPage"};
    const int heights[] = {260, 220, 210, 330, 330};
    // The lowest edge of anything shown on the page, in the window.
    std::function<qreal(QQuickItem*)> lowest = [&](QQuickItem* at) {
        // Starts from this item's own bottom edge in scene coordinates and recurses into children.
        // Hidden children and children of zero height cannot raise the result. Any part placed
        // below the window pushes the value past the window height.
        qreal bottom = at->mapToScene(QPointF(0, at->height())).y();
        for (QQuickItem* child : at->childItems())
            if (child->isVisible() && child->height() > 0)
                bottom = std::max(bottom, lowest(child));
        return bottom;
    };
    QQuickWindow* window = show(0);
    ASSERT_TRUE(window);
    // Up and down by the page buttons, then from the menu with the window hidden.
    for (int page : {3, 4, 2, 0, 1, 3, -4, -2}) {
        // A negative entry means opening from the menu: 3 clicks pageButton3, while -4 closes the
        // window and calls showPreference(4). Page 0 cannot be written as negative, so it is
        // reached through show(0) above and the button step to 0.
        const int index = std::abs(page);
        SCOPED_TRACE(pages[index]);
        if (page >= 0) {
            UiScene::click(settingItem(QStringLiteral("pageButton%1").arg(index).toLatin1().constData()));
        } else {
            // The window is closed, then looked up again through show(), and the pointer is
            // replaced with that result.
            window->close();
            UiScene::settle();
            window = show(index);
            ASSERT_TRUE(window);
        }
        // ASSERT, because the height checks below mean nothing on the wrong page.
        ASSERT_EQ(window->property("pageIndex").toInt(), index);
        // Waits up to three seconds for the resize to arrive; the EXPECT on the next line reports
        // the height if it never does.
        UiScene::waitFor([&] { return window->height() == 60 + heights[index]; }, 3000);
        EXPECT_EQ(window->height(), 60 + heights[index]);
        // Every visible part of the page has to end inside the window.
        EXPECT_LE(lowest(settingItem(pages[index])), window->height());
    }
}

TEST_F(FakeSettingsUi, PagesAreChosenByKeyboard)
{
    open();
    QQuickWindow* window = show(0);
    ASSERT_TRUE(window);
    // The name field has the focus as soon as page 0 opens.
    EXPECT_TRUE(settingItem("userNameField")->hasActiveFocus());
    // Back-tab from the name field reaches the page buttons.
    UiScene::key(window, Qt::Key_Backtab);
    EXPECT_TRUE(settingItem("pageButton4")->hasActiveFocus());
    // Left from page button 4 selects page 3, so the arrow key changes the page and does not only
    // move the focus.
    UiScene::key(window, Qt::Key_Left);
    EXPECT_EQ(window->property("pageIndex").toInt(), 3);
    settingItem("pageButton1")->forceActiveFocus();
    // Return on the focused button selects its page.
    UiScene::key(window, Qt::Key_Return);
    EXPECT_EQ(window->property("pageIndex").toInt(), 1);
    EXPECT_TRUE(settingItem("favoritesPage")->isVisible());
    // The window takes the favourites page's height: 60 + 220 = 280.
    EXPECT_EQ(window->height(), 60 + 220);
}

TEST_F(FakeSettingsUi, OpeningWithdrawsHotKeysAndClosingRegistersThemUnlessDisabled)
{
    open();
    QQuickWindow* window = show(3);
    ASSERT_TRUE(window);
    // Only calls whose text contains Hotkey are compared, so other calls the fake records do not
    // affect the check.
    EXPECT_EQ(ctrl.calls.filter("Hotkey").join(' '), "unregisterHotkey()");
    // Escape closes the window; the hot keys come back.
    UiScene::key(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ctrl.calls.filter("Hotkey").join(' '), "unregisterHotkey() registerHotkey()");

    // Switched off on the page: withdrawn while open, not registered after.
    window = show(3);
    ASSERT_TRUE(window);
    // The click turns ENABLE_HOTKEY off in the fake's settings and disables the key rows.
    UiScene::click(settingItem("hotkeyEnableBox"));
    EXPECT_EQ(ctrl.settings.value("ENABLE_HOTKEY"), QVariant(false));
    EXPECT_FALSE(settingItem("hotkeyField0")->isEnabled());
    window->close();
    UiScene::settle();
    // Closing with hot keys switched off records refreshHotkeyItems() where registerHotkey() came
    // before.
    EXPECT_EQ(ctrl.calls.filter("Hotkey").join(' '),
              "unregisterHotkey() registerHotkey() unregisterHotkey() refreshHotkeyItems()");
}

TEST_F(FakeSettingsUi, ExtendedDisplayChoiceFollowsWhatTheEngineAllows)
{
    // Stored on, but the engine cannot offer it now.
    ctrl.settings.insert(QStringLiteral("ENABLE_EXTEND_DISPLAY"), true);
    // Although the stored value is true, the page shows Duplicate because the engine reports
    // extend as unsupported.
    ctrl.extendDisplaySupported = false;
    open();
    ASSERT_TRUE(show(2));
    EXPECT_TRUE(settingItem("duplicateChoice")->property("checked").toBool());

    // A refused switch ends with "Duplicate" chosen.
    ctrl.settings.insert(QStringLiteral("ENABLE_EXTEND_DISPLAY"), false);
    // The stored value is false and the fake refuses the switch, so the click still calls
    // setExtendDisplay(true) but the page falls back to Duplicate.
    ctrl.extendDisplaySwitches = false;
    UiScene::click(settingItem("extendChoice"));
    EXPECT_TRUE(ctrl.calls.contains("setExtendDisplay(true)"));
    EXPECT_TRUE(settingItem("duplicateChoice")->property("checked").toBool());
    EXPECT_FALSE(settingItem("extendChoice")->property("checked").toBool());

    // Accepted: "Extend"; Restore Defaults switches back, and with the
    // defaults already chosen it changes nothing.
    ctrl.extendDisplaySwitches = true;
    UiScene::click(settingItem("extendChoice"));
    EXPECT_TRUE(settingItem("extendChoice")->property("checked").toBool());
    UiScene::click(settingItem("advancedRestoreButton"));
    EXPECT_TRUE(settingItem("duplicateChoice")->property("checked").toBool());
    // Three calls: the refused click, the accepted click, and the false from Restore Defaults.
    EXPECT_EQ(ctrl.calls.filter("setExtendDisplay").join(' '),
              "setExtendDisplay(true) setExtendDisplay(true) setExtendDisplay(false)");
    // The total call count is compared, not just setExtendDisplay calls, so a restore with the
    // defaults already chosen must make no call at all.
    const int callsBefore = ctrl.calls.size();
    UiScene::click(settingItem("advancedRestoreButton"));
    EXPECT_EQ(ctrl.calls.size(), callsBefore);
}

TEST_F(RealSettingsUi, GeneralPageStoresNameRemoteControlCodeAndAlwaysOnTop)
{
    QQuickWindow* window = open(0);
    ASSERT_TRUE(window);
    QQuickItem* name = settingItem("userNameField");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->hasActiveFocus());
    // The name stored in SetUp.
    EXPECT_EQ(shown(name), "desk");

    // Every keystroke is stored; the 64th byte is refused with the notice.
    UiScene::type(window, "-2");
    // Typing at the end of the field stores the name on each keystroke, so after typing "-2" the
    // store holds desk-2.
    EXPECT_EQ(stored("LOGIN_USER_NAME").toString(), "desk-2");
    // 31 two-byte characters plus x make 63 bytes; one more byte reaches the 64th.
    const QString longest = QString(QChar(0x00E9)).repeated(31) + QStringLiteral("x"); // 63 bytes
    // Set as a property rather than typed, because type() sends each character as a Latin-1 key.
    name->setProperty("text", longest);
    UiScene::settle();
    EXPECT_EQ(stored("LOGIN_USER_NAME").toString(), longest);
    EXPECT_FALSE(UiScene::topWindow("warningWindow"));
    // End moves the cursor after the text so the y is appended.
    UiScene::key(window, Qt::Key_End);
    UiScene::type(window, "y");
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::OTHER_USERNAME_TOOLONG));
    // The refused character is neither shown nor stored.
    EXPECT_EQ(shown(name), longest);
    EXPECT_EQ(stored("LOGIN_USER_NAME").toString(), longest);
    // Escape closes the notice; the settings window is then activated again so later keys reach
    // it.
    UiScene::key(notice, Qt::Key_Escape);
    window->requestActivate();

    // Remote control asks for the companion code: four digits and nothing else.
    QQuickItem* remote = settingItem("remoteControlBox");
    // One click stores ENABLE_REMOTE_CONTROL and opens the companion-code dialog.
    UiScene::click(remote);
    EXPECT_EQ(stored("ENABLE_REMOTE_CONTROL"), QVariant(true));
    QQuickItem* dialog = settingItem("companionCodeDialog");
    ASSERT_TRUE(dialog && dialog->isVisible());
    // The 4 fills the first box and focus moves on; a and ! are refused, so the second box stays
    // empty.
    UiScene::type(window, "4a!");
    EXPECT_EQ(shown(UiScene::item(window, "codeBox1")), "");
    UiScene::click(UiScene::item(window, "passcodeOk"));
    EXPECT_TRUE(dialog->isVisible());
    // EXPECT_NE rather than false, because the key may not have been written yet.
    EXPECT_NE(stored("ENABLE_REVEVOZ"), QVariant(true));
    // The fourth box clicked first: still three digits short of a code.
    UiScene::click(UiScene::item(window, "codeBox3"));
    UiScene::type(window, "7");
    UiScene::click(UiScene::item(window, "passcodeOk"));
    EXPECT_TRUE(dialog->isVisible());
    UiScene::click(UiScene::item(window, "codeBox1"));
    // Boxes two and three get 8 and 2. Together with the 4 and the earlier 7 in the fourth box,
    // the code is 4827.
    UiScene::type(window, "82");
    UiScene::click(UiScene::item(window, "passcodeOk"));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored("ENABLE_REVEVOZ"), QVariant(true));
    EXPECT_EQ(stored("REVEVOZ_CODE").toString(), "4827");
    // The box's label gains the stored code.
    EXPECT_TRUE(shown(remote).endsWith(" (passcode:4827)"));

    // Clearing the box withdraws the code.
    UiScene::click(remote);
    EXPECT_EQ(stored("ENABLE_REMOTE_CONTROL"), QVariant(false));
    EXPECT_EQ(stored("ENABLE_REVEVOZ"), QVariant(false));
    EXPECT_EQ(stored("REVEVOZ_CODE").toString(), "");
    EXPECT_EQ(shown(remote), "Allow control inputs from receivers");

    // Checked again and cancelled with Escape: remote control stays off.
    remote->forceActiveFocus();
    // Space on the focused box checks it just as a click does and opens the dialog again.
    UiScene::key(window, Qt::Key_Space);
    ASSERT_TRUE(dialog->isVisible());
    UiScene::key(window, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(window->isVisible());
    // Cancelling leaves the box unchecked and stores nothing.
    EXPECT_FALSE(remote->property("checked").toBool());
    EXPECT_EQ(stored("ENABLE_REMOTE_CONTROL"), QVariant(false));
    EXPECT_EQ(stored("ENABLE_REVEVOZ"), QVariant(false));

    UiScene::click(settingItem("alwaysOnTopBox"));
    EXPECT_EQ(stored("APP_ALWAYS_ON_TOP"), QVariant(true));
    // scene->window() is the main window. Always-on-top adds the stay-on-top hint; the frameless
    // hint is there in both states.
    EXPECT_TRUE(scene->window()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(scene->window()->flags() & Qt::FramelessWindowHint);
    UiScene::click(settingItem("alwaysOnTopBox"));
    EXPECT_EQ(stored("APP_ALWAYS_ON_TOP"), QVariant(false));
    EXPECT_FALSE(scene->window()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(scene->window()->flags() & Qt::FramelessWindowHint);
}

TEST_F(RealSettingsUi, FavoritesPageStoresTheListChoiceAndImportsAndExportsTheFile)
{
    ASSERT_TRUE(open(1));
    UiScene::click(settingItem("favoritesChoice"));
    EXPECT_EQ(stored("DEFAULT_DEVICE_LIST").toString(), "Favorites");
    EXPECT_FALSE(settingItem("autoDiscoveryChoice")->property("checked").toBool());
    UiScene::click(settingItem("autoDiscoveryChoice"));
    EXPECT_EQ(stored("DEFAULT_DEVICE_LIST").toString(), "Auto");
    // The page shows the favourites path given to FileProxy in SetUp.
    EXPECT_EQ(shown(settingItem("favoritesPath")), base + "/data/favorite.xml");
    // The file chooser's module is there (it is loaded only on Import).
    EXPECT_EQ(scene->eval(settingItem("favoritesPage"),
                          QStringLiteral("Qt.createComponent('FavoriteImportDialog.qml').status")),
              QVariant(1));

    // What the file chooser hands over: the file replaces the favourites and
    // the main window's list shows them.
    const QString source = base + "/chosen.xml";
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<Favorites><Device><Name>hall</Name><IP>10.9.8.7</IP><Type>5</Type>"
               "</Device></Favorites>\n");
    file.close();
    // importFavorites is called directly with a file URL, just as the chooser would hand it over.
    scene->eval(settingItem("favoritesPage"),
                QStringLiteral("importFavorites('%1')").arg(QUrl::fromLocalFile(source).toString()));
    // The import overwrote the favourites file in the data folder.
    QFile imported(base + "/data/favorite.xml");
    ASSERT_TRUE(imported.open(QIODevice::ReadOnly));
    EXPECT_TRUE(imported.readAll().contains("<Name>hall</Name>"));
    // The device panel's list updates asynchronously, so the test polls until its count reaches 1.
    EXPECT_TRUE(UiScene::waitFor([&] {
        return scene->eval(scene->item("devicePanel"), QStringLiteral("favoriteListModel.count")).toInt() == 1;
    }));

    const QString target = base + "/exported.xml";
    // Export writes the current favourites, with the imported device, to the given file.
    scene->eval(settingItem("favoritesPage"),
                QStringLiteral("exportFavorites('%1')").arg(QUrl::fromLocalFile(target).toString()));
    QFile exported(target);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_TRUE(exported.readAll().contains("<Name>hall</Name>"));
}

TEST_F(RealSettingsUi, AdvancedPageStoresTheOneClickBehaviour)
{
    ASSERT_TRUE(open(2));
    // Projection is chosen when the page first opens.
    EXPECT_TRUE(settingItem("projectionChoice")->property("checked").toBool());
    UiScene::click(settingItem("connectionChoice"));
    EXPECT_EQ(stored("SHORTCUT_BEHAVIOR_PROJECTION").toString(), "Connection");
    EXPECT_FALSE(settingItem("projectionChoice")->property("checked").toBool());
    // Restore Defaults stores Projection again and checks its choice.
    UiScene::click(settingItem("advancedRestoreButton"));
    EXPECT_EQ(stored("SHORTCUT_BEHAVIOR_PROJECTION").toString(), "Projection");
    EXPECT_TRUE(settingItem("projectionChoice")->property("checked").toBool());
    // By keyboard: Space on the focused choice.
    settingItem("connectionChoice")->forceActiveFocus();
    // Space on the focused choice selects it just as a click does.
    UiScene::key(settingWindow(), Qt::Key_Space);
    EXPECT_EQ(stored("SHORTCUT_BEHAVIOR_PROJECTION").toString(), "Connection");
}

// The receivers' CA file: a file without a certificate is refused in words
// and not stored; a certificate file is stored and trusted at once.
TEST_F(RealSettingsUi, AdvancedPageNamesTheReceiversCaFile)
{
    const QString bad = base + "/notes.txt";
    const QString good = base + "/room-ca.pem";
    {
        // Both files are written inside a block, so the QFile objects close and flush before the
        // page reads them.
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no certificate here\n");
        QFile pem(good);
        ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
        // The good file holds the built-in CA certificate as text.
        pem.write(unifiedprotocol::CertificateProvider::builtInCaCertificate().c_str());
    }
    ASSERT_TRUE(open(2));
    QQuickItem* field = settingItem("receiverCaFileField");
    ASSERT_TRUE(field);
    // The click gives the field focus so the typed path and Return go to it.
    UiScene::click(field);
    UiScene::type(settingWindow(), bad);
    UiScene::key(settingWindow(), Qt::Key_Return);
    EXPECT_TRUE(settingItem("receiverCaFileNote")->isVisible());
    // Invalid, not empty: the key was never written.
    EXPECT_FALSE(stored("RECEIVER_CA_FILE").isValid());
    EXPECT_EQ(unifiedprotocol::CertificateProvider::trustedCaFile(), "");

    // Set as a property, then focused by the click and submitted with Return.
    field->setProperty("text", good);
    UiScene::click(field);
    UiScene::key(settingWindow(), Qt::Key_Return);
    EXPECT_FALSE(settingItem("receiverCaFileNote")->isVisible());
    EXPECT_EQ(stored("RECEIVER_CA_FILE").toString(), good);
    EXPECT_EQ(unifiedprotocol::CertificateProvider::trustedCaFile(), good.toStdString());

    // Submitting an empty field clears the trusted CA file.
    field->setProperty("text", QString());
    UiScene::click(field);
    UiScene::key(settingWindow(), Qt::Key_Return);
    EXPECT_EQ(unifiedprotocol::CertificateProvider::trustedCaFile(), "");

    // The file can be chosen too: Choose opens a file chooser, in the home
    // folder while no file is stored, and the file it hands over is checked
    // and stored as a typed one.
    QQuickItem* page = settingItem("advancedPage");
    // The folder the shown chooser lists.
    auto choose = [&] {
        UiScene::click(settingItem("receiverCaFileChoose"));
        // The chooser is a widget dialog, so it is looked for among the application's top-level
        // widgets, not the Qt Quick windows; when several are visible, the last one found wins.
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(UiScene::waitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->isVisible() && qobject_cast<QFileDialog*>(widget))
                        dialog = qobject_cast<QFileDialog*>(widget);
                return dialog != nullptr;
            },
            5000));
        // Empty when no dialog showed up within five seconds.
        const QString folder = dialog ? dialog->directory().path() : QString();
        // The dialog is closed through the page's loader item before choose() returns.
        scene->eval(page, QStringLiteral("caFileLoader.item.close()"));
        return folder;
    };
    // No file is stored after the field was cleared above, so the chooser lists the home folder.
    EXPECT_EQ(choose(), QDir::homePath());
    // Calls the page handler that the chooser's result goes to.
    scene->eval(page, QStringLiteral("caFileChosen('%1')").arg(QUrl::fromLocalFile(bad).toString()));
    EXPECT_TRUE(settingItem("receiverCaFileNote")->isVisible());
    EXPECT_EQ(stored("RECEIVER_CA_FILE").toString(), "");
    scene->eval(page, QStringLiteral("caFileChosen('%1')").arg(QUrl::fromLocalFile(good).toString()));
    EXPECT_FALSE(settingItem("receiverCaFileNote")->isVisible());
    EXPECT_EQ(shown(field), good);
    EXPECT_EQ(stored("RECEIVER_CA_FILE").toString(), good);
    EXPECT_EQ(unifiedprotocol::CertificateProvider::trustedCaFile(), good.toStdString());
    // With a file stored, the chooser opens beside it.
    EXPECT_EQ(choose(), base);
}

TEST_F(RealSettingsUi, HotkeyRowsRecordCombinationsAndAskBeforeTakingAnotherActionsKeys)
{
    QQuickWindow* window = open(3);
    ASSERT_TRUE(window);
    auto row = [&](int index) {
        // Each row is found by its index, e.g. hotkeyField3.
        return settingItem(QStringLiteral("hotkeyField%1").arg(index).toLatin1().constData());
    };
    auto rowText = [&](int index) {
        QQuickItem* field = row(index);
        return field ? field->childItems().value(0)->property("text").toString() : QStringLiteral("<missing>");
    };
    // The Meta modifier is shown as Super and stored as Meta: Ctrl+Super+P on screen is
    // Ctrl+Meta+P in the store.
    EXPECT_EQ(rowText(0), "Ctrl+Super+P");

    struct Case
    {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        // Expected value of HOTKEY_MUTE_UNMUTE after the key. The F5 case expects the previous
        // case's value, because nothing is recorded.
        const char* stored;
    } const cases[] = {
        {"command and a letter", Qt::Key_P, Qt::ControlModifier, "Ctrl+P"},
        {"a shifted symbol is named by its key", Qt::Key_Exclam, Qt::ShiftModifier, "Shift+1"},
        {"option and control", Qt::Key_7, Qt::AltModifier | Qt::MetaModifier, "Alt+Meta+7"},
        {"a function key alone records nothing", Qt::Key_F5, Qt::NoModifier, "Alt+Meta+7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Focus goes to row 4 and back to row 3, so row 3 starts recording again with its text
        // cleared.
        row(4)->forceActiveFocus();
        row(3)->forceActiveFocus();
        UiScene::settle();
        EXPECT_EQ(rowText(3), "");
        UiScene::key(window, c.key, c.modifiers);
        EXPECT_EQ(stored("HOTKEY_MUTE_UNMUTE").toString(), c.stored);
    }
    row(4)->forceActiveFocus();
    UiScene::settle();
    // Leaving the row shows the last recorded Alt+Meta+7 as Alt+Super+7.
    EXPECT_EQ(rowText(3), "Alt+Super+7");

    // The play/pause keys on the stop row: asked, and Cancel keeps both.
    row(1)->forceActiveFocus();
    // Ctrl+Meta+P is the default play/pause combination in row 0.
    UiScene::key(window, Qt::Key_P, Qt::ControlModifier | Qt::MetaModifier);
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::HOTKEY_RENEW_COMFORMATION));
    EXPECT_EQ(notice->property("messageInfo").toString(), "This key combination is used by (Play/Pause), continue?");
    // Until the question is answered, the stop row still shows its own keys.
    EXPECT_EQ(rowText(1), "Ctrl+Super+S");
    // The left button cancels: both stored combinations stay as they were.
    UiScene::click(UiScene::item(notice, "warningLeftButton"));
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_STOP"), "Ctrl+Meta+S");
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_PLAY_PAUSE"), "Ctrl+Meta+P");

    // Again, and OK: the stop row takes them, play/pause is left without.
    window->requestActivate();
    row(1)->forceActiveFocus();
    UiScene::key(window, Qt::Key_P, Qt::ControlModifier | Qt::MetaModifier);
    notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    // The right button accepts: the stop row takes the keys from play/pause.
    UiScene::click(UiScene::item(notice, "warningRightButton"));
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_STOP"), "Ctrl+Meta+P");
    // Play/pause is left holding a single space, which its row also shows.
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_PLAY_PAUSE"), " ");
    EXPECT_EQ(rowText(1), "Ctrl+Super+P");
    EXPECT_EQ(rowText(0), " ");

    // Restore Defaults resets every row, including mute/unmute recorded above.
    UiScene::click(settingItem("hotkeyRestoreButton"));
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_PLAY_PAUSE"), "Ctrl+Meta+P");
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_STOP"), "Ctrl+Meta+S");
    EXPECT_EQ(controller->getHotkeyValue("HOTKEY_MUTE_UNMUTE"), "Ctrl+Meta+M");
    EXPECT_EQ(rowText(3), "Ctrl+Super+M");
}
