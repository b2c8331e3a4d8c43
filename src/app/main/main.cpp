// The process entry point: one running instance per user; a later start hands
// its command line over and exits; the first builds the window and runs.

#include "app/AppLog.h"
#include "app/CommandLineRecord.h"
#include "app/ConnectionFile.h"
#include "app/Controller.h"
#include "app/FileProxy.h"
#include "app/FileSaveDialog.h"
#include "app/workspace/NativeWebView.h"
#include "app/ModerationStream.h"
#include "app/PhotoImageProvider.h"
#include "app/ProgramName.h"
#include "app/ReceiverImage.h"
#include "app/OvalisApplication.h"
#include "app/ProcessResources.h"

#include "common/LogManager.h"
#include "common/OwnFile.h"
#include "engine/ClientInfo.h"
#include "engine/DesktopClientContainer.h"
#include "engine/Device.h"
#include "engine/EngineTypes.h"
#include "engine/IPCForCommandLine.h"
#include "sdk/Reflexon2ClientAll.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSharedMemory>
#include <QSocketNotifier>
#include <QThread>
#include <QtQml>
#include <QTextCodec>
#include <QTranslator>
#include <QWindow>

#include <csignal>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace
{
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QString translationName()
{
    const QString system = QLocale::system().name();
    for (const char* known : {"es_ES", "de_DE", "fr_FR", "ja_JP", "zh_CN", "tr_TR"})
        if (system == QLatin1String(known))
            return system;
    return QStringLiteral("en");
}

// The marker's one byte: an instance that has begun to quit says so, and a
// start meanwhile waits for it to end instead of handing over to it.
constexpr char kInstanceRunning = 0;
constexpr char kInstanceEnding = 1;
// Ending logs out of every receiver; each logout has time-outs of its own.
constexpr int kEndingWaitMs = 30000;
constexpr int kEndingPollMs = 50;

char instanceState(QSharedMemory& instance)
{
    instance.lock();
    const char state = *static_cast<const char*>(instance.constData());
    instance.unlock();
    return state;
}

void markInstanceEnding(QSharedMemory& instance)
{
    if (!instance.isAttached())
        return;
    instance.lock();
    *static_cast<char*>(instance.data()) = kInstanceEnding;
    instance.unlock();
}

// True when a running instance that is not ending holds the marker; an
// ending one is waited for (bounded) while it still holds it.
bool attachToRunningInstance(QSharedMemory& instance)
{
    const QDeadlineTimer deadline(kEndingWaitMs);
    while (instance.attach()) {
        if (instanceState(instance) != kInstanceEnding)
            return true;
        instance.detach();
        if (deadline.hasExpired()) {
            APPLOG_WARN() << "[main] the last instance is still ending; handing over to it";
            return instance.attach();
        }
        QThread::msleep(kEndingPollMs);
    }
    return false;
}

// The running instance keeps the marker attached. A marker left by an
// instance that ended without detaching (killed) has no attachment left, and
// attaching and detaching once removes it. Its key is made from the key file's
// inode, so when the temporary folder was cleared only the creation meets the
// old marker, through a new key file on the reused inode: that is tried again.
bool isSecondInstance(QSharedMemory& probe, QSharedMemory& instance)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (probe.attach())
            probe.detach();
        if (attachToRunningInstance(instance))
            return true;
        if (instance.create(1)) {
            instance.lock();
            *static_cast<char*>(instance.data()) = kInstanceRunning;
            instance.unlock();
            return false;
        }
        if (instance.error() != QSharedMemory::AlreadyExists)
            break;
    }
    APPLOG_WARN() << "[main] no instance marker:" << instance.errorString();
    return false;
}

// The session ends a desktop program with SIGTERM, a terminal with SIGINT or
// SIGHUP: the event loop quits as on a normal quit, so the instance marker is
// detached and the connections close instead of being cut.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

void quitOnSignals(QCoreApplication& app)
{
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        while (::read(quitPipe[0], &byte, 1) > 0) { }
        APPLOG_INFO() << "[main] quitting on a signal";
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    QSharedMemory probe(QStringLiteral("Reflexon_Corvel"));
    QSharedMemory instance(QStringLiteral("Reflexon_Corvel"));
    const bool secondInstance = isSecondInstance(probe, instance);

    const QStringList arguments = argumentsOf(argc, argv);
    CommandLineRecord record;
    bool autoTesting = false;
    const bool parsed = parseCommandLine(argc, argv, record, autoTesting);

    IPCForCommandLine channel;
    if (secondInstance) {
        if (parsed)
            channel.sendDataToPreviousInstance(record.toBytes());
        return 0;
    }

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    OvalisApplication app(argc, argv);
    quitOnSignals(app);

    QTranslator translator;
    if (!translator.load(QStringLiteral(":/desktop/i18n/translation_") + translationName() + QStringLiteral(".qm")))
        APPLOG_DEBUG() << "[main] no translation for" << translationName();
    app.installTranslator(&translator);

    LogManager logManager(QCoreApplication::arguments());
    logManager.setLogLevel(ICLoggerModel::LogDebug);
    if (!logManager.hasConsoleLogger())
        logManager.addConsoleLogger();

    const QString lastArgument = arguments.isEmpty() ? QString::fromLocal8Bit(argv[0]) : arguments.last();

    qmlRegisterType<ClientInfo>("ClientInfo", 1, 0, "ClientInfo");
    qmlRegisterType<Device>("Device", 1, 0, "Device");
    qmlRegisterType<FileSaveDialog>("FileSaveDialog", 1, 0, "FileSaveDialog");
    qmlRegisterType<ModerationStream>("ModerationStream", 1, 0, "ModerationStream");
    qmlRegisterType<ReceiverImage>("ReceiverImage", 1, 0, "ReceiverImage");
    qRegisterMetaType<LoginResultCode>("LoginResultCode");
    qRegisterMetaType<MirrorResultCode>("MirrorResultCode");
    qRegisterMetaType<HardwareKeyCode>("HardwareKeyCode");
    qRegisterMetaType<Device*>("Device*");
    // The window goes before the controller and engine its bindings use.
    auto qmlEngine = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine& engine = *qmlEngine;

    ProcessResources processResources;
    Controller controller(engine.rootContext(), autoTesting,
                          std::make_unique<DesktopClientContainer>(engine.rootContext()));
    QObject::connect(&app, &OvalisApplication::login, &controller, &Controller::onLogin);
    QObject::connect(&app, &OvalisApplication::login_Valdor, &controller, &Controller::onLogin_Valdor);

    const QString logPath = controller.getLogPath();
    QDir().mkpath(QFileInfo(logPath).absolutePath());
    QFile::setPermissions(QFileInfo(logPath).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The SDK's combined log lives beside the application log, owner-only,
    // and is written only when test mode made it.
    const QString sdkLogPath = QFileInfo(logPath).absolutePath() + QStringLiteral("/Reflexon2ClientAll.log");
    Reflexon2::Reflexon2ClientAll::SetCombinedLogPath(QFile::encodeName(sdkLogPath).toStdString());
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("start")) {
        QFile::remove(sdkLogPath);
        QFile::remove(QStringLiteral("log.txt"));
        std::string reason;
        const int fd = OpenOwnFile(QFile::encodeName(sdkLogPath).constData(), true, &reason);
        if (fd >= 0)
            ::close(fd);
        else
            APPLOG_WARN() << "[main] no SDK log:" << QString::fromStdString(reason);
    }
    QFile::remove(logPath);
    QString existingLog;
    if (!logManager.hasFileLogger(existingLog))
        logManager.addFileLogger(logPath);

    auto* photoProvider = new PhotoImageProvider;
    photoProvider->getControllerInstance(&controller);
    engine.addImageProvider(QStringLiteral("photo"), photoProvider);

    // Both belong to the window's context and end with it.
    auto* fileProxy = new FileProxy(engine.rootContext());
    QObject::connect(&app, &OvalisApplication::saveDocument, fileProxy, &FileProxy::onSaveFile);
    new NativeWebView(engine.rootContext());

    engine.load(QUrl(QStringLiteral("qrc:/desktop/qml/main.qml")));
    if (engine.rootObjects().isEmpty()) {
        APPLOG_CRITICAL() << "[main] the main window could not be loaded";
        return 1;
    }
    controller.initialize();
    QObject* window = engine.rootObjects().first();
    if (auto* receivedImage = window->findChild<ReceiverImage*>(QStringLiteral("receivedImage"))) {
        QObject::connect(&controller, &Controller::receiverImageRefresh, receivedImage, &ReceiverImage::OnRefreshImage);
        QObject::connect(&controller, &Controller::recvResolutionChanged, receivedImage, &ReceiverImage::OnChangeRect);
    }
    QObject::connect(&app, SIGNAL(idleTimeout()), window, SLOT(onAppIdled()));
    // Quitting hides the windows at once and tells later starts to wait;
    // logging out of the receivers takes its time after that.
    const auto beginQuit = [&instance] {
        markInstanceEnding(instance);
        for (QWindow* topLevel : QGuiApplication::topLevelWindows())
            topLevel->hide();
    };
    QObject::connect(&engine, &QQmlEngine::quit, &app, beginQuit);
    QObject::connect(&controller, &Controller::quitting, &app, beginQuit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, beginQuit);
    if (auto* quickWindow = qobject_cast<QWindow*>(window))
        QObject::connect(quickWindow, &QWindow::visibleChanged, [](bool visible) {
            if (visible)
                APPLOG_INFO() << "[main] main window shown";
        });
    if (auto* quickWindow = qobject_cast<QWindow*>(window); quickWindow && quickWindow->isVisible())
        APPLOG_INFO() << "[main] main window shown";

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    channel.startRecvIPCMessage();
    QObject::connect(&channel, &IPCForCommandLine::sgOnRecvDataFromIPC, &controller, &Controller::onRecvDataFromIPC);

    if (parsed) {
        if (autoTesting)
            controller.onRecvAutoTestingCommandLine(record);
        else
            controller.onRecvCommandLine(record);
    }

    if (ConnectionFile::isConnectionFileArgument(lastArgument)) {
        const QString address = OvalisApplication::parseRFXFileforIP(lastArgument);
        const QString name = OvalisApplication::parseRFXFileforProjectorName(lastArgument);
        if (!address.isEmpty() && !name.isEmpty()) {
            controller.setLoginStatus(true);
            controller.setHostNameinOCC(name);
            controller.login(address);
        }
    }
    if (lastArgument.contains(QLatin1String("Logger")))
        controller.setLog();

    processResources.watchDisplayLoss();
    app.exec();
    processResources.endOfEventLoop();
    qmlEngine.reset();
    return 0;
}

#if defined(__SANITIZE_THREAD__)
#include "common/TsanSuppressions.h"

extern "C" const char* __tsan_default_suppressions()
{
    return kTsanSuppressions;
}

extern "C" const char* __tsan_default_options()
{
    return kTsanOptions;
}
#endif
