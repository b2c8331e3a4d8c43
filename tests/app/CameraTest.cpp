// The controller's live camera against a camera that exists only in this
// process: a media service plugin linked into the test, whose camera control,
// frame probe and viewfinder settings the test drives.
#include "app/Controller.h"

#include "common/TempDir.h"
#include "engine/ClientEngineBase.h"

#include <QCamera>
#include <QCameraControl>
#include <QCameraViewfinderSettingsControl2>
#include <QMediaService>
#include <QMediaServiceProviderPlugin>
#include <QMediaVideoProbeControl>
#include <QtPlugin>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Camera control that changes state only through go. setState picks the status matching the
// requested state, so a start or stop through QCamera lands in the matching status at once, and
// both change signals fire.
class FakeCameraControl : public QCameraControl
{
public:
    QCamera::State state() const override { return m_state; }
    void setState(QCamera::State state) override
    {
        // For example, ActiveState gives ActiveStatus, LoadedState gives LoadedStatus, and any
        // other state gives UnloadedStatus.
        go(state,
           state == QCamera::ActiveState       ? QCamera::ActiveStatus
               : state == QCamera::LoadedState ? QCamera::LoadedStatus
                                               : QCamera::UnloadedStatus);
    }
    QCamera::Status status() const override { return m_status; }
    QCamera::CaptureModes captureMode() const override { return QCamera::CaptureViewfinder; }
    void setCaptureMode(QCamera::CaptureModes) override { }
    bool isCaptureModeSupported(QCamera::CaptureModes) const override { return true; }
    bool canChangeProperty(PropertyChangeType, QCamera::Status) const override { return true; }

    // Lets a test set state and status directly, as a camera stopping on its own would. It emits
    // stateChanged before statusChanged on every call, even when nothing changed.
    void go(QCamera::State state, QCamera::Status status)
    {
        m_state = state;
        m_status = status;
        Q_EMIT stateChanged(state);
        Q_EMIT statusChanged(status);
    }

private:
    // A new camera reports unloaded until something starts it.
    QCamera::State m_state = QCamera::UnloadedState;
    QCamera::Status m_status = QCamera::UnloadedStatus;
};

// The test calls feed to inject frames as if the camera had produced them, through the same
// videoFrameProbed signal.
class FakeProbeControl : public QMediaVideoProbeControl
{
public:
    void feed(const QVideoFrame& frame) { Q_EMIT videoFrameProbed(frame); }
};

// Keeps whatever settings are set and offers only those as supported. The test reads them back to
// see what the controller asked for.
class FakeViewfinderControl : public QCameraViewfinderSettingsControl2
{
public:
    QList<QCameraViewfinderSettings> supportedViewfinderSettings() const override { return {m_settings}; }
    QCameraViewfinderSettings viewfinderSettings() const override { return m_settings; }
    void setViewfinderSettings(const QCameraViewfinderSettings& settings) override { m_settings = settings; }

private:
    QCameraViewfinderSettings m_settings;
};

// Each new service records itself in last, so makeCamera can reach the service that QCamera just
// obtained through the plugin. offerProbe is read only in the constructor, so it must be set
// before the QCamera is built.
class FakeCameraService : public QMediaService
{
public:
    static FakeCameraService* last;
    static bool offerProbe;

    FakeCameraService() : QMediaService(nullptr), withProbe(offerProbe) { last = this; }
    // Clears last only while it still points here, so destroying an older service leaves a newer
    // one reachable.
    ~FakeCameraService() override
    {
        if (last == this)
            last = nullptr;
    }

    // Interface ids arrive as C strings, so they are compared by content. The probe is offered
    // only when withProbe is set. Any other name gets nullptr, so the camera has no such control.
    QMediaControl* requestControl(const char* name) override
    {
        if (std::strcmp(name, QCameraControl_iid) == 0)
            return &camera;
        if (std::strcmp(name, QMediaVideoProbeControl_iid) == 0 && withProbe)
            return &probe;
        if (std::strcmp(name, QCameraViewfinderSettingsControl2_iid) == 0)
            return &viewfinder;
        return nullptr;
    }
    // Nothing to release, because the controls are members owned by the service.
    void releaseControl(QMediaControl*) override { }

    bool withProbe;
    FakeCameraControl camera;
    FakeProbeControl probe;
    FakeViewfinderControl viewfinder;
};
FakeCameraService* FakeCameraService::last = nullptr;
// Probe offered by default; SetUp restores this before each test.
bool FakeCameraService::offerProbe = true;
} // namespace

// Statically linked media service plugin. create builds a new service for each camera, and release
// deletes it.
class FakeCameraPlugin : public QMediaServiceProviderPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.mediaserviceproviderfactory/5.0" FILE "fakecamera.json")
public:
    QMediaService* create(const QString&) override { return new FakeCameraService; }
    void release(QMediaService* service) override { delete service; }
};

// Registers the statically linked plugin so QCamera's service lookup can find the fake.
Q_IMPORT_PLUGIN(FakeCameraPlugin)

namespace
{
// Records the camera operations; a share it starts is a camera share.
class CameraEngine : public ClientEngineBase
{
public:
    std::vector<std::string> calls;
    std::vector<QSize> frames;

    // Records the receiver's address and the requested size. It also marks the client info as a
    // live camera share whose stream has started, which the stop-on-loaded behaviour depends on.
    void startCameraSharing(Device* d, QSize size) override
    {
        calls.push_back(QString("start %1 %2x%3").arg(d->getIP()).arg(size.width()).arg(size.height()).toStdString());
        mClientInfo->setSharingType(ClientInfo::LIVE_CAMERA);
        mClientInfo->setStreamState(ClientInfo::STREAM_START);
    }
    // Only the frame size is kept; the tests compare sizes, not pixels.
    void sendCameraFrame(Device*, QVideoFrame frame) override { frames.push_back(frame.size()); }
    // Sets only the stream state to stopped and leaves the sharing type as it was. The
    // using-declaration below lets tests emit stopLiveCamera directly.
    void stopCameraSharing(Device* d) override
    {
        calls.push_back("stop " + d->getIP().toStdString());
        mClientInfo->setStreamState(ClientInfo::STREAM_STOP);
    }
    void startDiscovery() override { }
    void stopDiscovery() override { }
    using ClientEngine::stopLiveCamera;
};

// Builds a frame from a filled RGB32 image; only its size matters to the tests.
QVideoFrame frameOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return QVideoFrame(image);
}

// Holds the text of every Qt message while collect is installed. Type and context are ignored, so
// criticals matches by exact text.
std::vector<QString> g_messages;
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.push_back(message);
}

// Members initialise in declaration order: dir before base, and engine before controller. The
// controller takes ownership of engine, so the raw pointer stays valid while the controller lives.
// All paths point into the temporary directory.
struct CameraTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    CameraEngine* engine = new CameraEngine;
    Controller controller{
        nullptr, false, std::unique_ptr<ClientEngine>(engine),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"}};
    // The window's camera item: its media object is the camera.
    std::unique_ptr<QCamera> camera;
    QObject cameraItem;
    QtMessageHandler previous = nullptr;

    // Resets offerProbe because makeCamera(false) changes that static. Saves the previous handler
    // so TearDown can put it back.
    void SetUp() override
    {
        FakeCameraService::offerProbe = true;
        g_messages.clear();
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // Sets offerProbe before constructing QCamera, because the service reads it in its
    // constructor. Replacing camera destroys any earlier one. Returns null if no service was
    // created.
    FakeCameraService* makeCamera(bool withProbe = true)
    {
        FakeCameraService::offerProbe = withProbe;
        camera = std::make_unique<QCamera>();
        cameraItem.setProperty("mediaObject", QVariant::fromValue<QObject*>(camera.get()));
        return FakeCameraService::last;
    }
    void loggedIn() { controller.onLoginResult(ClientEngineBase::deviceFor("10.9.4.1"), LOGIN_SUCCESS); }
    // Counts the exact error line the controller logs for operation when it has no device.
    int criticals(const char* operation) const
    {
        const QString line = QStringLiteral("[Controller::%1] ERROR: m_pDevice is NULL").arg(operation);
        return int(std::count(g_messages.begin(), g_messages.end(), line));
    }
};
} // namespace

TEST_F(CameraTest, ProbedFramesGoToTheCurrentReceiverBetweenStartAndStop)
{
    FakeCameraService* service = makeCamera();
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(camera->availability(), QMultimedia::Available);
    loggedIn();
    controller.setCameraObject(&cameraItem);
    EXPECT_EQ(controller.camera(), camera.get());
    // Reading the settings back shows what setCameraObject applied to the camera: 1280x720 at 20
    // to 25 frames per second.
    const QCameraViewfinderSettings settings = service->viewfinder.viewfinderSettings();
    EXPECT_EQ(settings.resolution(), QSize(1280, 720));
    EXPECT_EQ(settings.minimumFrameRate(), 20.0);
    EXPECT_EQ(settings.maximumFrameRate(), 25.0);

    service->probe.feed(frameOf(8, 8)); // before the start: not sent
    controller.startLiveCamera("any");
    // The camera becomes active only after the share starts; frames fed from here until the stop
    // are sent.
    service->camera.go(QCamera::ActiveState, QCamera::ActiveStatus);
    service->probe.feed(frameOf(640, 480));
    service->probe.feed(frameOf(320, 240));
    controller.stopLiveCamera("any");
    service->probe.feed(frameOf(16, 16)); // after the stop: not sent

    // A second share sends each frame once, not once per start.
    controller.startLiveCamera("any");
    // If starting again connected the probe a second time, this 64x48 frame would be recorded
    // twice.
    service->probe.feed(frameOf(64, 48));
    controller.stopLiveCamera("any");

    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"start 10.9.4.1 1280x720", "stop 10.9.4.1", "start 10.9.4.1 1280x720",
                                        "stop 10.9.4.1"}));
    EXPECT_EQ(engine->frames, (std::vector<QSize>{QSize(640, 480), QSize(320, 240), QSize(64, 48)}));
}

TEST_F(CameraTest, ACameraTheWindowStopsOrAShareTheEngineEndsStopsTheShare)
{
    FakeCameraService* service = makeCamera();
    loggedIn();
    controller.setCameraObject(&cameraItem);
    controller.startLiveCamera("any");
    service->camera.go(QCamera::ActiveState, QCamera::ActiveStatus);
    EXPECT_EQ(engine->calls.size(), 1u);
    // Back to loaded: the camera was stopped, so is the share.
    service->camera.go(QCamera::LoadedState, QCamera::LoadedStatus);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"start 10.9.4.1 1280x720", "stop 10.9.4.1"}));
    // After the share stopped, probed frames no longer reach the engine.
    service->probe.feed(frameOf(8, 8));
    EXPECT_TRUE(engine->frames.empty());

    // Not a camera share any more: a stopped camera stops nothing.
    engine->getClientInfo()->setSharingType(ClientInfo::SCREEN_MIRROR);
    // Cleared so that only calls made under the screen-mirror sharing type are checked.
    engine->calls.clear();
    service->camera.go(QCamera::ActiveState, QCamera::ActiveStatus);
    service->camera.go(QCamera::LoadedState, QCamera::LoadedStatus);
    EXPECT_TRUE(engine->calls.empty());

    // The engine ends a share (it could not start one): the controller stops it.
    controller.startLiveCamera("any");
    // Emitted for the same receiver. The controller answers with a stop call and stops forwarding
    // frames.
    Q_EMIT engine->stopLiveCamera(ClientEngineBase::deviceFor("10.9.4.1"));
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"start 10.9.4.1 1280x720", "stop 10.9.4.1"}));
    service->probe.feed(frameOf(8, 8));
    EXPECT_TRUE(engine->frames.empty());
}

TEST_F(CameraTest, WithoutReceiverOrCameraNothingReachesTheEngine)
{
    FakeCameraService* service = makeCamera();
    // The camera is active before any login, so the controller has no receiver when it takes the
    // camera.
    service->camera.go(QCamera::ActiveState, QCamera::ActiveStatus);
    controller.setCameraObject(&cameraItem);
    // Taking a camera without a receiver logs exactly one error.
    EXPECT_EQ(criticals("setCameraObject"), 1);
    controller.startLiveCamera("any");
    controller.stopLiveCamera("any");
    // startLiveCamera logs only once, because the call with an empty address adds no error line.
    controller.startLiveCamera(""); // no address: not even a log line
    service->probe.feed(frameOf(8, 8));
    controller.onVideoFrameProbed(frameOf(8, 8)); // silent
    service->camera.go(QCamera::LoadedState, QCamera::LoadedStatus);
    EXPECT_EQ(criticals("startLiveCamera"), 1);
    EXPECT_EQ(criticals("stopLiveCamera"), 1);
    // Neither the probed frame nor the direct call to onVideoFrameProbed logs anything.
    EXPECT_EQ(criticals("onVideoFrameProbed"), 0);
    // The loaded transition above makes the status and state handlers log once each.
    EXPECT_EQ(criticals("onCameraStatusChanged"), 1);
    EXPECT_EQ(criticals("onCameraStateChanged"), 1);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(engine->frames.empty());

    // An item that is no camera, or none at all, leaves no camera to start.
    loggedIn();
    QObject notACamera;
    // Its mediaObject is itself, not a QCamera, so the controller ends up with no camera.
    notACamera.setProperty("mediaObject", QVariant::fromValue<QObject*>(&notACamera));
    controller.setCameraObject(&notACamera);
    EXPECT_EQ(controller.camera(), nullptr);
    controller.setCameraObject(nullptr);
    controller.startLiveCamera("any");
    EXPECT_TRUE(engine->calls.empty());
    // Once logged in, starting with no camera logs this line exactly once and calls nothing on the
    // engine.
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(), "[Controller::startLiveCamera] ERROR: no camera"), 1);

    // A camera that went away is no camera either.
    controller.setCameraObject(&cameraItem);
    // Once the QCamera is destroyed, controller.camera() returns null and starting sends nothing.
    camera.reset();
    EXPECT_EQ(controller.camera(), nullptr);
    controller.startLiveCamera("any");
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(CameraTest, ACameraWithoutFrameProbeStillStartsTheShareAtItsSize)
{
    // The service offers no probe control, yet the share still starts at the viewfinder size of
    // 1280x720.
    makeCamera(false);
    loggedIn();
    controller.setCameraObject(&cameraItem);
    controller.startLiveCamera("any");
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"start 10.9.4.1 1280x720"}));
}

#include "CameraTest.moc"

#if defined(__SANITIZE_ADDRESS__)
// The toolkit's frame probe never frees its private part (with the guarded
// pointers it holds) when it is destroyed.
extern "C" const char* __lsan_default_suppressions()
{
    // Applies only under AddressSanitizer; it suppresses leak reports whose stack includes the
    // QVideoProbe constructor.
    return "leak:QVideoProbe::QVideoProbe\n";
}
#endif
