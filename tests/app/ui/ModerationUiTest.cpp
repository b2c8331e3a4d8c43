/*
 * Drives the QML moderation windows end to end: the password window, the moderator window with its
 * per-stream tiles, its confirmation boxes, info pop-up and title bar, and the main window's seek
 * bar and video chooser. The ModerationUi fixture exposes a FakeController and real list models as
 * context properties and loads the scene. Tests then push state in by emitting controller signals
 * or changing the models, and read back the calls the fake recorded as text in ctrl.calls. Fixture
 * helpers must run in order: open(), then connectReceiver(), then openLogin() or openModerator().
 * The last test uses RealControllerScene instead, so engine signals pass through the real
 * Controller into its stream model and thumbnail provider.
 */
#include "FakeController.h"
#include "RealControllerScene.h"
#include "UiScene.h"

#include "app/Controller.h"
#include "app/DeviceListModel.h"
#include "app/ModerationStream.h"
#include "app/ModerationStreamListModel.h"
#include "app/ThumbnailImageProvider.h"
#include "common/TempDir.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClient.h"
#include "engine/Device.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <memory>
#include <vector>

namespace
{
// The failure code that the login window must answer with the incorrect-password hint and an
// emptied field.
constexpr int kWrongPassword = -6528301;
// The failure code that must bring the already-logged-in hint while keeping the typed text.
constexpr int kOtherModerator = -6528316;
// Default receiver address for connectReceiver; it appears as the first argument of every expected
// call string below.
const QString kReceiverIP = QStringLiteral("10.0.20.7");

// The main window over the fake controller, with the real stream model and
// thumbnail provider behind the moderation windows.
struct ModerationUi : ::testing::Test
{
    // Records each call the QML makes as a text entry in calls and lets tests emit its signals by
    // hand.
    FakeController ctrl;
    DeviceListModel devices;
    // Backs currentReceivers; emptying it is how the last test ends moderation without a logout.
    DeviceListModel current;
    ClientInfo info;
    ModerationStreamListModel streams;
    // Keeps each Device alive while current holds its raw pointer, for the whole test.
    std::vector<std::unique_ptr<Device>> owned;
    // Stays null until open() runs; TearDown uses that to skip the warning check.
    std::unique_ptr<UiScene> scene;

    void open()
    {
        scene = std::make_unique<UiScene>();
        QQmlContext* context = scene->context();
        // Every context property is set before load() so the bindings resolve when the QML is
        // first created.
        context->setContextProperty(QStringLiteral("ctrl"), &ctrl);
        context->setContextProperty(QStringLiteral("deviceListModel"), &devices);
        context->setContextProperty(QStringLiteral("currentReceivers"), &current);
        context->setContextProperty(QStringLiteral("clientInfo"), &info);
        context->setContextProperty(QStringLiteral("moderationStreamListModel"), &streams);
        // The engine takes ownership of an image provider passed to addImageProvider, so it is not
        // deleted here.
        auto* thumbnails = new ThumbnailImageProvider;
        // The provider reads pictures from the same model the tiles list, so a thumbnail refreshed
        // on a stream id reaches that tile's image.
        thumbnails->setModel(&streams);
        context->engine()->addImageProvider(QStringLiteral("thumbnails"), thumbnails);
        // ASSERT inside a void helper only returns from open(); the message lists the QML warnings
        // that made loading fail.
        ASSERT_TRUE(scene->load()) << scene->warnings().join('\n').toStdString();
    }

    // Connected to one receiver, as the control panel leaves it before it asks for the password.
    void connectReceiver(const QString& name = QStringLiteral("Room 20"), const QString& ip = kReceiverIP)
    {
        // The device must be in current before loginSuccess fires so the panel finds the receiver
        // it just logged into.
        owned.push_back(std::make_unique<Device>(name, ip, Device::PL_HW_GATRA));
        current.appendDevice(owned.back().get());
        Q_EMIT ctrl.loginSuccess(ip, name);
        // Lets the QML react to loginSuccess before the window property is overwritten below.
        UiScene::settle();
        // Sets directly the receiver that the moderation windows read their name and address from.
        scene->window()->setProperty("moderatingReceiver", QVariantMap{{"name", name}, {"ip", ip}});
        // Clears what the connection caused, so later expectations see only the calls the test
        // itself triggers.
        ctrl.calls.clear();
    }

    QQuickWindow* openLogin()
    {
        // Turns the busy layer on first, so the first test can check that dismissing the login
        // window takes it away.
        scene->call("showLoadingAnimation", true);
        scene->call("showModerationLogin");
        // Null when no window with that name is on top; callers ASSERT on it.
        return UiScene::topWindow(QStringLiteral("moderationLogin"));
    }

    // Logged in as moderator with participant id `own`.
    QQuickWindow* openModerator(int own)
    {
        // Returns null before emitting anything when the login window did not open.
        if (!openLogin())
            return nullptr;
        // The id passed here becomes the main window's moderationClientID, which marks the
        // moderator's own stream.
        Q_EMIT ctrl.moderationStartSuccess(own);
        UiScene::settle();
        return UiScene::topWindow(QStringLiteral("moderatorWindow"));
    }

    void addStream(int clientID, int streamID, const QString& name, ModerationStream::StreamStatus status, int layout)
    {
        // The layout number is turned into a display mode; the tests use 128, 200 and 300 and
        // expect maximise to request 300 and equal to request 128.
        streams.appendStream(
            new ModerationStream(clientID, streamID, name, status, ModerationStream::displayModeOfLayout(layout)));
        // Settling lets the repeater create the new tile before the caller looks for it.
        UiScene::settle();
    }
    // A single flat colour makes the centre pixel of a tile independent of how the picture is
    // scaled into it.
    static QImage solid(QColor colour)
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    QQuickItem* tile(QQuickWindow* window, int streamID)
    {
        // Tiles are found by object name, e.g. stream 70 is "streamTile_70"; null when the stream
        // has no tile.
        return UiScene::item(window, QStringLiteral("streamTile_%1").arg(streamID));
    }
    // The names of the tile's controls that show while the pointer is on it.
    QStringList visibleControls(QQuickItem* tileItem)
    {
        // Hovering the picture first is required because the controls only appear under the
        // pointer.
        UiScene::hover(UiScene::child(tileItem, "streamPicture"));
        QStringList names;
        // Names come back in this fixed order, not in on-screen order, so the expected lists below
        // follow it; controls that are missing or hidden are left out.
        for (const char* name :
             {"streamPlay", "streamStopSingle", "streamEqual", "streamMaximize", "streamStop", "streamDisconnect"}) {
            QQuickItem* control = UiScene::child(tileItem, name);
            if (control && control->isVisible())
                names << QString::fromLatin1(name);
        }
        return names;
    }
    // The colour drawn at the middle of the tile's picture.
    QRgb pictureColour(QQuickWindow* window, int streamID)
    {
        QQuickItem* picture = UiScene::child(tile(window, streamID), "streamPicture");
        // Maps the picture's centre into scene coordinates so it can index the grabbed image of
        // the whole window.
        const QPointF centre = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2));
        return UiScene::grab(window).pixel(centre.toPoint());
    }

    void TearDown() override
    {
        // Only a scene that was opened is checked; any QML warning during the test fails it here.
        if (scene) {
            EXPECT_EQ(scene->warnings(), QStringList());
        }
    }
    // Reads a property of the main window, such as isModerating or moderationClientID.
    QVariant root(const char* property) const { return scene->window()->property(property); }
};

bool sameColour(QRgb a, QColor b)
{
    // Each channel may differ by at most 7, e.g. a drawn red of 207 matches 200 but 208 does not;
    // alpha is ignored.
    return std::abs(qRed(a) - b.red()) < 8 && std::abs(qGreen(a) - b.green()) < 8 && std::abs(qBlue(a) - b.blue()) < 8;
}
} // namespace

TEST_F(ModerationUi, PasswordWindowSendsOnlyATypedPasswordAndExplainsRefusals)
{
    open();
    connectReceiver();
    QQuickWindow* login = openLogin();
    ASSERT_TRUE(login);
    QQuickItem* field = UiScene::item(login, "moderationPassword");
    // The password field has keyboard focus as soon as the window opens.
    EXPECT_TRUE(field->hasActiveFocus());

    // Empty: neither Return nor the button asks the receiver.
    UiScene::key(login, Qt::Key_Return);
    UiScene::click(UiScene::item(login, "moderationLoginButton"));
    EXPECT_TRUE(ctrl.calls.isEmpty()) << ctrl.calls.join(' ').toStdString();

    UiScene::type(login, "s3cret");
    // After typing, the login button reports itself focused through its own isFocused property,
    // not the item focus.
    EXPECT_TRUE(UiScene::item(login, "moderationLoginButton")->property("isFocused").toBool());
    UiScene::key(login, Qt::Key_Return);
    // A non-empty password is sent together with the receiver address.
    EXPECT_EQ(ctrl.calls, QStringList({"startModeration(10.0.20.7, s3cret)"}));

    // A wrong password empties the field; another moderator keeps it; other codes show nothing.
    struct Case
    {
        int code;
        const char* hint;
        const char* field;
    };
    const Case cases[] = {
        {kWrongPassword, "Incorrect password, please try again!!!", ""},
        {kOtherModerator, "There is already a moderator logged in.", "abc"},
        {-1, "There is already a moderator logged in.", "abc"},
    };
    // Each case resets the field and types "abc" again, so the field check shows whether that
    // failure code cleared it; code -1 expects the same hint and kept text as the other-moderator
    // code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        field->setProperty("text", QString());
        UiScene::type(login, "abc");
        Q_EMIT ctrl.moderationStartFail(c.code);
        UiScene::settle();
        EXPECT_EQ(UiScene::item(login, "moderationLoginHint")->property("text").toString(), c.hint);
        EXPECT_EQ(field->property("text").toString(), c.field);
        // No failure closes the login window.
        EXPECT_TRUE(login->isVisible());
    }
    // Leaves the window in the wrong-password state and moves the pointer to a corner so no hover
    // effect alters the golden image.
    Q_EMIT ctrl.moderationStartFail(kWrongPassword);
    QTest::mouseMove(login, QPoint(2, 2));
    UiScene::settle();
    EXPECT_TRUE(scene->matchesGolden(login, "moderation-login"));

    // Escape gives up; the busy layer the control panel turned on goes with the window.
    EXPECT_TRUE(scene->item(QStringLiteral("busyIndicator"))->isVisible());
    UiScene::key(login, Qt::Key_Escape);
    // The window goes away asynchronously, hence the wait before checking the busy layer and
    // moderation flag.
    EXPECT_TRUE(UiScene::waitFor([&] { return !UiScene::topWindow("moderationLogin"); }));
    EXPECT_FALSE(scene->item(QStringLiteral("busyIndicator"))->isVisible());
    EXPECT_FALSE(root("isModerating").toBool());

    // Accepted: the moderator window takes over with the moderator's own id.
    login = openLogin();
    ASSERT_TRUE(login);
    // The second openLogin left nothing to record, but clearing makes the next check independent
    // of the earlier cases.
    ctrl.calls.clear();
    UiScene::type(login, "pw");
    UiScene::click(UiScene::item(login, "moderationLoginButton"));
    EXPECT_EQ(ctrl.calls, QStringList({"startModeration(10.0.20.7, pw)"}));
    Q_EMIT ctrl.moderationStartSuccess(7);
    UiScene::settle();
    // Success closes the login window and opens the moderator window in its place.
    EXPECT_TRUE(UiScene::waitFor([&] { return !UiScene::topWindow("moderationLogin"); }));
    EXPECT_TRUE(UiScene::topWindow("moderatorWindow"));
    EXPECT_TRUE(root("isModerating").toBool());
    EXPECT_EQ(root("moderationClientID").toInt(), 7);
}

TEST_F(ModerationUi, TilesShowEachParticipantsLatestPicture)
{
    // Per-client answers the fake gives for operating system and protocol; they are set before
    // open() so they are ready when tiles ask.
    ctrl.osTypes = {
        {7, ModerationStream::OS_Mac}, {8, ModerationStream::OS_Windows}, {10, ModerationStream::OS_Android}};
    ctrl.protocolTypes = {{9, ModerationStream::PT_AirPlay}};
    open();
    connectReceiver();
    QQuickWindow* moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    // The moderator window opens at no less than 764 by 530.
    EXPECT_GE(moderator->width(), 764);
    EXPECT_GE(moderator->height(), 530);
    EXPECT_EQ(UiScene::item(moderator, "moderatorReceiverName")->property("text").toString(), "Room 20");

    addStream(7, 70, "Moderator laptop", ModerationStream::PLAYING, 128);
    // A name containing markup, later checked to be shown as plain text.
    addStream(8, 80, "Windows <b>desk</b>", ModerationStream::STOPPED, 128);
    addStream(9, 90, "Tablet", ModerationStream::PLAYING, 300);
    // A long name in a paused stream, kept for the golden image.
    addStream(10, 100, "A participant with a very long name indeed", ModerationStream::PAUSE, 200);
    // userCount counts the streams in the model, four here.
    EXPECT_EQ(moderator->property("userCount").toInt(), 4);

    // Only streams 70 and 90 get pictures; 80 and 100 stay without one.
    streams.refreshStreamThumbnail(70, solid(QColor(200, 40, 40)));
    streams.refreshStreamThumbnail(90, solid(QColor(40, 160, 60)));
    UiScene::settle();
    EXPECT_TRUE(sameColour(pictureColour(moderator, 70), QColor(200, 40, 40)));
    EXPECT_TRUE(sameColour(pictureColour(moderator, 90), QColor(40, 160, 60)));

    // A new picture replaces the old one; rows that move keep their own picture.
    streams.refreshStreamThumbnail(70, solid(QColor(30, 60, 220)));
    UiScene::settle();
    EXPECT_TRUE(sameColour(pictureColour(moderator, 70), QColor(30, 60, 220)));
    // Removing 80 moves 90 up a row; 90 still showing green proves pictures follow the stream id,
    // not the row.
    streams.removeStreamByStreamID(80);
    UiScene::settle();
    EXPECT_TRUE(sameColour(pictureColour(moderator, 90), QColor(40, 160, 60)));
    // Added back so the golden image shows all four tiles.
    addStream(8, 80, "Windows <b>desk</b>", ModerationStream::STOPPED, 128);

    // Names are shown as they came.
    EXPECT_EQ(UiScene::child(tile(moderator, 80), "streamName")->childItems().at(0)->property("textFormat").toInt(),
              int(Qt::PlainText));

    // Hovering tile 90 puts its controls into the golden image.
    UiScene::hover(UiScene::child(tile(moderator, 90), "streamPicture"));
    EXPECT_TRUE(scene->matchesGolden(moderator, "moderator-window"));
}

TEST_F(ModerationUi, TileControlsFollowStatusLayoutAndCount)
{
    open();
    connectReceiver();
    QQuickWindow* moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    addStream(7, 70, "Own", ModerationStream::PLAYING, 128);
    addStream(8, 80, "Stopped", ModerationStream::STOPPED, 128);
    addStream(9, 90, "Maximised", ModerationStream::PLAYING, 300);
    addStream(10, 100, "Focused", ModerationStream::PLAYING, 200);

    struct Case
    {
        int streamID;
        QStringList controls;
        const char* action;
        const char* call;
    };
    // Stream 70 belongs to the moderator (id 7), so its list has no disconnect; 90 shows at layout
    // 300, so equal replaces maximise; 100 at layout 200 shows neither.
    const Case cases[] = {
        {70, {"streamMaximize", "streamStop"}, "streamMaximize", "startStream(10.0.20.7, 70, 300)"},
        {80, {"streamPlay", "streamDisconnect"}, "streamPlay", "startStream(10.0.20.7, 80, 128)"},
        {90, {"streamEqual", "streamStop", "streamDisconnect"}, "streamEqual", "startStream(10.0.20.7, 90, 128)"},
        {100, {"streamStop", "streamDisconnect"}, "streamDisconnect", "closeStream(10.0.20.7, 100)"},
    };
    // Every icon button of the window and its tiles has a name for a screen reader.
    EXPECT_EQ(UiScene::unnamedIconButtons(moderator), QStringList());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamID);
        QQuickItem* t = tile(moderator, c.streamID);
        ASSERT_TRUE(t);
        EXPECT_EQ(visibleControls(t), c.controls);
        // Cleared per case so each click must produce exactly its one call.
        ctrl.calls.clear();
        UiScene::click(UiScene::child(t, c.action));
        EXPECT_EQ(ctrl.calls, QStringList({c.call}));
    }

    // A status change from the receiver redraws the tile.
    streams.refreshSingleStreamStatus(80, ModerationStream::PLAYING, ModerationStream::AUTO_SCREEN);
    UiScene::settle();
    EXPECT_EQ(visibleControls(tile(moderator, 80)), QStringList({"streamMaximize", "streamStop", "streamDisconnect"}));

    // Alone, a playing stream only stops.
    streams.removeStreamByStreamID(80);
    streams.removeStreamByStreamID(90);
    streams.removeStreamByStreamID(100);
    UiScene::settle();
    // A lone playing stream shows a single stop control instead of the usual set.
    EXPECT_EQ(visibleControls(tile(moderator, 70)), QStringList({"streamStopSingle"}));
    ctrl.calls.clear();
    UiScene::click(UiScene::child(tile(moderator, 70), "streamStopSingle"));
    EXPECT_EQ(ctrl.calls, QStringList({"stopStream(10.0.20.7, 70)"}));
}

TEST_F(ModerationUi, KeyboardReachesTheTileControls)
{
    open();
    connectReceiver();
    QQuickWindow* moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    addStream(8, 80, "Stopped", ModerationStream::STOPPED, 128);
    addStream(9, 90, "Playing", ModerationStream::PLAYING, 128);
    // Keep the pointer away from the tiles.
    QTest::mouseMove(moderator, QPoint(5, moderator->height() - 5));

    auto tabTo = [&](QQuickItem* target) {
        // At most 30 Tab presses, so a target the focus chain never reaches fails the test instead
        // of looping forever.
        for (int i = 0; i < 30 && !target->hasActiveFocus(); ++i)
            UiScene::key(moderator, Qt::Key_Tab);
        return target->hasActiveFocus();
    };
    QQuickItem* stopped = tile(moderator, 80);
    ASSERT_TRUE(tabTo(stopped));
    // The focused tile shows its controls, and they take the focus in turn.
    EXPECT_TRUE(UiScene::child(stopped, "streamControls")->isVisible());
    ASSERT_TRUE(tabTo(UiScene::child(stopped, "streamPlay")));
    // Space activates the focused control.
    UiScene::key(moderator, Qt::Key_Space);
    EXPECT_EQ(ctrl.calls, QStringList({"startStream(10.0.20.7, 80, 128)"}));

    ctrl.calls.clear();
    QQuickItem* playing = tile(moderator, 90);
    ASSERT_TRUE(tabTo(UiScene::child(playing, "streamMaximize")));
    // Return also activates; the calls from both controls accumulate in order since the clear
    // above.
    UiScene::key(moderator, Qt::Key_Return);
    ASSERT_TRUE(tabTo(UiScene::child(playing, "streamDisconnect")));
    UiScene::key(moderator, Qt::Key_Return);
    EXPECT_EQ(ctrl.calls, QStringList({"startStream(10.0.20.7, 90, 300)", "closeStream(10.0.20.7, 90)"}));
}

TEST_F(ModerationUi, DisconnectAllSparesTheModeratorAndLogoutEndsModeration)
{
    open();
    connectReceiver();
    QQuickWindow* moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    addStream(8, 80, "First", ModerationStream::PLAYING, 128);
    // The moderator's own stream sits between the two others to show it is skipped wherever it is.
    addStream(7, 70, "Own", ModerationStream::PLAYING, 128);
    addStream(9, 90, "Second", ModerationStream::STOPPED, 128);

    // Clicks a window button and returns the confirmation box it opens, or null.
    auto confirm = [&](const char* button) {
        UiScene::click(UiScene::item(moderator, button));
        return UiScene::topWindow(QStringLiteral("moderatorConfirm"));
    };

    QQuickWindow* box = confirm("moderatorDisconnectAll");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->property("messageTitle").toString(), "Disconnect All Other Users");
    EXPECT_EQ(box->property("messageInfo").toString(), "Disconnect all users except youself (moderator).");
    // Centred on the moderator window.
    EXPECT_NEAR(box->x() + box->width() / 2, moderator->x() + moderator->width() / 2, 2);
    ctrl.calls.clear();
    UiScene::click(UiScene::item(box, "warningRightButton"));
    // Confirming closes streams 80 and 90 in model order and leaves the moderator's stream 70
    // open.
    EXPECT_EQ(ctrl.calls, QStringList({"closeStream(10.0.20.7, 80)", "closeStream(10.0.20.7, 90)"}));

    // Cancel, or Escape, leaves everything as it was.
    struct Case
    {
        const char* button;
        const char* title;
    };
    // Logout and turning moderation off show different titles but the same confirming button text.
    for (const Case& c : {Case{"moderatorLogout", "Moderator Logout"}, Case{"moderatorClose", "Turn Off Moderation"}}) {
        SCOPED_TRACE(c.button);
        box = confirm(c.button);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->property("messageTitle").toString(), c.title);
        EXPECT_EQ(box->property("rightBtnString").toString(), "Logout");
        ctrl.calls.clear();
        // The left button cancels; the box is then opened again to try Escape.
        UiScene::click(UiScene::item(box, "warningLeftButton"));
        box = confirm(c.button);
        ASSERT_TRUE(box);
        UiScene::key(box, Qt::Key_Escape);
        EXPECT_FALSE(UiScene::topWindow(QStringLiteral("moderatorConfirm")));
        // Neither cancel nor Escape calls the controller or closes the moderator window.
        EXPECT_TRUE(ctrl.calls.isEmpty()) << ctrl.calls.join(' ').toStdString();
        EXPECT_TRUE(moderator->isVisible());
    }

    box = confirm("moderatorLogout");
    ASSERT_TRUE(box);
    UiScene::click(UiScene::item(box, "warningRightButton"));
    // Confirming logout sends stopModeration for the current receiver.
    EXPECT_EQ(ctrl.calls, QStringList({"stopModeration(10.0.20.7)"}));
    EXPECT_TRUE(UiScene::waitFor([&] { return !UiScene::topWindow("moderatorWindow"); }));
    EXPECT_FALSE(root("isModerating").toBool());

    // Moderating again; the last receiver leaving ends it too.
    moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    ctrl.calls.clear();
    // Emptying the receiver list with the moderator window open must stop moderation by itself.
    current.clear();
    UiScene::settle();
    EXPECT_EQ(ctrl.calls, QStringList({"stopModeration(10.0.20.7)"}));
    EXPECT_TRUE(UiScene::waitFor([&] { return !UiScene::topWindow("moderatorWindow"); }));
    EXPECT_FALSE(root("isModerating").toBool());
}

TEST_F(ModerationUi, InfoPopUpHidesTheCodeUntilAskedAndFadesAway)
{
    open();
    connectReceiver();
    // The login code is set before the window opens so the pop-up has something to mask.
    scene->window()->setProperty("currentReceiverLoginCode", "4711");
    QQuickWindow* moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    QQuickItem* popUp = UiScene::item(moderator, "moderatorInfoPopup");
    EXPECT_FALSE(popUp->isVisible());

    UiScene::click(UiScene::item(moderator, "moderatorInfo"));
    ASSERT_TRUE(popUp->isVisible());
    QQuickItem* code = UiScene::item(moderator, "moderatorCodeText");
    // The code stays masked until asked for.
    EXPECT_FALSE(code->property("text").toString().contains("4711"));
    EXPECT_EQ(UiScene::item(moderator, "moderatorIP")->property("text").toString(), "IP: 10.0.20.7");
    // Clicking the code field reveals it as "Code: " followed by the code.
    UiScene::click(UiScene::item(moderator, "moderatorCode"));
    EXPECT_EQ(code->property("text").toString(), "Code: 4711");

    ctrl.calls.clear();
    UiScene::click(UiScene::item(moderator, "moderatorShowInfo"));
    EXPECT_EQ(ctrl.calls, QStringList({"showDeviceInfo(10.0.20.7)"}));

    // Three seconds, then a second's fade; opened again it starts opaque and masked.
    EXPECT_TRUE(UiScene::waitFor([&] { return !popUp->isVisible(); }, 15000));
    // Once hidden, opacity is back at 1, so the next opening does not start faded.
    EXPECT_DOUBLE_EQ(popUp->opacity(), 1.0);
    UiScene::click(UiScene::item(moderator, "moderatorInfo"));
    EXPECT_TRUE(popUp->isVisible());
    // Reopening masks the code again.
    EXPECT_FALSE(code->property("text").toString().contains("4711"));
    // Escape closes the pop-up at once.
    UiScene::key(moderator, Qt::Key_Escape);
    EXPECT_FALSE(popUp->isVisible());
}

TEST_F(ModerationUi, TitleBarMovesFillsTheScreenAndRestores)
{
    open();
    connectReceiver();
    QQuickWindow* moderator = openModerator(7);
    ASSERT_TRUE(moderator);
    // The geometry before any drag, compared against after the first move.
    const QRect placed = moderator->geometry();

    // Dragging the title bar moves the window by as much; the pointer ends
    // where it was pressed in the moved window.
    auto drag = [&](QPoint by) {
        // The press lands 15 pixels down and 100 pixels left of centre, inside the title bar.
        const QPoint from(moderator->width() / 2 - 100, 15);
        // The pointer's final global spot is computed before the window moves.
        const QPoint pointer = moderator->mapToGlobal(from + by);
        QTest::mousePress(moderator, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(moderator, from + by);
        UiScene::settle();
        // The release is mapped back from that global spot, so it is given in the moved window's
        // coordinates, as a real pointer would be.
        QTest::mouseRelease(moderator, Qt::LeftButton, Qt::NoModifier, moderator->mapFromGlobal(pointer));
        UiScene::settle();
    };
    drag(QPoint(30, 20));
    // A drag by (30, 20) moves the window from placed by exactly (30, 20).
    ASSERT_TRUE(UiScene::waitFor([&] { return moderator->position() == placed.topLeft() + QPoint(30, 20); }))
        << moderator->x() << "," << moderator->y();
    const QRect moved = moderator->geometry();

    // Filling the screen hides the fill button for the restore one; the filled window stays put.
    UiScene::click(UiScene::item(moderator, "moderatorFill"));
    EXPECT_TRUE(UiScene::waitFor([&] {
        // Filled means one pixel past each side edge and full height, e.g. a 1920 pixel wide
        // screen gives x -1 and width 1922.
        return moderator->geometry() ==
            QRect(-1, 0, moderator->screen()->size().width() + 2, moderator->screen()->size().height());
    })) << moderator->geometry().x()
        << " " << moderator->geometry().width();
    EXPECT_FALSE(UiScene::item(moderator, "moderatorFill")->isVisible());
    EXPECT_TRUE(UiScene::item(moderator, "moderatorRestore")->isVisible());
    drag(QPoint(30, 20));
    // Dragging while filled leaves the window where filling put it.
    EXPECT_EQ(moderator->position(), QPoint(-1, 0));

    UiScene::click(UiScene::item(moderator, "moderatorRestore"));
    // Restore returns to the dragged geometry, not to the first one.
    EXPECT_TRUE(UiScene::waitFor([&] { return moderator->geometry() == moved; }));
    EXPECT_TRUE(UiScene::item(moderator, "moderatorFill")->isVisible());
    EXPECT_FALSE(UiScene::item(moderator, "moderatorRestore")->isVisible());
}

TEST_F(ModerationUi, SeekBarFormatsTimes)
{
    open();
    connectReceiver();
    // Video sharing is what brings the seek bar into the scene.
    info.setSharingType(ClientInfo::VIDEO_STREAM);
    UiScene::settle();
    QQuickItem* bar = scene->item(QStringLiteral("seekBar"));
    ASSERT_TRUE(bar);
    const std::pair<QVariant, const char*> cases[] = {
        {QVariant(), "0:00"}, {0, "0:00"}, {-5, "0:00"}, {9, "0:09"}, {65, "1:05"}, {3600, "60:00"}, {3725, "62:05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            scene->eval(bar, QStringLiteral("formatTime(%1)").arg(c.first.isNull() ? "undefined" : c.first.toString()))
                .toString(),
            c.second)
            << c.first.toString().toStdString();
}

TEST_F(ModerationUi, SeekBarFollowsThePlayedVideoAndSeeks)
{
    open();
    connectReceiver();
    QQuickItem* fold = scene->item(QStringLiteral("foldButton"));
    // Folding the device panel first; the seek bar must stay absent until a video is shared.
    UiScene::click(fold);
    ASSERT_TRUE(
        UiScene::waitFor([&] { return scene->item(QStringLiteral("devicePanel"))->property("hideDone").toBool(); }));
    EXPECT_FALSE(scene->item(QStringLiteral("seekBar")));

    info.setSharingType(ClientInfo::VIDEO_STREAM);
    info.setStreamState(ClientInfo::STREAM_START);
    // Duration is set on the loader, which passes it on to the bar it creates.
    scene->item(QStringLiteral("seekBarLoader"))->setProperty("duration", 300);
    info.setVideoProgress(75);
    UiScene::settle();
    QQuickItem* bar = scene->item(QStringLiteral("seekBar"));
    ASSERT_TRUE(bar);
    ASSERT_GT(bar->width(), 200);
    QQuickItem* handle = scene->item(QStringLiteral("seekHandle"));
    // Progress 75 of 300 is a quarter, so the handle and the played part both sit at a quarter of
    // the bar's width.
    EXPECT_NEAR(handle->x(), bar->width() / 4, 1);
    EXPECT_NEAR(scene->item(QStringLiteral("seekPlayed"))->width(), bar->width() / 4, 1);
    // 75 seconds show as 1:15 and 300 as 5:00.
    EXPECT_EQ(scene->item(QStringLiteral("seekPositionText"))->property("text").toString(), "1:15");
    EXPECT_EQ(scene->item(QStringLiteral("seekDurationText"))->property("text").toString(), "5:00");
    EXPECT_TRUE(scene->matchesGolden(scene->window(), "seek-bar"));

    // Dragging the handle to the middle seeks to half the length; the position follows again after.
    ctrl.calls.clear();
    QQuickWindow* window = scene->window();
    const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    // The handle's middle to the bar's middle puts its left edge there.
    const QPoint to = bar->mapToScene(QPointF(bar->width() / 2 + handle->width() / 2, bar->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    // Seeking starts on press, before any movement.
    EXPECT_TRUE(bar->property("seeking").toBool());
    // Four intermediate moves, so the drag passes through quarter steps to the target.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(window, from + (to - from) * step / 4);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
    UiScene::settle();
    EXPECT_FALSE(bar->property("seeking").toBool());
    // One seek request is sent, on release, for the 150 seconds the handle ended on.
    EXPECT_EQ(ctrl.calls, QStringList({"seekDlnaVideo(150)"}));
    // The receiver's progress echoed back puts the handle at the middle again.
    info.setVideoProgress(150);
    UiScene::settle();
    EXPECT_NEAR(handle->x(), bar->width() / 2, 1);

    // The video moved on; the same spot again is a new request. The arrow keys step ten seconds.
    info.setVideoProgress(160);
    ctrl.calls.clear();
    QMetaObject::invokeMethod(bar, "requestSeek", Q_ARG(QVariant, 150));
    handle->forceActiveFocus();
    UiScene::key(window, Qt::Key_Right);
    EXPECT_EQ(ctrl.calls, QStringList({"seekDlnaVideo(150)", "seekDlnaVideo(170)"}));
}

TEST_F(ModerationUi, AChosenVideoPlaysOnEveryReceiverAndTheLastLengthGoesToTheSeekBar)
{
    open();
    connectReceiver();
    connectReceiver(QStringLiteral("Room 21"), QStringLiteral("10.0.20.8"));
    QQuickItem* panel = scene->item(QStringLiteral("miniPanel"));
    QQuickItem* loader = scene->item(QStringLiteral("seekBarLoader"));
    const QString file = QStringLiteral("file:///home/ana/Videos/q3.review.mp4");
    // The same file is sent to both receivers in connection order.
    const QString plays = QStringLiteral("setDlnaVideo(10.0.20.7, %1) setDlnaVideo(10.0.20.8, %1)").arg(file);

    // Only the last receiver's answer counts, as the window always had it.
    const struct
    {
        int first, last;
        QString calls;
        int duration;
        QString name;
    } cases[] = {
        {120, -6528903, plays, 0, QString()},
        {-6528903, 0, plays, 0, QString()},
        {-6528903, 300, plays + QStringLiteral(" setVideoPlayingState(501)"), 300, QStringLiteral("q3.review")},
    };
    for (const auto& c : cases) {
        // The fake answers each receiver's setDlnaVideo with the value set here for its address.
        ctrl.dlnaVideoResults = {{kReceiverIP, c.first}, {QStringLiteral("10.0.20.8"), c.last}};
        ctrl.calls.clear();
        scene->eval(panel, QStringLiteral("playVideoFile(\"%1\")").arg(file));
        // Calls are joined with spaces to compare against the expected string.
        EXPECT_EQ(ctrl.calls.join(' '), c.calls) << c.last;
        EXPECT_EQ(loader->property("duration").toInt(), c.duration) << c.last;
        EXPECT_EQ(scene->window()->property("sharingVideoName").toString(), c.name) << c.last;
    }

    // The chooser asks for the video files the receivers play.
    QQuickItem* chooser = scene->item(QStringLiteral("videoFileLoader"));
    // Activating the loader creates the file dialog as its item.
    chooser->setProperty("active", true);
    UiScene::settle();
    QObject* dialog = chooser->property("item").value<QObject*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->property("title").toString(), "Please choose a video file");
    // Only .mp4 files are offered.
    EXPECT_EQ(dialog->property("nameFilters").toStringList(), QStringList({"Video files (*.mp4)"}));
}

// The real controller between the engine's moderation events and the
// windows: its stream model and its "thumbnails" provider feed the tiles.
TEST(ModerationRealControllerUi, EngineEventsBecomeTilesWithTheirPictures)
{
    RealControllerScene real;
    UiScene& scene = *real.scene;
    Controller& controller = real.controller;
    // This test has no fixture, so loading and the final warning check are done by hand.
    ASSERT_TRUE(scene.load()) << scene.warnings().join('\n').toStdString();
    ClientEngine* engine = controller.engine();
    ModerationStreamListModel* streams = controller.moderationStreamListModel();

    scene.window()->setProperty("moderatingReceiver", QVariantMap{{"name", "Room 30"}, {"ip", "10.0.30.7"}});
    scene.call("showModerationLogin");
    QQuickWindow* login = UiScene::topWindow(QStringLiteral("moderationLogin"));
    ASSERT_TRUE(login);
    UiScene::type(login, "pw");
    UiScene::key(login, Qt::Key_Return);
    // A result of 0 with id 7 makes the real controller open the moderator window and record 7 as
    // the moderator's id.
    Q_EMIT engine->moderationStartResult(0, 7);
    UiScene::settle();
    QQuickWindow* moderator = UiScene::topWindow(QStringLiteral("moderatorWindow"));
    ASSERT_TRUE(moderator);
    EXPECT_EQ(scene.window()->property("moderationClientID").toInt(), 7);

    // The client logs in before its stream is added.
    Q_EMIT engine->moderationClientLoggedIn(8, ModerationStream::OS_Windows, ModerationStream::PT_Reflexon2UPC);
    Q_EMIT engine->moderationStreamAdded(7, 70, "Own", ModerationStream::PLAYING, 128);
    Q_EMIT engine->moderationStreamAdded(8, 80, "Guest", ModerationStream::STOPPED, 128);
    // The picture goes through the controller's own model and provider, as in the fixture tests
    // but with real wiring.
    Q_EMIT engine->moderationThumbnailReceived(80, ModerationUi::solid(QColor(210, 50, 50)));
    UiScene::settle();
    ASSERT_EQ(moderator->property("userCount").toInt(), 2);
    QQuickItem* guest = UiScene::item(moderator, "streamTile_80");
    ASSERT_TRUE(guest);
    QQuickItem* picture = UiScene::child(guest, "streamPicture");
    const QPoint centre = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    EXPECT_TRUE(sameColour(UiScene::grab(moderator).pixel(centre), QColor(210, 50, 50)));

    // Playing and now alone, the guest can only be stopped.
    Q_EMIT engine->moderationStreamStatusChanged(80, ModerationStream::PLAYING, 300);
    Q_EMIT engine->moderationStreamRemoved(70);
    UiScene::settle();
    EXPECT_EQ(moderator->property("userCount").toInt(), 1);
    // The hover is needed to reveal the single stop control.
    UiScene::hover(picture);
    EXPECT_TRUE(UiScene::child(guest, "streamStopSingle")->isVisible());

    // Logging out empties the model.
    UiScene::click(UiScene::item(moderator, "moderatorLogout"));
    QQuickWindow* box = UiScene::topWindow(QStringLiteral("moderatorConfirm"));
    ASSERT_TRUE(box);
    UiScene::click(UiScene::item(box, "warningRightButton"));
    // The model is empty immediately after confirming, before the window finishes closing.
    EXPECT_EQ(streams->rowCount(), 0);
    EXPECT_TRUE(UiScene::waitFor([&] { return !UiScene::topWindow("moderatorWindow"); }));
    // Checked here by hand since TearDown of the fixture does not run for this test.
    EXPECT_EQ(scene.warnings(), QStringList());
}
