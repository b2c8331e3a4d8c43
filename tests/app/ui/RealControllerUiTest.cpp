/*
 * UI tests that drive the real Controller and engine through the loaded QML window against
 * in-process test receivers, using only clicks, typed text and keys. Each test starts its
 * receivers, builds a RealControllerScene and loads it, then acts through UiScene and polls with
 * UiScene::waitFor until the window, the ClientInfo stream state, or the receiver's recorded RPC
 * calls and frames show the expected result. The first test walks one session from connecting to
 * logging out. The second runs a table of untrusted-certificate cases, each with its own receiver,
 * log capture and scene.
 */
#include "RealControllerScene.h"
#include "UiScene.h"

#include "app/Controller.h"
#include "app/DeviceListModel.h"
#include "common/TempDir.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClient.h"
#include "mirroring/NativeTimings.h"

#include "engine/EngineTestSupport.h"
#include "engine/NativeTestReceiver.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "app/OwnAuthorityUnifiedReceiver.h"
#include "common/RecordingLogSink.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

namespace
{
// Upper bound in milliseconds for each wait on the engine or the network; the waitFor calls that
// omit it fall back to UiScene's own default.
constexpr int kWaitMs = 20000;

// A native receiver with a name of its own; with a code it asks for "1234".
struct NativeReceiver : NativeTestReceiver
{
    // Forwards the address and a Setup built from the name and the code flag to
    // NativeTestReceiver.
    NativeReceiver(const std::string& address, const std::string& name, bool codeRequired)
        : NativeTestReceiver(address, setup(name, codeRequired))
    {
    }
    // Builds the receiver's Setup: with codeRequired, askForCode is true and loginCode is "1234";
    // without it, askForCode is false and loginCode is left empty.
    static Setup setup(const std::string& name, bool codeRequired)
    {
        Setup s;
        s.name = name;
        s.askForCode = codeRequired;
        s.loginCode = codeRequired ? "1234" : "";
        return s;
    }
};
} // namespace

// The whole road through the real controller and engine: a typed address, the
// code the receiver asks for, sharing, the second receiver and quitting.
TEST(RealControllerUi, TypedAddressCodeSharingSecondReceiverAndQuit)
{
    // Shortens the native keep-alive interval to 100 ms for this test; the shared timings are set
    // back by Reset() at the end.
    Reflexon2::NativeTimings::Get().keepAliveMs = 100;
    const std::string first = engineAddress(151);
    NativeReceiver room(first, "room-7", true);
    ASSERT_TRUE(room.started);
    // A second host number gives the second receiver an address of its own, so both can run at
    // once.
    const std::string second = engineAddress(161);
    NativeReceiver lab(second, "lab-2", false);
    ASSERT_TRUE(lab.started);

    RealControllerScene real;
    UiScene& scene = *real.scene;
    Controller& controller = real.controller;
    ASSERT_TRUE(scene.load()) << scene.warnings().join('\n').toStdString();
    QQuickWindow* window = scene.window();
    ClientInfo* info = controller.engine()->getClientInfo();

    // Typed address, Enter: the busy spinner, then the code the receiver asks
    // for. The real engine may have the answer before the key press's events
    // are all handled, so the spinner is caught when it shows, not looked for
    // afterwards.
    QQuickItem* busy = scene.item("busyIndicator");
    // Set when any visibility change finds the spinner visible, so a spinner that shows and hides
    // between polls is still counted.
    bool busyShown = false;
    const QMetaObject::Connection watch =
        QObject::connect(busy, &QQuickItem::visibleChanged, busy, [&] { busyShown = busyShown || busy->isVisible(); });
    UiScene::click(scene.item("addressBar"));
    UiScene::type(window, QString::fromStdString(first));
    UiScene::key(window, Qt::Key_Return);
    // Passes if the spinner was seen through the signal or is visible at the moment of the check.
    EXPECT_TRUE(UiScene::waitFor([&] { return busyShown || busy->isVisible(); }, kWaitMs));
    // Once the spinner has been seen, the lambda no longer needs to run on later visibility
    // changes.
    QObject::disconnect(watch);
    ASSERT_TRUE(UiScene::waitFor([&] { return scene.item("passcodeDialog")->isVisible(); }, kWaitMs));
    EXPECT_FALSE(scene.item("busyIndicator")->isVisible());
    UiScene::type(window, "1234");
    // The login counts as done once the current-receivers model holds one row; only after that is
    // the dialog expected to close.
    ASSERT_TRUE(UiScene::waitFor([&] { return controller.currentReceivers()->rowCount() == 1; }, kWaitMs));
    ASSERT_TRUE(UiScene::waitFor([&] { return !scene.item("passcodeDialog")->isVisible(); }, kWaitMs));
    EXPECT_TRUE(window->property("isConnecting").toBool());
    EXPECT_EQ(window->property("currentReceiverName").toString(), "room-7");
    EXPECT_FALSE(scene.item("busyIndicator")->isVisible());
    EXPECT_TRUE(UiScene::waitFor([&] { return UiScene::item(window, "row_room-7") != nullptr; }, kWaitMs));

    // A second receiver asks first and starts nothing.
    UiScene::click(scene.item("addressBar"));
    UiScene::type(window, QString::fromStdString(second));
    UiScene::key(window, Qt::Key_Return);
    // Read at once, not polled: after Return the notice is expected to be up already, before any
    // connection attempt.
    QQuickWindow* notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::ONE2MANY_NOT_SUPPORT_VALDOR));
    EXPECT_FALSE(scene.item("busyIndicator")->isVisible());
    UiScene::key(notice, Qt::Key_Escape);
    // Still one row, so the second address was not added beside the first.
    EXPECT_EQ(controller.currentReceivers()->rowCount(), 1);

    // Fold the list; start, pause, resume reach the receiver.
    UiScene::click(scene.item("foldButton"));
    ASSERT_TRUE(UiScene::waitFor([&] { return scene.item("projBar")->isVisible(); }, kWaitMs));
    UiScene::click(scene.item("startButton"));
    ASSERT_TRUE(UiScene::waitFor([&] { return info->streamState() == ClientInfo::STREAM_START; }, kWaitMs));
    // Sharing has reached the receiver only when its fake sees video frames, not merely when
    // ClientInfo reports STREAM_START.
    EXPECT_TRUE(room.fake.WaitVideoFrames(0, 1, kWaitMs));
    // The result is not asserted; the click follows either way and the RPC wait below catches a
    // missed pause.
    UiScene::waitFor([&] { return scene.item("pauseButton")->isVisible(); });
    UiScene::click(scene.item("pauseButton"));
    // WaitMethod returns a null value if the call did not arrive in time, so a non-null result
    // shows PauseSend reached the receiver.
    EXPECT_FALSE(room.rpc.WaitMethod("PauseSend", kWaitMs).isNull());
    ASSERT_TRUE(UiScene::waitFor([&] { return info->streamState() == ClientInfo::STREAM_PAUSE; }, kWaitMs));
    UiScene::waitFor([&] { return scene.item("startButton")->isVisible(); });
    UiScene::click(scene.item("startButton"));
    EXPECT_FALSE(room.rpc.WaitMethod("ResumeSend", kWaitMs).isNull());
    ASSERT_TRUE(UiScene::waitFor([&] { return info->streamState() == ClientInfo::STREAM_START; }, kWaitMs));

    // Quitting while sharing asks; "No" keeps the share.
    window->close();
    UiScene::settle();
    notice = UiScene::topWindow("warningWindow");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::APP_PROJECTIONG));
    // The right button is the "No" answer, so the stream must still be in STREAM_START afterwards.
    UiScene::click(UiScene::item(notice, "warningRightButton"));
    EXPECT_EQ(info->streamState(), ClientInfo::STREAM_START);

    UiScene::click(scene.item("stopButton"));
    EXPECT_FALSE(room.rpc.WaitMethod("StopSend", kWaitMs).isNull());
    ASSERT_TRUE(UiScene::waitFor([&] { return info->streamState() == ClientInfo::STREAM_STOP; }, kWaitMs));

    // Logging out directly through the controller; the window must then drop isConnecting and show
    // the device panel again.
    controller.logoutAll();
    ASSERT_TRUE(UiScene::waitFor([&] { return !window->property("isConnecting").toBool(); }, kWaitMs));
    EXPECT_TRUE(UiScene::waitFor([&] { return scene.item("devicePanel")->property("state").toString() == "show"; }));
    // Any QML warning raised during the whole session fails the test.
    EXPECT_EQ(scene.warnings(), QStringList());
    Reflexon2::NativeTimings::Get().Reset();
}

// A unified receiver whose certificate we do not trust: the notice names the
// receiver and says why in words, and the log line of the refused login holds
// the same reason.
TEST(RealControllerUi, AnUntrustedReceiverIsNamedAndTheReasonGiven)
{
    // Certificate validity offsets are in seconds; the expired row, for example, spans -48 * 3600
    // to -24 * 3600, a window that lies wholly in the past.
    constexpr long kHour = 3600;
    // None leaves RECEIVER_CA_FILE unset. Own points it at the receiver's own CA, so only the
    // dates can fail. NotPem points it at a text file, and Missing at a path that does not exist.
    enum class CaFile { None, Own, NotPem, Missing };
    struct Row
    {
        const char* name;
        int host;
        long notBefore, notAfter;
        CaFile caFile;
        const char* reason;
    };
    // For NotPem and Missing the reason is only a fragment about the file; the untrusted-authority
    // text is checked separately below.
    const Row rows[] = {
        {"foreign authority", 171, -kHour, 24 * kHour, CaFile::None,
         "the receiver's certificate, room-receiver, is signed by an authority that is not trusted (Room Receiver CA)"},
        {"expired", 172, -48 * kHour, -24 * kHour, CaFile::Own,
         "the receiver's certificate, room-receiver, has expired"},
        {"not yet valid", 173, 24 * kHour, 48 * kHour, CaFile::Own,
         "the receiver's certificate, room-receiver, is not valid yet"},
        {"CA file not PEM", 176, -kHour, 24 * kHour, CaFile::NotPem, "holds no PEM certificate"},
        {"CA file missing", 177, -kHour, 24 * kHour, CaFile::Missing, "cannot be read"},
    };
    for (const Row& row : rows) {
        // Labels any failure in this iteration with the row's name.
        SCOPED_TRACE(row.name);
        OwnAuthorityUnifiedReceiver receiver(engineAddress(row.host), row.notBefore, row.notAfter);
        ASSERT_TRUE(receiver.started);
        // Created before the scene so the refused-login line written during this row is recorded.
        LogCapture log;
        // A new scene and controller for each row, destroyed at the end of the iteration.
        RealControllerScene real;
        UiScene& scene = *real.scene;
        ASSERT_TRUE(scene.load()) << scene.warnings().join('\n').toStdString();
        QString caFile;
        if (row.caFile == CaFile::Own)
            caFile = QString::fromStdString(receiver.ca.certPath);
        else if (row.caFile == CaFile::NotPem)
            caFile = QString::fromStdString(receiver.pki.writeFile("notes.txt", "no certificate here\n"));
        else if (row.caFile == CaFile::Missing)
            caFile = QString::fromStdString(receiver.pki.dir() + "/gone.pem");
        if (!caFile.isEmpty())
            real.controller.setSettingsValue(QStringLiteral("RECEIVER_CA_FILE"), caFile);

        QQuickWindow* window = scene.window();
        UiScene::click(scene.item("addressBar"));
        UiScene::type(window, QString::fromStdString(receiver.address));
        UiScene::key(window, Qt::Key_Return);
        QQuickWindow* notice = nullptr;
        // The predicate stores the found window in notice as a side effect, so notice is valid
        // after the assertion.
        ASSERT_TRUE(
            UiScene::waitFor([&] { return (notice = UiScene::topWindow("warningWindow")) != nullptr; }, kWaitMs));
        EXPECT_EQ(notice->property("warningCode").toInt(), int(ClientInfo::RECEIVER_NOT_TRUSTED));
        const QString words = notice->property("messageInfo").toString();
        EXPECT_TRUE(words.contains("is not trusted")) << words.toStdString();
        EXPECT_TRUE(words.contains(QString::fromStdString(receiver.address))) << words.toStdString();
        EXPECT_TRUE(words.contains(row.reason)) << words.toStdString();
        // An unreadable or non-PEM CA file still leads to the same untrusted-authority message for
        // the receiver's certificate.
        if (row.caFile == CaFile::NotPem || row.caFile == CaFile::Missing) {
            EXPECT_TRUE(words.contains("room-receiver, is signed by an authority that is not trusted"))
                << words.toStdString();
        }

        std::string refused;
        // Polls the log for the refusal line and cuts it at the next newline; with no newline,
        // npos - at exceeds the remaining length and substr takes the rest. The result is not
        // asserted, so an empty refused fails the checks below instead.
        UiScene::waitFor([&] {
            const std::string text = log.text();
            const size_t at = text.find("login to " + receiver.address + " refused");
            if (at != std::string::npos)
                refused = text.substr(at, text.find('\n', at) - at);
            return !refused.empty();
        });
        // The refusal line must carry this exact code, alongside the row's reason.
        EXPECT_NE(refused.find("-6527015"), std::string::npos) << refused;
        EXPECT_NE(refused.find(row.reason), std::string::npos) << refused;
        EXPECT_FALSE(scene.item("busyIndicator")->isVisible());
        UiScene::key(notice, Qt::Key_Escape);
        EXPECT_EQ(scene.warnings(), QStringList());
        real.controller.setSettingsValue(QStringLiteral("RECEIVER_CA_FILE"), QString());
    }
}
