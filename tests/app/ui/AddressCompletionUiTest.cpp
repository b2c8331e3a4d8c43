#include "FakeController.h"
#include "UiScene.h"

#include "app/DeviceListModel.h"
#include "common/TempDir.h"
#include "engine/ClientInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstring>
#include <memory>

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>

namespace
{
// The address field of the main window over the fake controller, with a
// typed-address history the test writes.
struct AddressCompletionUi : ::testing::Test
{
    TempDir dir;
    FakeController ctrl;
    DeviceListModel devices;
    DeviceListModel current;
    ClientInfo info;
    std::unique_ptr<UiScene> scene;
    QQuickWindow* offers = nullptr;

    void open(const QStringList& history)
    {
        const QString folder = QString::fromStdString(dir.path());
        QFile favourites(folder + QStringLiteral("/favorite.xml"));
        ASSERT_TRUE(favourites.open(QIODevice::WriteOnly));
        favourites.write("<?xml version=\"1.0\"?>\n<Favorites/>\n");
        favourites.close();
        ctrl.favoritesUrl = QUrl::fromLocalFile(favourites.fileName());
        QFile file(folder + QStringLiteral("/history.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray xml = "<?xml version=\"1.0\"?>\n<Devices>\n";
        for (const QString& entry : history)
            xml += "  <Item>" + entry.toUtf8() + "</Item>\n";
        xml += "</Devices>\n";
        file.write(xml);
        file.close();
        ctrl.historyUrl = QUrl::fromLocalFile(file.fileName());

        scene = std::make_unique<UiScene>();
        scene->context()->setContextProperty(QStringLiteral("ctrl"), &ctrl);
        scene->context()->setContextProperty(QStringLiteral("deviceListModel"), &devices);
        scene->context()->setContextProperty(QStringLiteral("currentReceivers"), &current);
        scene->context()->setContextProperty(QStringLiteral("clientInfo"), &info);
        ASSERT_TRUE(scene->load()) << scene->warnings().join('\n').toStdString();

        // The first focus of the field makes the completion window.
        UiScene::click(scene->item(QStringLiteral("addressBar")));
        ASSERT_TRUE(UiScene::waitFor([&] { return field()->hasActiveFocus(); }));
        offers = qobject_cast<QQuickWindow*>(
            scene->item(QStringLiteral("devicePanel"))->property("autoCompletionWindow").value<QObject*>());
        ASSERT_TRUE(offers);
        // Shown only while it has offers.
        EXPECT_FALSE(offers->isVisible());
        // The history is read in the background.
        ASSERT_TRUE(UiScene::waitFor([&] { return offersEval("xmlModel.status").toInt() == 1; }));
        ASSERT_EQ(offersEval("xmlModel.count").toInt(), history.size());
    }
    void TearDown() override
    {
        if (scene) {
            EXPECT_EQ(scene->warnings(), QStringList());
        }
    }

    QQuickItem* field() const { return scene->item(QStringLiteral("inputField")); }
    QVariant offersEval(const char* expression) const { return scene->eval(offers, QString::fromLatin1(expression)); }
    QStringList offerNames() const
    {
        return offersEval("(function() { var r = []; for (var i = 0; i < resultListModel.count; ++i)"
                          " r.push(resultListModel.get(i).name); return r.join('|') })()")
            .toString()
            .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }
    QString text() const { return field()->property("text").toString(); }

    // The offers window as the display has it: mapped and where.
    struct OnDisplay
    {
        bool viewable = false;
        QPoint at;
    };
    OnDisplay onDisplay() const
    {
        OnDisplay seen;
        if (!offers->handle())
            return seen;
        X11DisplayPtr display = x11::openDisplay(nullptr);
        XWindowAttributes attributes{};
        if (!display || !XGetWindowAttributes(display.get(), offers->winId(), &attributes))
            return seen;
        seen.viewable = attributes.map_state == IsViewable;
        Window child = 0;
        XTranslateCoordinates(display.get(), offers->winId(), DefaultRootWindow(display.get()), 0, 0, &seen.at.rx(),
                              &seen.at.ry(), &child);
        return seen;
    }
    // 10 below the address box's lower left corner.
    QPoint underTheField() const
    {
        QQuickItem* box = field()->parentItem();
        return box->mapToGlobal(QPointF(0, box->height())).toPoint() + QPoint(0, 10);
    }
    QString selected() const { return field()->property("selectedText").toString(); }
    int currentOffer() const { return offersEval("currentIndex").toInt(); }
};
} // namespace

TEST_F(AddressCompletionUi, TypingOffersTheHistoryThatBeginsWithItAndArrowsPickOne)
{
    open({"192.168.0.7", "10.1.1.1", "192.168.0.15", "192.168.1.20"});
    QQuickWindow* window = scene->window();

    // Both matches, sorted as text; the first completes the field with the
    // typed part left unselected.
    UiScene::type(window, "192.168.0");
    EXPECT_EQ(offerNames(), QStringList({"192.168.0.15", "192.168.0.7"}));
    EXPECT_EQ(text(), "192.168.0.15");
    EXPECT_EQ(selected(), ".15");
    EXPECT_EQ(field()->property("inputString").toString(), "192.168.0");
    EXPECT_TRUE(offers->isVisible());
    EXPECT_EQ(offers->height(), 2 * 30);

    // Down moves on and fills the whole field; past the ends nothing moves.
    UiScene::key(window, Qt::Key_Down);
    EXPECT_EQ(currentOffer(), 1);
    EXPECT_EQ(text(), "192.168.0.7");
    EXPECT_EQ(selected(), "192.168.0.7");
    UiScene::key(window, Qt::Key_Down);
    EXPECT_EQ(currentOffer(), 1);
    UiScene::key(window, Qt::Key_Up);
    EXPECT_EQ(currentOffer(), 0);
    EXPECT_EQ(text(), "192.168.0.15");
    UiScene::key(window, Qt::Key_Up);
    EXPECT_EQ(currentOffer(), 0);

    // Return connects to the offer picked.
    UiScene::key(window, Qt::Key_Down);
    UiScene::key(window, Qt::Key_Return);
    EXPECT_TRUE(ctrl.calls.contains("login(192.168.0.7)")) << ctrl.calls.join(' ').toStdString();
}

TEST_F(AddressCompletionUi, CaseBlindPrefixBackspaceKeepsTheTypedTextAndNoMatchHidesTheOffers)
{
    open({"meeting-lab", "Meeting-Room", "lobby"});
    QQuickWindow* window = scene->window();

    UiScene::type(window, "me");
    EXPECT_EQ(offerNames(), QStringList({"Meeting-Room", "meeting-lab"}));
    EXPECT_EQ(text(), "Meeting-Room");
    EXPECT_EQ(selected(), "eting-Room");

    // Backspace takes the completed part away and does not insert it again.
    UiScene::key(window, Qt::Key_Backspace);
    EXPECT_EQ(text(), "Me");
    EXPECT_EQ(offerNames().size(), 2);

    UiScene::type(window, "x");
    EXPECT_EQ(offerNames(), QStringList());
    EXPECT_EQ(text(), "Mex");
    EXPECT_FALSE(offers->isVisible());

    // An empty field clears the offers; Escape hides them.
    field()->setProperty("text", QString());
    UiScene::settle();
    EXPECT_EQ(offerNames(), QStringList());
    EXPECT_EQ(field()->property("inputString").toString(), "");
    UiScene::type(window, "l");
    EXPECT_EQ(offerNames(), QStringList({"lobby"}));
    UiScene::key(window, Qt::Key_Escape);
    EXPECT_EQ(offerNames(), QStringList());
}

TEST_F(AddressCompletionUi, MoreThanFiveOffersScrollAndAClickPutsOneInTheField)
{
    open({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7"});
    UiScene::type(scene->window(), "10.0");
    EXPECT_EQ(offerNames().size(), 7);
    EXPECT_EQ(offers->height(), 5 * 30);
    EXPECT_TRUE(UiScene::matchesGolden(offers, QStringLiteral("address-completion")));

    UiScene::click(UiScene::item(offers, QStringLiteral("offer_10.0.0.3")));
    EXPECT_EQ(text(), "10.0.0.3");
    EXPECT_EQ(selected(), "10.0.0.3");
    EXPECT_EQ(offerNames(), QStringList());
    EXPECT_FALSE(field()->property("clickSelectFlag").toBool());
}

// With no offers nothing of the window shows: not before the first, not
// after they were hidden, not while the typing matches nothing.
TEST_F(AddressCompletionUi, NothingOfTheOffersWindowShowsWhileThereAreNone)
{
    open({"127.0.0.5", "127.0.0.7"});
    QQuickWindow* window = scene->window();
    UiScene::settle();
    EXPECT_FALSE(onDisplay().viewable) << "after the first focus";

    UiScene::type(window, "12");
    ASSERT_TRUE(UiScene::waitFor([&] { return onDisplay().viewable; }));
    UiScene::key(window, Qt::Key_Escape);
    EXPECT_FALSE(offers->isVisible());
    ASSERT_TRUE(UiScene::waitFor([&] { return !onDisplay().viewable; }));

    UiScene::click(scene->item(QStringLiteral("addressBar")));
    ASSERT_TRUE(UiScene::waitFor([&] { return field()->hasActiveFocus(); }));
    UiScene::type(window, "9");
    UiScene::settle();
    EXPECT_EQ(offerNames(), QStringList());
    EXPECT_FALSE(onDisplay().viewable) << "typing that matches nothing";
}

// The offers drop under the field at every showing, also when a window
// manager moved the window while it was away (as one that keeps windows on
// the screen, or lets them go when they are hidden, does) and after a notice
// took the main window's activation.
TEST_F(AddressCompletionUi, TheOffersDropUnderTheFieldAtEveryShowing)
{
    open({"127.0.0.5", "127.0.0.7", "10.1.1.1"});
    QQuickWindow* window = scene->window();
    X11DisplayPtr display = x11::openDisplay(nullptr);
    ASSERT_TRUE(display);
    auto showUnderTheField = [&](const std::string& shownAfter) {
        SCOPED_TRACE("shown after " + shownAfter);
        UiScene::type(window, "127.0.0.");
        ASSERT_EQ(offerNames().size(), 2);
        ASSERT_TRUE(UiScene::waitFor([&] { return onDisplay().viewable; }));
        const QPoint under = underTheField();
        EXPECT_EQ(offers->x(), under.x());
        EXPECT_EQ(offers->y(), under.y());
        const QPoint drawn = onDisplay().at;
        EXPECT_EQ(drawn.x(), under.x());
        EXPECT_EQ(drawn.y(), under.y());
    };
    ASSERT_NO_FATAL_FAILURE(showUnderTheField("the first focus"));
    for (const char* hide : {"Escape", "a notice closed by Return", "Escape", "a notice closed by Return"}) {
        if (!std::strcmp(hide, "Escape")) {
            UiScene::key(window, Qt::Key_Escape);
        } else {
            scene->call("showWarningWindow", int(ClientInfo::CONNECTION_FAILED), QStringLiteral("127.0.0.5"));
            QQuickWindow* notice = UiScene::topWindow(QStringLiteral("warningWindow"));
            ASSERT_TRUE(notice);
            EXPECT_EQ(offerNames(), QStringList());
            UiScene::key(notice, Qt::Key_Return);
            ASSERT_TRUE(UiScene::waitFor([&] { return !notice->isVisible(); }));
        }
        ASSERT_TRUE(UiScene::waitFor([&] { return !onDisplay().viewable; }));
        // Moved away while hidden, as a window manager may.
        XMoveWindow(display.get(), offers->winId(), 0, 0);
        XSync(display.get(), False);
        ASSERT_TRUE(UiScene::waitFor([&] { return offers->position() == QPoint(0, 0); }, 5000));

        field()->setProperty("text", QString());
        window->requestActivate();
        ASSERT_TRUE(UiScene::waitFor([&] { return QGuiApplication::focusWindow() == window; }));
        UiScene::click(scene->item(QStringLiteral("addressBar")));
        ASSERT_TRUE(UiScene::waitFor([&] { return field()->hasActiveFocus(); }));
        ASSERT_NO_FATAL_FAILURE(showUnderTheField(hide));
    }
}
