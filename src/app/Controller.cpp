/*
 * Connects the window's scripts to the client engine. QML calls this object's methods, which
 * forward to the engine, the settings, the data files or the workspace; engine signals come back
 * through the on… slots, which keep per-receiver bookkeeping and raise signals and notices for the
 * window. Most actions that take an address hand the engine a temporary Device holding only that
 * address. Login state is spread over sets keyed by address (code requests, pending starts,
 * connection-file logins, share requests and confirmed shares), and each is cleared when a login
 * ends another way. Name logins run on the global thread pool, and the destructor waits for that
 * pool before dropping the engine.
 */
#include "app/Controller.h"

#include "app/AppLog.h"
#include "app/DeviceListModel.h"
#include "app/ModerationStream.h"
#include "app/ModerationStreamListModel.h"
#include "app/ReceiverSettings.h"
#include "app/ThumbnailImageProvider.h"
#include "app/SettingsMigration.h"
#include "app/mail/LogReportMail.h"
#include "app/mail/MailSettings.h"
#include "app/workspace/DropboxService.h"
#include "app/workspace/Workspace.h"

#include "common/ConnectionThreads.h"
#include "common/SecretMask.h"
#include "engine/ClientEngine.h"

#include <QCamera>
#include <QCameraViewfinderSettings>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QVideoProbe>
#include <QtConcurrent>

#include <cstring>

namespace
{
// Error codes of the SDK and of the renderer controller, and the notices
// the window shows for them.
constexpr int kSdkCompositionFull = -6529002;
constexpr int kSdkConferenceControl = -6528316;

// Maps each renderer-controller error code to the notice the window shows. checkDLNAActionResult
// scans every entry, so a code that is not listed shows no notice.
const std::pair<int, int> kDlnaNotices[] = {
    {-6528901, ClientInfo::STREAMING_ACTION_FAILED},
    {-6528902, ClientInfo::STREAMING_ACTION_TIMEOUT},
    {-6528904, ClientInfo::STREAMING_ACTION_NOT_SUPPORT},
    {-6528907, ClientInfo::STREAMING_AUDIO_FORMAT_NOT_SUPPORT},
    {-6528906, ClientInfo::STREAMING_VIDEO_FORMAT_NOT_SUPPORT},
    {-6528903, ClientInfo::STREAMING_NULL_RENDER},
    {-6528905, ClientInfo::STREAMING_PENDING},
};

// Reads one of the record's char-array fields as UTF-8, for the log and for engine calls.
QString text(const char* field)
{
    return QString::fromUtf8(field);
}

// "QCamera::ActiveStatus" and the like, for the log.
template <typename Enum>
QString cameraEnumName(const char* enumName, Enum value)
{
    // Looks the enum up by name in QCamera's meta-object. valueToKey gives null for a value the
    // enum does not list, and that value is shown as "?".
    const QMetaObject& meta = QCamera::staticMetaObject;
    const char* key = meta.enumerator(meta.indexOfEnumerator(enumName)).valueToKey(int(value));
    return QStringLiteral("QCamera::") + (key ? QLatin1String(key) : QLatin1String("?"));
}
} // namespace

// The mail password is kept in a file next to the companion-code file. Without a companion-code
// path, m_mailPassword gets the empty path.
Controller::Controller(QQmlContext* context, bool autoTesting, std::unique_ptr<ClientEngine> engine, const Paths& paths)
    : QObject(nullptr), m_autoTesting(autoTesting), m_paths(paths), m_engine(std::move(engine)),
      m_settings(std::make_unique<SettingsStore>(paths.settingsFile, paths.companionCodeFile)),
      m_dataFiles(paths.dataFolder), m_hotkeys(*m_settings), m_deviceListModel(new DeviceListModel(this)),
      m_currentReceivers(new DeviceListModel(this)),
      m_mailPassword(paths.companionCodeFile.isEmpty()
                         ? QString()
                         : QFileInfo(paths.companionCodeFile).absolutePath() + QStringLiteral("/mail-password"))
{
    m_moderationStreams = new ModerationStreamListModel(this);
    // Engine results arrive queued from pool and SDK threads.
    qRegisterMetaType<LoginResultCode>("LoginResultCode");
    qRegisterMetaType<MirrorResultCode>("MirrorResultCode");
    qRegisterMetaType<HardwareKeyCode>("HardwareKeyCode");
    qRegisterMetaType<Device*>("Device*");
    qRegisterMetaType<QImage*>("QImage*");
    // Camera frames may be probed on the camera's own thread.
    qRegisterMetaType<QVideoFrame>("QVideoFrame");
    // Migration runs before the first settings read, so the Uuid and everything read later come
    // from the migrated store.
    migrateAllConfiguration();
    m_uuid = m_settings->value(QStringLiteral("Uuid")).toString();
    // The installation id is created once and stored, so later starts and the workspace see the
    // same id.
    if (m_uuid.isEmpty()) {
        APPLOG_DEBUG() << "m_Uuid is empty, create Uuid";
        m_uuid = QUuid::createUuid().toString();
        m_settings->setValue(QStringLiteral("Uuid"), m_uuid);
    }
    APPLOG_DEBUG() << "Uuid =" << m_uuid;

    // The service is created without a parent because the workspace constructor needs it; it
    // becomes a child of this object only after the workspace exists.
    m_dropbox = new DropboxService(m_settings->value(DropboxService::kSyncFolderKey).toString());
    Workspace::Folders folders = Workspace::Folders::standard();
    // A given data folder replaces the standard ones and puts content and downloads inside it.
    if (!paths.dataFolder.isEmpty()) {
        folders.data = paths.dataFolder;
        folders.content = paths.dataFolder + QStringLiteral("/WorkSpaceFiles");
        folders.download = paths.dataFolder + QStringLiteral("/CloudDownload");
    }
    m_workspace = new Workspace(m_dropbox, folders, this);
    m_workspace->setInstallationUuid(m_uuid);
    // A child after the workspace, so it goes after it: a running folder check uses it.
    m_dropbox->setParent(this);
    connect(m_workspace, &Workspace::checkFolderFinished, this, &Controller::checkFolderFinished);
    connect(m_workspace, &Workspace::cloudSyncDone, this, &Controller::cloudSyncDone);

    // With no QML context nothing is exposed to QML, but the rest of the set-up still runs.
    if (context) {
        context->setContextProperty(QStringLiteral("ctrl"), this);
        context->setContextProperty(QStringLiteral("deviceListModel"), m_deviceListModel);
        context->setContextProperty(QStringLiteral("dropbox"), m_dropbox);
        if (m_engine)
            context->setContextProperty(QStringLiteral("clientInfo"), m_engine->getClientInfo());
        context->setContextProperty(QStringLiteral("currentReceivers"), m_currentReceivers);
        context->setContextProperty(QStringLiteral("moderationStreamListModel"), m_moderationStreams);
        // The provider reads thumbnails from the moderation list model, and the QML engine takes
        // ownership of it.
        if (QQmlEngine* qml = context->engine())
            qml->addImageProvider(QStringLiteral("thumbnails"), createThumbnailImageProvider());
    }
    connect(this, &Controller::moderationStreamAdded, m_moderationStreams, &ModerationStreamListModel::appendStream);
    connect(this, &Controller::moderationStreamStatusChanged, m_moderationStreams,
            &ModerationStreamListModel::refreshSingleStreamStatus);

    // Without an engine only the settings, data files and workspace work; every engine method
    // below checks m_engine first.
    if (!m_engine)
        return;
    ClientEngine* e = m_engine.get();
    connect(e, &ClientEngine::loginByDefaultIP, this, &Controller::onLoginByDefaultIP);
    connect(e, &ClientEngine::loginResult, this, &Controller::onLoginResult);
    connect(e, &ClientEngine::mirrorResult, this, &Controller::onMirrorResult);
    connect(e, &ClientEngine::sendImageResult, this, &Controller::onSendImageResult);
    connect(e, &ClientEngine::softwareUpdateResult, this, &Controller::onSoftwareUpdateResult);
    connect(e, &ClientEngine::downloadFile, this, &Controller::onDownloadFile);
    connect(e, &ClientEngine::downloadProgress, this, &Controller::downloadProgress);
    connect(e, &ClientEngine::companionStartRequested, this, &Controller::onCompanionStartRequested);
    connect(e, &ClientEngine::diskImageLoginSuggested, this, &Controller::onDiskImageLoginSuggested);
    connect(e, &ClientEngine::nearcueResult, this, &Controller::onNearcueResult);
    connect(e, &ClientEngine::deviceAppended, m_deviceListModel, &DeviceListModel::appendDevice);
    connect(e, &ClientEngine::keyDown, this, &Controller::onKeyDown);
    connect(e, &ClientEngine::recvResolutionChanged, this, &Controller::onRecvResolutionChanged);
    connect(e, &ClientEngine::hotkeyControl, this, &Controller::onRecvHotkey);
    connect(e, &ClientEngine::receiveSenderStartEvent, this, &Controller::onSenderStartPlay);
    connect(e, &ClientEngine::receiveSenderStopEvent, this, &Controller::onSenderStopPlay);
    connect(e, &ClientEngine::connectClose, this, &Controller::onConnectClose);
    connect(e, &ClientEngine::saveTestingResult, this, &Controller::onSaveTestingResult);
    connect(e, &ClientEngine::changeTestingResult, this, &Controller::onChangeTestingResult);
    connect(e, &ClientEngine::imageReceived, this, &Controller::onImageReceived);
    connect(e, &ClientEngine::stopLiveCamera, this, &Controller::onStopLiveCamera);
    connect(e, &ClientEngine::moderationStartResult, this, &Controller::onModerationStartResult);
    connect(e, &ClientEngine::moderationStreamAdded, this, &Controller::onModerationStreamAdded);
    connect(e, &ClientEngine::moderationStreamStatusChanged, this, &Controller::onModerationStreamStatusChanged);
    connect(e, &ClientEngine::moderationStreamRemoved, m_moderationStreams,
            &ModerationStreamListModel::removeStreamByStreamID);
    connect(e, &ClientEngine::moderationThumbnailReceived, m_moderationStreams,
            &ModerationStreamListModel::refreshStreamThumbnail);
    connect(e, &ClientEngine::moderationClientLoggedIn, this, &Controller::onModerationClientLoggedIn);
    connect(e, &ClientEngine::moderationClientLoggedOut, this, &Controller::onModerationClientLoggedOut);
    connect(e, &ClientEngine::moderationStateChanged, this, &Controller::onModerationStateChanged);
    connect(e, &ClientEngine::dlnaVideoResult, this, &Controller::onDlnaVideoResult);
    connect(e, &ClientEngine::dlnaVolumeResult, this, &Controller::onDlnaVolumeResult);
    connect(e, &ClientEngine::dlnaActionResult, this, &Controller::checkDLNAActionResult);
    connect(e, &ClientEngine::oneToManySupported, this, &Controller::onOneToManySupported);
}

Controller::~Controller()
{
    APPLOG_DEBUG() << "virtual Controller::~Controller()";
    // Logins handed to the pool use the engine: let them end first.
    QThreadPool::globalInstance()->waitForDone();
    // The engine is released before the moderation clients are deleted; the list models, which are
    // children, go later in QObject's destructor.
    m_engine.reset();
    // mModerationClients holds raw pointers that this object owns.
    qDeleteAll(mModerationClients);
}

bool Controller::isValidIP(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\\.){3}"
                                                           "([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$"));
    return pattern.match(text).hasMatch();
}

// Starts the work the constructor leaves out, in this order: receiver settings, hot-key
// registration, discovery, then the stored switches.
void Controller::initialize()
{
    // Before the first discovery and connection.
    ReceiverSettings::apply(*m_settings);
    if (m_engine) {
        m_engine->registerHotkey();
        m_engine->startDiscovery();
    }
    loadDefaultSetting();
}

// Pushes every stored switch into the engine, and does nothing without an engine.
void Controller::loadDefaultSetting()
{
    if (!m_engine)
        return;
    APPLOG_DEBUG() << "void Controller::loadDefaultSetting()";
    // Goes through setUsername, so the engine gets the name and a name taken from the engine is
    // also stored.
    setUsername(getUserName());
    // An invalid value counts as on; any other stored value is read as a bool.
    const QVariant audio = getSettingsValue(QStringLiteral("ENABLE_AUDIO_MIRRORING"));
    m_engine->setAudioProjecton(audio.isValid() ? audio.toBool() : true);
    m_engine->setWebSlide(getSettingsValue(QStringLiteral("ENABLE_WEB_SLIDE")).toBool());
    // The companion responder stays off without a valid stored code.
    const QString companionCode = getSettingsValue(QStringLiteral("REVEVOZ_CODE")).toString();
    const bool companion = !m_autoTesting && getSettingsValue(QStringLiteral("ENABLE_REVEVOZ")).toBool() &&
        CompanionCodeStore::isValidCode(companionCode);
    // When the responder is off, the engine gets the empty code instead of the stored one.
    m_engine->setRevevoz(companion, companion ? companionCode : QString());
    m_engine->setRemoteControl(getSettingsValue(QStringLiteral("ENABLE_REMOTE_CONTROL")).toBool());
    // The start-up check passes false and is skipped under automatic testing; the window's
    // checkForUpdate passes true.
    if (!m_autoTesting && getSettingsValue(QStringLiteral("SOFTWARE_UPDATE")).toBool())
        m_engine->checkForUpdate(false);
    if (getSettingsValue(QStringLiteral("ENABLE_EXTEND_DISPLAY")).toBool()) {
        supportExtendDisplay();
        // If the engine cannot turn the extended display on, the setting is switched off so the
        // next start does not try again.
        if (!m_engine->activateExtendDisplay(true))
            setSettingsValue(QStringLiteral("ENABLE_EXTEND_DISPLAY"), false);
    }
    if (getSettingsValue(QStringLiteral("MUTE_LOCAL_VOLUME")).toBool())
        m_engine->mutePC(true);
    // Hot keys count as on when the setting has never been stored.
    const QVariant hotkeys = getSettingsValue(QStringLiteral("ENABLE_HOTKEY"));
    if (!hotkeys.isValid() || hotkeys.toBool())
        registerHotkey();
    m_engine->setKeepAspectRatio(true);
    // enableNearcue(true) starts Nearcue only if its own setting allows it.
    enableNearcue(true);
}

// ---- settings and switches ----

void Controller::migrateAllConfiguration()
{
    SettingsMigration(*m_settings, m_dataFiles, m_paths.configFolder, m_paths.genericDataFolder)
        .migrateAllConfiguration();
}

QVariant Controller::getSettingsValue(QString key)
{
    // The mail password never comes back in the clear.
    if (key == MailSettings::kPasswordKey)
        return m_mailPassword.password().isEmpty() ? QVariant() : QVariant(SecretMask::mask(QStringLiteral("x")));
    return m_settings->value(key);
}

void Controller::setSettingsValue(QString key, QVariant value)
{
    // The mail password goes to its own store and never into the settings file.
    if (key == MailSettings::kPasswordKey) {
        m_mailPassword.setPassword(value.toString());
        return;
    }
    m_settings->setValue(key, value);
    // Some keys take effect at once: the sync folder goes to the sync service, and receiver keys
    // reapply all receiver settings.
    if (key == DropboxService::kSyncFolderKey)
        m_dropbox->setSyncFolder(value.toString());
    if (ReceiverSettings::isReceiverKey(key))
        ReceiverSettings::apply(*m_settings);
}

bool Controller::isCertificateFile(QString path)
{
    return ReceiverSettings::isCertificateFile(path);
}

QString Controller::getUserName()
{
    const QString stored = getSettingsValue(QStringLiteral("LOGIN_USER_NAME")).toString();
    // A stored name wins. Otherwise the engine's name is used, or the empty stored one when there
    // is no engine.
    if (!stored.isEmpty() || !m_engine)
        return stored;
    return m_engine->getUserName();
}

void Controller::setUsername(QString userName)
{
    setSettingsValue(QStringLiteral("LOGIN_USER_NAME"), userName);
    if (m_engine)
        m_engine->setUserName(userName);
}

void Controller::setAudioProjecton(bool isEnable)
{
    if (!m_engine)
        return;
    // The engine keeps what the window shows, for receivers that log in
    // later; turned on, the sound goes to one receiver.
    m_engine->setAudioProjecton(isEnable);
    setSettingsValue(QStringLiteral("ENABLE_AUDIO_MIRRORING"), isEnable);
}

void Controller::setRemoteControl(bool enable)
{
    APPLOG_DEBUG() << "void Controller::setRemoteControl(bool) enable:" << int(enable);
    if (m_engine)
        m_engine->setRemoteControl(enable);
    setSettingsValue(QStringLiteral("ENABLE_REMOTE_CONTROL"), enable);
}

void Controller::setRevevoz(bool enable, QString code)
{
    APPLOG_DEBUG() << "void Controller::setRevevoz(bool, QString) enable:" << int(enable);
    // Only a code of exactly four digits is used and kept.
    const QString accepted = CompanionCodeStore::isValidCode(code) ? code : QString();
    if (m_engine)
        m_engine->setRevevoz(enable && !accepted.isEmpty(), accepted);
    // The responder is turned on only with a valid code. An invalid code is stored as empty, so
    // loadDefaultSetting also keeps the responder off at the next start.
    setSettingsValue(QStringLiteral("ENABLE_REVEVOZ"), enable && !accepted.isEmpty());
    setSettingsValue(QStringLiteral("REVEVOZ_CODE"), accepted);
}

void Controller::setWebSlide(bool isEnable)
{
    APPLOG_DEBUG() << "void Controller::setWebSlide(bool) enable:" << int(isEnable);
    if (m_engine)
        m_engine->setWebSlide(isEnable);
    setSettingsValue(QStringLiteral("ENABLE_WEB_SLIDE"), isEnable);
}

void Controller::mutePC(bool isEnable)
{
    APPLOG_DEBUG() << "void Controller::mutePC(bool) enable:" << int(isEnable);
    if (m_engine)
        m_engine->mutePC(isEnable);
    setSettingsValue(QStringLiteral("MUTE_LOCAL_VOLUME"), isEnable);
}

bool Controller::isRemoteControl()
{
    return m_engine && m_engine->isRemoteControl();
}

bool Controller::isMutePC()
{
    return m_engine && m_engine->isMutePC();
}

bool Controller::isSwitchAudioDevice()
{
    return m_engine && m_engine->isSwitchAudioDevice();
}

void Controller::switchAudioProjection()
{
    APPLOG_DEBUG() << "void Controller::switchAudioProjection()";
    if (m_engine)
        m_engine->switchAudioProjection();
}

bool Controller::isAZERTYKeyboard()
{
    return m_engine && m_engine->isAZERTYKeyboard();
}

QPoint Controller::pointerPosition()
{
    return QCursor::pos();
}

bool Controller::isToken()
{
    return m_engine && m_engine->isToken();
}

QString Controller::getAppVersion()
{
    return m_engine ? m_engine->getAppVersion() : QCoreApplication::applicationVersion();
}

void Controller::checkForUpdate()
{
    if (m_engine)
        m_engine->checkForUpdate(true);
}

void Controller::updateApp()
{
    APPLOG_DEBUG() << "void Controller::updateApp()";
    if (m_engine)
        m_engine->updateApp();
}

void Controller::stopDownloadApp()
{
    APPLOG_DEBUG() << "void Controller::stopDownloadApp()";
    if (m_engine)
        m_engine->stopDownloadApp();
}

void Controller::setKeepAspectRatio(bool keepAspectRatio)
{
    if (m_engine) {
        m_engine->setKeepAspectRatio(keepAspectRatio);
        // A running screen mirror is restarted so the new aspect rule applies to the stream.
        if (m_pDevice && m_engine->getClientInfo()->sharingType() == ClientInfo::SCREEN_MIRROR) {
            m_engine->stopMirroring(m_pDevice);
            m_engine->startMirroring(m_pDevice);
        }
    }
    setSettingsValue(QStringLiteral("KEEP_ASPECT_RATIO"), keepAspectRatio);
}

bool Controller::setExtendDisplay(bool isEnable)
{
    // Without an engine, or when the engine refuses, the setting is stored as off and the window
    // still gets switchExtendDisplay.
    const bool ok = m_engine && m_engine->activateExtendDisplay(isEnable);
    if (ok) {
        const ClientInfo* info = m_engine->getClientInfo();
        const ClientInfo::StreamState state = info->streamState();
        // A mirror that is playing or paused is stopped and started again on the rebuilt
        // resources, then paused again if it had been paused, so the presenter sees the same state
        // as before.
        if (m_pDevice && info->sharingType() == ClientInfo::SCREEN_MIRROR &&
            (state == ClientInfo::STREAM_START || state == ClientInfo::STREAM_PAUSE)) {
            const QString ip = m_pDevice->getIP();
            // The Controller's own methods are used here so m_startsPending follows the restart.
            stopMirroring(ip);
            m_engine->reInitializMirroringResources();
            startMirroring(ip);
            if (state == ClientInfo::STREAM_PAUSE)
                pauseMirroring(ip);
        } else {
            m_engine->reInitializMirroringResources();
        }
    }
    setSettingsValue(QStringLiteral("ENABLE_EXTEND_DISPLAY"), ok ? isEnable : false);
    Q_EMIT switchExtendDisplay();
    return ok;
}

// Returns true unconditionally.
bool Controller::supportExtendDisplay()
{
    return true;
}

bool Controller::setUoIP(bool isEnable, QString ip)
{
    APPLOG_DEBUG() << "bool Controller::setUoIP(bool, QString) IP:" << ip;
    if (!m_engine)
        return false;
    // UoIP can be turned on only during a screen mirror; turning it off is passed on in any
    // sharing state.
    if (isEnable && m_engine->getClientInfo()->sharingType() != ClientInfo::SCREEN_MIRROR)
        return false;
    return m_engine->setUoIP(isEnable, ip);
}

void Controller::setLog()
{
    APPLOG_DEBUG() << "void Controller::setLog()";
    if (m_engine)
        m_engine->setLog();
}

QString Controller::getFirstDeviceName()
{
    // Returns the name in row 0 of the connected receivers, or the empty text when none is
    // connected.
    Device* first = m_currentReceivers->getDevice(0);
    return first ? first->getName() : QString();
}

// Counts the UTF-8 bytes up to the first zero byte, capped at 99. Example: "Ab" gives 2, "é" gives
// 2, and a 150-byte text gives 99.
int Controller::caculateCharArraySize(QString srcString)
{
    const QByteArray utf8 = srcString.toUtf8();
    char buffer[100] = {};
    std::memcpy(buffer, utf8.constData(), std::min<size_t>(99, size_t(utf8.size())));
    return int(strnlen(buffer, sizeof(buffer)));
}

QString Controller::readEULA()
{
    // The EULA is read from the built-in resources; if it cannot be opened, the returned text is
    // English only.
    QFile file(QStringLiteral(":/desktop/eula/EULA.htm"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("No EULA file found!");
    return QString::fromUtf8(file.readAll());
}

QString Controller::getTestingResult()
{
    APPLOG_DEBUG() << "QString Controller::getTestingResult()";
    return m_engine ? m_engine->getTestingResult() : QString();
}

QString Controller::getTestingAppLog()
{
    APPLOG_DEBUG() << "QString Controller::getTestingAppLog()";
    return m_engine ? m_engine->getTestingAppLog() : QString();
}

void Controller::shareIntent()
{
    if (m_engine)
        m_engine->shareIntent();
}

void Controller::showProgressDialog()
{
    if (m_engine)
        m_engine->showProgressDialog();
}

void Controller::hideProgressDialog()
{
    if (m_engine)
        m_engine->hideProgressDialog();
}

void Controller::downloadDriver(int type)
{
    APPLOG_DEBUG() << "void Controller::downloadDriver(int) type:" << type;
    if (m_engine)
        m_engine->downloadDriver(type);
}

QString Controller::getLogPath()
{
    // A per-user folder, never a shared temporary one.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/log.dat");
}

// ---- hot keys ----

QString Controller::getHotkeyValue(QString name)
{
    return m_hotkeys.getHotkeyValue(name);
}

QString Controller::transformHotkeyValue(QString name)
{
    return HotkeyConfig::transformHotkeyValue(name);
}

// The third argument is ignored, so both overloads do the same thing.
void Controller::setHotkey(int index, QString hotkeyValue, bool)
{
    m_hotkeys.setHotkey(index, hotkeyValue);
}

void Controller::setHotkey(int index, QString hotkeyValue)
{
    m_hotkeys.setHotkey(index, hotkeyValue);
}

void Controller::updateHotkey(int indexNew, int indexOld, QString hotkeyValue)
{
    m_hotkeys.updateHotkey(indexNew, indexOld, hotkeyValue);
}

void Controller::confirmHotkey()
{
    m_hotkeys.confirmHotkey();
    // The window reloads its hot-key list only once the choice is confirmed.
    Q_EMIT reloadHotkey();
}

void Controller::resetHotkey()
{
    m_hotkeys.resetHotkey();
}

void Controller::refreshHotkeyItems()
{
    Q_EMIT requestRefreshItems();
}

void Controller::registerHotkey()
{
    APPLOG_DEBUG() << "void Controller::registerHotkey()";
    if (!m_engine)
        return;
    // Unregistering every key first means an old binding does not stay alongside a changed one.
    m_engine->unregisterHotkey();
    for (int i = 0; i < HotkeyConfig::kCount; ++i)
        m_engine->registerHotkey(uint(i), getHotkeyValue(HotkeyConfig::keyOf(i)));
}

void Controller::unregisterHotkey()
{
    APPLOG_DEBUG() << "void Controller::unregisterHotkey()";
    if (m_engine)
        m_engine->unregisterHotkey();
}

QString Controller::getCurrentKeyFromCode(uint code)
{
    return m_engine ? m_engine->getCurrentKeyFromCode(code) : QString();
}

void Controller::onRecvHotkey(int iID)
{
    APPLOG_DEBUG() << "[Controller::onRecvHotkey]" << iID;
    // Without an engine the stream state reads as stopped.
    const ClientInfo::StreamState state = m_engine ? m_engine->getClientInfo()->streamState() : ClientInfo::STREAM_STOP;
    switch (iID) {
    case HotkeyConfig::PlayPause:
        // Play/pause toggles: a playing stream pauses, and any other state starts one.
        if (state == ClientInfo::STREAM_START)
            Q_EMIT hotkeyPauseMirroring();
        else
            Q_EMIT hotkeyStartMirroring();
        break;
    case HotkeyConfig::Stop:
        // Stop also fires while a start is still waiting for its answer, even though the state
        // still reads stopped.
        if (state != ClientInfo::STREAM_STOP || !m_startsPending.isEmpty())
            Q_EMIT hotkeyStopMirroring();
        break;
    case HotkeyConfig::ExtendDisplay:
        // Toggles from the stored setting, not from the engine's state.
        setExtendDisplay(!getSettingsValue(QStringLiteral("ENABLE_EXTEND_DISPLAY")).toBool());
        break;
    case HotkeyConfig::MuteUnmute:
        Q_EMIT muteAudio();
        break;
    case HotkeyConfig::AutoLayout:
        if (m_engine)
            m_engine->switchAutoLayout();
        break;
    default:
        break;
    }
}

// ---- favourites and history ----

QUrl Controller::getFavoritesFileUrl()
{
    // Each favourites call passes isToken() on, and the data files choose by it.
    return m_dataFiles.getFavoritesFileUrl(isToken());
}

void Controller::addFavoriteDevice(QString name, QString IP)
{
    m_dataFiles.addFavoriteDevice(name, IP, isToken());
}

void Controller::removeFavoriteDevice(QString name, QString IP)
{
    m_dataFiles.removeFavoriteDevice(name, IP, isToken());
}

void Controller::transferFavoriteFormat()
{
    m_dataFiles.transferFavoriteFormat();
}

QUrl Controller::getAutoCompletionHistoryUrl()
{
    return m_dataFiles.getAutoCompletionHistoryUrl();
}

void Controller::updateAutoCompletionHistory(QString keyword)
{
    m_dataFiles.updateAutoCompletionHistory(keyword);
}

// ---- login, connection and sharing ----

void Controller::startLogin(const QString& address, Device* device, const QString& code)
{
    if (!m_engine)
        return;
    // The engine queues the login: it runs before whatever is asked of that
    // receiver later.
    if (device) {
        m_engine->login(device, code);
        return;
    }
    // A connection file's name check and later start of sharing belong to
    // the one login it asked for.
    const bool occ = m_occLogin;
    const QString hostName = m_occHostName;
    m_occLogin = false;
    m_occHostName.clear();
    // Only a connection-file login is marked, so startMirroring_VALDOR later starts sharing for
    // that address alone.
    if (occ)
        m_occAddresses.insert(address);
    m_engine->loginByIP_VALDOR(address, QString(), occ, hostName);
}

// True means the input was accepted, not that the login worked; the result arrives later through
// onLoginResult.
bool Controller::login(QString strInput)
{
    if (strInput.isEmpty())
        return false;
    APPLOG_DEBUG() << "bool Controller::login(QString)"
                   << "strInput = " << strInput;
    // A valid IP is looked up by address and anything else by name among the discovered receivers.
    int row = isValidIP(strInput) ? m_deviceListModel->getDeviceIndexByIP(strInput)
                                  : m_deviceListModel->getDeviceIndexByName(strInput);
    if (row >= 0) {
        APPLOG_DEBUG() << "[Controller::login] deviceIndex = " << row;
        // A receiver found in the list clears the connection-file flag, even when onLogin_Valdor
        // has just set it.
        m_occLogin = false;
        m_occHostName.clear();
        startLogin(strInput, m_deviceListModel->getDevice(row), QString());
    } else if (isValidIP(strInput)) {
        // A valid address that is not listed is logged in directly.
        startLogin(strInput, nullptr, QString());
    } else if (m_engine) {
        ClientEngine* engine = m_engine.get();
        // Resolving a name may block, so it runs on a pool thread. The lambda holds the engine as
        // a raw pointer, which is why the destructor waits for the pool before freeing the engine.
        QtConcurrent::run([engine, strInput] {
            // Qt names its pool threads for none of our work.
            ConnectionThreads::NameThisThread("loginByName");
            engine->loginByName(strInput);
        });
    }
    return true;
}

bool Controller::loginWithCode(QString deviceIP, QString loginCode)
{
    APPLOG_DEBUG() << "[Controller::loginWithCode] deviceIP = " << deviceIP
                   << ", loginCode = " << SecretMask::mask(loginCode);
    if (loginCode.isEmpty())
        return false;
    // Only a receiver whose login asked for a code can receive one; onLoginResult fills this map.
    Device* device = m_codeRequests.value(deviceIP);
    if (!device || !m_engine) {
        APPLOG_CRITICAL() << "[Controller::loginWithCode] ERROR: no receiver at" << deviceIP << "asked for a code";
        return false;
    }
    startLogin(deviceIP, device, loginCode);
    return true;
}

bool Controller::disconnectByIP(QString deviceIP)
{
    APPLOG_DEBUG() << "bool Controller::disconnectByIP(QString)";
    // A receiver waiting for a code is taken out of the map here, so a later code for it is
    // refused. With no such receiver, the current receiver is disconnected by its own address.
    Device* device = m_codeRequests.take(deviceIP);
    if (!device && m_pDevice)
        device = m_pDevice;
    if (!device || !m_engine) {
        APPLOG_CRITICAL() << "[Controller::disconnectByIP] ERROR: m_pDevice is NULL";
        return false;
    }
    m_engine->disconnectByIP(device->getIP());
    return true;
}

bool Controller::logout(QString deviceIP)
{
    if (deviceIP.isEmpty())
        return false;
    APPLOG_DEBUG() << "[Controller::logout] deviceIP = " << deviceIP;
    // Clearing the pending start first means the Stop hot key no longer fires for this receiver.
    m_startsPending.remove(deviceIP);
    if (m_engine) {
        // The engine gets a Device that holds only the address, as in most of the calls below.
        Device temporary(QString(), deviceIP);
        m_engine->stopMirroring(&temporary);
        m_engine->logout(&temporary);
    }
    // The row is -1 when the address is not among the connected receivers.
    m_currentReceivers->removeDevice(m_currentReceivers->getDeviceIndexByIP(deviceIP));
    // UoIP is turned off for this receiver only when its setting is on.
    if (m_engine && getSettingsValue(QStringLiteral("ENABLE_UOIP")).toBool())
        m_engine->setUoIP(false, deviceIP);
    return true;
}

bool Controller::logoutAll()
{
    APPLOG_DEBUG() << "[Controller::logoutAll]";
    m_startsPending.clear();
    const bool uoip = getSettingsValue(QStringLiteral("ENABLE_UOIP")).toBool();
    if (m_engine)
        for (Device* device : m_currentReceivers->deviceList()) {
            m_engine->stopMirroring(device);
            m_engine->logout(device);
            if (uoip)
                m_engine->setUoIP(false, device->getIP());
        }
    m_currentReceivers->clear();
    return true;
}

bool Controller::showDeviceInfo(QString deviceIP)
{
    // Returns true for any non-empty address, whether or not an engine exists.
    if (deviceIP.isEmpty())
        return false;
    APPLOG_DEBUG() << "bool Controller::showDeviceInfo(QString)"
                   << "deviceIP = " << deviceIP;
    if (m_engine)
        m_engine->showDeviceInfo(deviceIP);
    return true;
}

QString Controller::getIPbyName(QString deviceName)
{
    if (deviceName.isEmpty())
        return QString();
    APPLOG_DEBUG() << "QString Controller::getIPbyName(QString)"
                   << "deviceName = " << deviceName;
    // A valid address is returned as it is, without any lookup.
    if (isValidIP(deviceName))
        return deviceName;
    // The receivers the window lists, by the name it shows: a name lookup on
    // this thread could wait for the network.
    for (const DeviceListModel* list : {m_currentReceivers, m_deviceListModel}) {
        // Connected receivers are searched before discovered ones, so a name found in both gives
        // the connected address.
        const int row = list->getDeviceIndexByName(deviceName);
        if (row >= 0)
            return list->getDevice(row)->getIP();
    }
    return QString();
}

// The shared body of the mirroring calls. It rejects an empty address, logs when asked to, and
// calls the given engine method on a temporary Device. It returns true whenever an address was
// given, even with no engine.
bool Controller::forwardToEngine(const char* operation, const QString& deviceIP, void (ClientEngine::*call)(Device*),
                                 bool logged)
{
    if (deviceIP.isEmpty())
        return false;
    if (logged)
        APPLOG_DEBUG() << QStringLiteral("[Controller::%1] deviceIP = ").arg(QLatin1String(operation)) << deviceIP;
    if (m_engine) {
        Device temporary(QString(), deviceIP);
        (m_engine.get()->*call)(&temporary);
    }
    return true;
}

bool Controller::startMirroring(QString deviceIP)
{
    // The start is marked pending before the call, so the Stop hot key works until onMirrorResult
    // or onSendImageResult clears the mark.
    if (!deviceIP.isEmpty() && m_engine)
        m_startsPending.insert(deviceIP);
    return forwardToEngine("startMirroring", deviceIP, &ClientEngine::startMirroring, true);
}

bool Controller::pauseMirroring(QString deviceIP)
{
    return forwardToEngine("pauseMirroring", deviceIP, &ClientEngine::pauseMirroring, true);
}

bool Controller::resumeMirroring(QString deviceIP)
{
    return forwardToEngine("resumeMirroring", deviceIP, &ClientEngine::resumeMirroring, false);
}

bool Controller::stopMirroring(QString deviceIP)
{
    // Stopping clears the pending mark whether or not a start was pending.
    m_startsPending.remove(deviceIP);
    return forwardToEngine("stopMirroring", deviceIP, &ClientEngine::stopMirroring, true);
}

bool Controller::startMirroring_VALDOR(QString deviceIP)
{
    // Only the login a connection file started may share at once, and once.
    if (!m_occAddresses.remove(deviceIP) || !m_engine)
        return true;
    // With the shortcut set to connection only, the login is not followed by sharing.
    if (getSettingsValue(QStringLiteral("SHORTCUT_BEHAVIOR_PROJECTION")).toString() == QLatin1String("Connection"))
        return true;
    const ClientInfo* info = m_engine->getClientInfo();
    // Sharing starts unless a screen mirror is already the sharing type or a stream is playing.
    if (info->sharingType() != ClientInfo::SCREEN_MIRROR && info->streamState() != ClientInfo::STREAM_START) {
        Device temporary(QString(), deviceIP);
        m_startsPending.insert(deviceIP);
        m_engine->startMirroring(&temporary);
    }
    return true;
}

void Controller::setLayoutType(int layoutType)
{
    APPLOG_DEBUG() << "[Controller::setLayoutType] layoutType = " << layoutType;
    if (m_engine)
        m_engine->changeLayoutType(layoutType);
}

void Controller::refreshDeviceList()
{
    if (m_engine)
        m_engine->stopDiscovery();
    // The list is emptied between stop and start, so only receivers found by the new discovery
    // appear.
    m_deviceListModel->clear();
    if (m_engine)
        m_engine->startDiscovery();
}

void Controller::enableNearcue(bool isEnable)
{
    APPLOG_DEBUG() << "void Controller::enableNearcue(bool)" << int(isEnable);
    if (!m_engine)
        return;
    if (!isEnable) {
        m_engine->stopNearcue();
        return;
    }
    // m_nearcueStarted makes every enable after the first successful start do nothing.
    if (!getSettingsValue(QStringLiteral("ENABLE_NEARCUE")).toBool() || m_nearcueStarted)
        return;
    m_engine->startNearcue();
    m_nearcueStarted = true;
}

void Controller::onLogin(QString deviceIP)
{
    APPLOG_DEBUG() << "onLogin:" << deviceIP;
    login(deviceIP);
}

void Controller::onLogin_Valdor(QString deviceIP, QString projectorName)
{
    APPLOG_DEBUG() << "onLogin:" << deviceIP;
    // startLogin reads and clears the flag and the name; login clears them instead when the
    // address matches a listed receiver.
    m_occLogin = true;
    m_occHostName = projectorName;
    login(deviceIP);
}

void Controller::onLoginResult(Device* pDevice, LoginResultCode result)
{
    if (!pDevice || result == LOGIN_RECEIVER_INFO_FAILED) {
        // The failed login cannot be told apart: no agreed share may outlive
        // it and start unasked after a later login to that receiver.
        m_confirmedShares.clear();
        Q_EMIT notifyEvent(result == LOGIN_RECEIVER_NOT_SUPPORTED ? ClientInfo::AUTHENTICATION_FAILED
                                                                  : ClientInfo::WRONG_HOST_OR_IP,
                           QString());
        return;
    }
    const QString ip = pDevice->getIP();
    const QString name = pDevice->getName();
    APPLOG_DEBUG() << "[Controller::onLoginResult] deviceName = " << name << ", deviceIP = " << ip
                   << ", result = " << int(result);
    // Any result that carries a device, a failed one included, makes that device the current
    // receiver.
    m_pDevice = pDevice;
    // A wrong code keeps the receiver waiting for the next one.
    if (result == LOGIN_CODE_REQUIRED || result == LOGIN_ALPHANUMERIC_CODE_REQUIRED)
        m_codeRequests.insert(ip, pDevice);
    else if (result != LOGIN_FAILED)
        m_codeRequests.remove(ip);
    // Only a successful login keeps the connection-file mark that startMirroring_VALDOR uses.
    if (result != LOGIN_SUCCESS)
        m_occAddresses.remove(ip);
    switch (result) {
    case LOGIN_SUCCESS:
        m_currentReceivers->appendDevice(pDevice);
        Q_EMIT loginSuccess(ip, name);
        // A share already confirmed starts at once, and one only requested asks the presenter
        // first; whichever entry is found is used once.
        if (m_confirmedShares.remove(ip))
            startMirroring(ip);
        else if (m_shareRequests.remove(ip))
            Q_EMIT requestShareConfirmation(ip, name);
        return;
    case LOGIN_FAILED:
        Q_EMIT loginFail(ip);
        break;
    case LOGIN_CODE_REQUIRED:
        // A code request returns here and keeps the share entries for the login that follows the
        // code. Results that break out of the switch fall through and drop them.
        Q_EMIT lackCode(ip, name, false);
        return;
    case LOGIN_ALPHANUMERIC_CODE_REQUIRED:
        Q_EMIT lackCode(ip, name, true);
        return;
    case LOGIN_CONNECT_FAILED:
        Q_EMIT notifyEvent(ClientInfo::CONNECTION_FAILED, QString());
        break;
    case LOGIN_RECEIVER_NOT_SUPPORTED:
        Q_EMIT notifyEvent(ClientInfo::AUTHENTICATION_FAILED, QString());
        break;
    case LOGIN_RECEIVER_NOT_TRUSTED:
        // The refusal reason is kept for the window to show, and the notice carries the address.
        m_refusal = pDevice->getRefusal();
        Q_EMIT notifyEvent(ClientInfo::RECEIVER_NOT_TRUSTED, ip);
        break;
    default:
        break;
    }
    m_shareRequests.remove(ip);
    m_confirmedShares.remove(ip);
}

void Controller::mapSdkResult(int result)
{
    // Other SDK results raise no notice here.
    if (result == kSdkCompositionFull)
        Q_EMIT notifyEvent(ClientInfo::COMPOSITION_FULL, QString());
    else if (result == kSdkConferenceControl)
        Q_EMIT notifyEvent(ClientInfo::CONFERENCE_CONTROL, QString());
}

void Controller::onMirrorResult(Device* pDevice, int result)
{
    APPLOG_DEBUG() << "[Controller::onMirrorResult] deviceName = " << (pDevice ? pDevice->getName() : QString())
                   << ", deviceIP = " << (pDevice ? pDevice->getIP() : QString()) << ", result = " << result;
    // Any answer to a start, success or error, ends its pending state.
    if (pDevice)
        m_startsPending.remove(pDevice->getIP());
    mapSdkResult(result);
}

void Controller::onSendImageResult(Device* pDevice, int result)
{
    // A quarter layout's start answers here.
    if (pDevice)
        m_startsPending.remove(pDevice->getIP());
    APPLOG_DEBUG() << "[Controller::onSendImageResult] result = " << result;
    mapSdkResult(result);
}

void Controller::onSoftwareUpdateResult(QString msg, int result)
{
    APPLOG_DEBUG() << "[Controller::onSoftwareUpdateResult] msg = " << msg << ", result = " << result;
    // The engine's result code is passed on as the notice code itself.
    Q_EMIT notifyEvent(result, msg);
}

void Controller::onDownloadFile(int type)
{
    APPLOG_DEBUG() << "[Controller::onDownloadFile] type = " << type;
    Q_EMIT notifyEvent(type, QString());
}

void Controller::onLoginByDefaultIP(QString IP, QString loginCode, bool mirroring, bool reveVoz)
{
    APPLOG_DEBUG() << "[Controller::onLoginByDefaultIP] IP = " << IP << ", code = " << SecretMask::mask(loginCode);
    // Only a valid address is used, and the code appears in the log only masked.
    if (IP.isEmpty() || !isValidIP(IP) || !m_engine)
        return;
    // The ordinary login, with its product check. Sharing waits for the
    // presenter: a companion's request was confirmed before it came here,
    // anything else is asked after the login.
    if (mirroring && reveVoz)
        m_confirmedShares.insert(IP);
    else if (mirroring)
        m_shareRequests.insert(IP);
    m_engine->loginByIP(IP, loginCode);
}

void Controller::onCompanionStartRequested(quint64 requestId, QString receiverAddress)
{
    APPLOG_INFO() << "[Controller::onCompanionStartRequested] deviceIP = " << receiverAddress;
    // The notice shows one question; the one it replaces gets a no.
    if (m_companionQuestionOpen)
        answerCompanionRequest(false);
    m_companionQuestionOpen = true;
    m_companionRequest = requestId;
    // Each question gets a new generation. The timer acts only if its question is still the open
    // one, so an older timer cannot close a newer question.
    const quint64 generation = ++m_companionGeneration;
    // Unanswered, the question closes with a no.
    QTimer::singleShot(m_confirmationTimeoutMs, this, [this, generation] {
        if (!m_companionQuestionOpen || generation != m_companionGeneration)
            return;
        APPLOG_INFO() << "[Controller] a companion's start request lapsed unanswered";
        answerCompanionRequest(false);
        Q_EMIT companionConfirmationClosed();
    });
    // The notice carries the receiver's address for the window to show.
    Q_EMIT notifyEvent(ClientInfo::COMPANION_START_CONFIRM, receiverAddress);
}

void Controller::answerCompanionRequest(bool accepted)
{
    APPLOG_DEBUG() << "[Controller::answerCompanionRequest] accepted = " << int(accepted);
    // A second answer, or one that comes after the time-out, is ignored.
    if (!m_companionQuestionOpen)
        return;
    m_companionQuestionOpen = false;
    if (m_engine)
        m_engine->answerCompanionStart(m_companionRequest, accepted);
}

void Controller::onDiskImageLoginSuggested(QString receiverAddress)
{
    // What a prepared volume holds stays out of the log.
    APPLOG_INFO() << "[Controller::onDiskImageLoginSuggested] a prepared volume suggests a receiver";
    m_receiverSuggestionOpen = true;
    // If the suggestion is still open when the time-out passes, it is declined and the window is
    // told to close it.
    QTimer::singleShot(m_confirmationTimeoutMs, this, [this] {
        if (!m_receiverSuggestionOpen)
            return;
        answerReceiverSuggestion(false);
        Q_EMIT receiverSuggestionClosed();
    });
    Q_EMIT notifyEvent(ClientInfo::RECEIVER_LOGIN_SUGGESTION, receiverAddress);
}

void Controller::answerReceiverSuggestion(bool accepted)
{
    APPLOG_DEBUG() << "[Controller::answerReceiverSuggestion] accepted = " << int(accepted);
    if (!m_receiverSuggestionOpen)
        return;
    m_receiverSuggestionOpen = false;
    if (m_engine)
        m_engine->answerDiskImageLogin(accepted);
}

void Controller::onNearcueResult(Device* pDevice)
{
    if (!pDevice)
        return;
    APPLOG_DEBUG() << "[Controller::onNearcueResult] device = " << pDevice->getName();
    Q_EMIT nearcueDevice(pDevice->getName(), pDevice->getIP());
    // The search stops after the first receiver it finds.
    if (m_engine)
        m_engine->stopNearcue();
}

void Controller::onConnectClose(QString deviceIP)
{
    APPLOG_DEBUG() << "[Controller::onConnectClose] deviceIP = " << deviceIP;
    const int row = m_currentReceivers->getDeviceIndexByIP(deviceIP);
    if (row < 0) {
        // Not connected (or already gone): no second notice for one loss.
        m_disconnectAudioDeviceName.clear();
        return;
    }
    const QString name = m_currentReceivers->getDevice(row)->getName();
    // The name is kept only when the lost receiver was first in the list.
    m_disconnectAudioDeviceName = row == 0 ? name : QString();
    // The presenter hears of the loss first; ending the client's objects takes a while.
    Q_EMIT notifyEvent(ClientInfo::RECEIVER_DISCONNECT, name);
    logout(deviceIP);
}

void Controller::onKeyDown(HardwareKeyCode keyCode)
{
    APPLOG_DEBUG() << "[Controller::onKeyDown] keyCode = " << int(keyCode);
    // Other hardware keys are ignored.
    if (keyCode == HARDWARE_KEY_VOLUME_UP)
        Q_EMIT volumeUp();
    else if (keyCode == HARDWARE_KEY_VOLUME_DOWN)
        Q_EMIT volumeDown();
}

void Controller::onSenderStartPlay()
{
    APPLOG_DEBUG() << "[Controller::onSenderStartPlay] ";
    Q_EMIT requestSenderStartSend();
}

void Controller::onSenderStopPlay()
{
    APPLOG_DEBUG() << "[Controller::onSenderStopPlay] ";
    Q_EMIT requestSenderStopSend();
}

void Controller::onRecvResolutionChanged(QRect rect)
{
    APPLOG_DEBUG() << "[Controller::onRecvResolutionChanged]";
    Q_EMIT recvResolutionChanged(rect);
}

void Controller::onSaveTestingResult()
{
    Q_EMIT requestSaveTestingResult();
}

void Controller::onChangeTestingResult()
{
    Q_EMIT requestChangeTestingResult();
}

// ---- capability queries and DLNA playback ----

#define CONTROLLER_ASK(query)                                                                                          \
    bool Controller::query(QString strIP)                                                                              \
    {                                                                                                                  \
        if (!m_engine)                                                                                                 \
            return false;                                                                                              \
        Device temporary(QString(), strIP);                                                                            \
        return m_engine->query(&temporary);                                                                            \
    }
// Each generated query builds a temporary Device from the address and asks the engine; without an
// engine it returns false.
CONTROLLER_ASK(isConnectWithRFXv1)
CONTROLLER_ASK(isConnectWithRFXv2)
CONTROLLER_ASK(isReveVoz)
CONTROLLER_ASK(isDlnaSupported)
CONTROLLER_ASK(is4to1SplitSupported)
CONTROLLER_ASK(isModerationSupported)
#undef CONTROLLER_ASK

bool Controller::isOneToManySupported(QString strInput)
{
    const QString address = getIPbyName(strInput);
    if (!m_engine || address.isEmpty())
        return false;
    // The receiver is asked on its queue; until it answers the last answer stands.
    Device temporary(QString(), address);
    if (m_engine->isOneToManySupported(&temporary))
        m_oneToMany.insert(address, true);
    // Example: with no earlier answer and a false query result, the address reads false; after
    // onOneToManySupported(address, true), later calls read true.
    return m_oneToMany.value(address, false);
}

void Controller::onOneToManySupported(QString deviceIP, bool supported)
{
    m_oneToMany.insert(deviceIP, supported);
    Q_EMIT oneToManySupportChanged(deviceIP, supported);
}

void Controller::checkDLNAActionResult(int result)
{
    // Every matching entry raises a notice. The codes in the table are distinct, so at most one
    // does.
    for (const auto& entry : kDlnaNotices)
        if (entry.first == result)
            Q_EMIT notifyEvent(entry.second, QString());
}

int Controller::setDlnaVideo(QString deviceIp, QString file)
{
    if (!m_engine)
        return -1;
    const int result = m_engine->setDlnaVideo(deviceIp, file);
    // A negative result is an error and raises its notice; zero or more is passed through
    // unchanged.
    if (result < 0)
        checkDLNAActionResult(result);
    return result;
}

void Controller::onDlnaVideoResult(QString deviceIp, int result)
{
    if (result < 0)
        checkDLNAActionResult(result);
    // The window gets the result even when it is an error.
    Q_EMIT dlnaVideoReady(deviceIp, result);
}

void Controller::setVideoPlayingState(int state)
{
    APPLOG_DEBUG() << "[Controller::setVideoPlayingState] state = " << state;
    if (!m_engine)
        return;
    // The int from QML is cast straight to the engine's stream-state enum.
    const int result = m_engine->setDlnaPlayingState(ClientInfo::StreamState(state));
    if (result < 0)
        checkDLNAActionResult(result);
}

void Controller::seekDlnaVideo(int position)
{
    if (!m_engine)
        return;
    const int result = m_engine->seekDlnaVideo(position);
    if (result < 0)
        checkDLNAActionResult(result);
}

int Controller::getDlnaVolume()
{
    if (!m_engine)
        return -1;
    const int result = m_engine->getDlnaVolume();
    if (result < 0)
        checkDLNAActionResult(result);
    // Returns the last volume known, not this call's result; a new value arrives through
    // onDlnaVolumeResult.
    return m_dlnaVolume;
}

void Controller::onDlnaVolumeResult(int result)
{
    if (result < 0) {
        checkDLNAActionResult(result);
        return;
    }
    // Only a non-negative result is stored as the volume and announced.
    m_dlnaVolume = result;
    Q_EMIT dlnaVolumeChanged(result);
}

void Controller::setDlnaVolume(int volume)
{
    APPLOG_DEBUG() << "[Controller::setDlnaVolume] volume = " << volume;
    if (!m_engine)
        return;
    const int result = m_engine->setDlnaVolume(volume);
    // The value is taken as current only when the engine accepted the request.
    if (result < 0)
        checkDLNAActionResult(result);
    else
        m_dlnaVolume = volume;
}

// ---- command lines ----

void Controller::onRecvDataFromIPC(QByteArray data)
{
    APPLOG_DEBUG() << "void Controller::onRecvDataFromIPC(QByteArray)";
    CommandLineRecord record;
    // A message that does not parse as a record is dropped, and only its size is logged, never its
    // content.
    if (!CommandLineRecord::fromBytes(data, record)) {
        APPLOG_WARN() << "[Controller::onRecvDataFromIPC] dropped a message of" << data.size() << "bytes";
        return;
    }
    // Under automatic testing, commands from other instances are ignored.
    if (m_autoTesting)
        return;
    onRecvCommandLine(record);
}

void Controller::onRecvCommandLine(const CommandLineRecord& record)
{
    APPLOG_DEBUG() << "void Controller::onRecvCommandLine(CCommandLineParser::SParserData)"
                   << " commandType:" << record.commandType << " IP:" << text(record.ip)
                   << " Username:" << text(record.userName) << " LoginCode:" << SecretMask::mask(text(record.loginCode))
                   << " Filepath:" << text(record.filePath) << " FunctionOption:" << record.functionOptions;
    // The current address and client info are read once, before any branch acts.
    const QString currentIP = m_pDevice ? m_pDevice->getIP() : QString();
    const ClientInfo* info = m_engine ? m_engine->getClientInfo() : nullptr;
    switch (record.commandType) {
    case CommandLineRecord::LOGIN:
        if (m_engine)
            m_engine->loginByIP(text(record.ip), text(record.loginCode));
        break;
    case CommandLineRecord::FULL_SCREEN:
    case CommandLineRecord::QUARTER_TOP_LEFT:
    case CommandLineRecord::QUARTER_TOP_RIGHT:
    case CommandLineRecord::QUARTER_BOTTOM_LEFT:
    case CommandLineRecord::QUARTER_BOTTOM_RIGHT: {
        // Full screen maps to the engine's own value; a quarter command maps to its offset after
        // FULL_SCREEN in the command enum.
        const int layout = record.commandType == CommandLineRecord::FULL_SCREEN
            ? int(ClientInfo::FULL_SCREEN)
            : record.commandType - CommandLineRecord::FULL_SCREEN;
        // An empty address means the current receiver.
        QString address = QString::fromLatin1(record.ip);
        if (address.isEmpty())
            address = currentIP;
        if (address.isEmpty() || !m_engine)
            break;
        // When there is no current receiver, or it has a different address, a login is asked for
        // first and the start follows it.
        if (!m_pDevice || address.compare(currentIP, Qt::CaseInsensitive) != 0)
            m_engine->loginByIP(address, QString::fromLatin1(record.loginCode));
        // info is not null here, because the engine exists on this path.
        if (info->sharingType() != ClientInfo::SCREEN_MIRROR && info->streamState() != ClientInfo::STREAM_START) {
            setLayoutType(layout);
            startMirroring(address);
        }
        break;
    }
    case CommandLineRecord::PAUSE_RESUME:
        if (!m_pDevice || !info)
            break;
        // Toggles only a screen mirror: a playing one pauses and a paused one resumes.
        if (info->sharingType() == ClientInfo::SCREEN_MIRROR && info->streamState() == ClientInfo::STREAM_START)
            pauseMirroring(currentIP);
        else if (info->sharingType() == ClientInfo::SCREEN_MIRROR && info->streamState() == ClientInfo::STREAM_PAUSE)
            resumeMirroring(currentIP);
        break;
    case CommandLineRecord::STOP:
        if (m_pDevice && info && info->sharingType() == ClientInfo::SCREEN_MIRROR &&
            info->streamState() != ClientInfo::STREAM_STOP)
            stopMirroring(currentIP);
        break;
    case CommandLineRecord::DISCONNECT_ALL:
        // The window gets quitting before the receivers are logged out and the event loop is asked
        // to quit.
        Q_EMIT quitting();
        logoutAll();
        QCoreApplication::quit();
        break;
    case CommandLineRecord::DISCONNECT:
        // DISCONNECT logs out only the current receiver.
        if (m_pDevice)
            logout(currentIP);
        break;
    default:
        break;
    }
}

void Controller::onRecvAutoTestingCommandLine(const CommandLineRecord&)
{
}

// ---- log report and workspace ----

bool Controller::sendLogByEmail()
{
    // The reader serves every key from the settings, except the password, which it takes from its
    // own store.
    const MailSettings settings = MailSettings::read([this](const QString& key) {
        return key == MailSettings::kPasswordKey ? QVariant(m_mailPassword.password()) : m_settings->value(key);
    });
    // The log file at getLogPath() is what gets mailed; the result is whether sending worked.
    return LogReportMail(settings, getLogPath()).send();
}

QVariant Controller::getWorkSpaceJSONString()
{
    return m_workspace->getWorkSpaceJSONString();
}

bool Controller::saveWorkSpaceJSONString(QString jsonString)
{
    return m_workspace->saveWorkSpaceJSONString(jsonString);
}

QString Controller::getWorkSpaceCacheFileUrl(QUrl oriUrl)
{
    return m_workspace->getWorkSpaceCacheFileUrl(oriUrl);
}

void Controller::checkFolderExist(QString folder, bool isCreate)
{
    m_workspace->checkFolderExist(folder, isCreate);
}

void Controller::syncFromCloud()
{
    m_workspace->syncFromCloud();
}

void Controller::syncToCloud()
{
    m_workspace->syncToCloud();
}

QString Controller::getCurrentTimeStamp()
{
    return m_workspace->getCurrentTimeStamp();
}

QUrl Controller::getWorkSpaceFileUrl()
{
    return m_workspace->getWorkSpaceFileUrl();
}

QDateTime Controller::getWorkSpaceTimeStamp(QString path)
{
    return m_workspace->getWorkSpaceTimeStamp(path);
}

QJsonArray Controller::getWorkSpaceContentList(QString path)
{
    return m_workspace->getWorkSpaceContentList(path);
}

// ---- moderation ----

ThumbnailImageProvider* Controller::createThumbnailImageProvider() const
{
    // The caller takes ownership of the provider; the constructor hands it to the QML engine.
    auto* provider = new ThumbnailImageProvider;
    provider->setModel(m_moderationStreams);
    return provider;
}

void Controller::startModeration(QString deviceIP, QString password)
{
    if (!m_engine)
        return;
    Device temporary(QString(), deviceIP);
    m_engine->startModeration(&temporary, password);
}

void Controller::stopModeration(QString deviceIP)
{
    if (m_engine) {
        Device temporary(QString(), deviceIP);
        m_engine->stopModeration(&temporary);
    }
    // The local lists are cleared whether or not an engine exists.
    m_moderationStreams->clear();
    qDeleteAll(mModerationClients);
    mModerationClients.clear();
}

void Controller::startStream(QString deviceIP, int streamID, int mode)
{
    if (!m_engine)
        return;
    Device temporary(QString(), deviceIP);
    m_engine->startStream(&temporary, streamID, mode);
}

void Controller::stopStream(QString deviceIP, int streamID)
{
    if (!m_engine)
        return;
    Device temporary(QString(), deviceIP);
    m_engine->stopStream(&temporary, streamID);
}

void Controller::closeStream(QString deviceIP, int streamID)
{
    if (!m_engine)
        return;
    Device temporary(QString(), deviceIP);
    m_engine->closeStream(&temporary, streamID);
}

int Controller::getOSTypeByClientID(int clientID)
{
    // Searches the clients in order and returns 0 for an unknown client.
    for (const ModerationClient* client : qAsConst(mModerationClients))
        if (client->clientID == clientID)
            return client->osType;
    return 0;
}

int Controller::getProtocolTypeByClientID(int clientID)
{
    for (const ModerationClient* client : qAsConst(mModerationClients))
        if (client->clientID == clientID)
            return client->protocolType;
    return 0;
}

void Controller::onModerationClientLoggedIn(int clientID, int osType, int protocolType)
{
    APPLOG_DEBUG() << "[Controller::onModerationClientLoggedIn] clientID = " << clientID << ", osType = " << osType;
    // This object owns each client until logout, stopModeration or the destructor deletes it.
    mModerationClients.append(new ModerationClient{clientID, osType, protocolType});
}

void Controller::onModerationClientLoggedOut(int clientID)
{
    for (int i = 0; i < mModerationClients.size(); ++i) {
        if (mModerationClients.at(i)->clientID == clientID) {
            // Only the first client with that id is removed.
            delete mModerationClients.takeAt(i);
            return;
        }
    }
}

void Controller::onModerationStateChanged(bool isEnabled, QString type, QString name)
{
    mIsModeratingByOthers = isEnabled;
    mModeratorType = type;
    mModeratorName = name;
}

void Controller::onModerationStartResult(int errorCode, int clientID)
{
    APPLOG_DEBUG() << "[Controller::onModerationStartResult] errorCode = " << errorCode << ", clientID = " << clientID;
    // Any nonzero error code counts as failure.
    if (errorCode != 0)
        Q_EMIT moderationStartFail(errorCode);
    else
        Q_EMIT moderationStartSuccess(clientID);
}

void Controller::onModerationStreamAdded(int clientID, int streamID, QString name, int status, int layout)
{
    // The status and layout ints are converted to the stream's own types here, and the list model
    // gets the object through moderationStreamAdded.
    auto* stream = new ModerationStream(clientID, streamID, name, static_cast<ModerationStream::StreamStatus>(status),
                                        ModerationStream::displayModeOfLayout(layout));
    Q_EMIT moderationStreamAdded(stream);
}

void Controller::onModerationStreamStatusChanged(int streamID, int status, int layout)
{
    Q_EMIT moderationStreamStatusChanged(streamID, status, ModerationStream::displayModeOfLayout(layout));
}

// ---- pictures, receive view, media libraries and documents ----

bool Controller::needsDevice(const char* operation) const
{
    // Returns true only when there is both a current receiver and an engine. Only a missing
    // receiver is logged, not a missing engine.
    if (m_pDevice && m_engine)
        return true;
    if (!m_pDevice)
        APPLOG_CRITICAL() << QStringLiteral("[Controller::%1] ERROR: m_pDevice is NULL").arg(QLatin1String(operation));
    return false;
}

void Controller::shareImage(QUrl imageUrl, QString)
{
    if (imageUrl.isEmpty())
        return;
    APPLOG_DEBUG() << "[Controller::shareImage] imageUrl = " << imageUrl.toString();
    if (!needsDevice("shareImage"))
        return;
    const QString text = imageUrl.toString();
    ClientEngine* engine = m_engine.get();
    Device* device = m_pDevice;
    if (text.startsWith(QLatin1String("file"))) {
        // Each distinct file URL keeps a fixed number, starting at 1, in the order it was first
        // shared. Example: sharing a, b, then a again sends numbers 1, 2 and 1.
        int index = m_sharedImages.indexOf(imageUrl);
        if (index < 0) {
            m_sharedImages.append(imageUrl);
            index = m_sharedImages.size() - 1;
        }
        const QString path = imageUrl.toLocalFile();
        const int number = index + 1;
        engine->sendImage(device, path, QRect(), number);
    } else if (text.startsWith(QLatin1String("image"))) {
        const QString id = text.mid(int(std::strlen("image://photo/")));
        engine->sendImageById(device, id, QRect());
    }
}

void Controller::shareImage(QUrl imageUrl, QRect visualArea, QString)
{
    // A null area means none was chosen, so nothing is sent.
    if (imageUrl.isEmpty() || visualArea.isNull())
        return;
    APPLOG_DEBUG() << "[Controller::shareImage] imageUrl = " << imageUrl.toString() << ", visualArea = " << visualArea;
    if (!needsDevice("shareImage"))
        return;
    const QString text = imageUrl.toString();
    ClientEngine* engine = m_engine.get();
    Device* device = m_pDevice;
    if (text.startsWith(QLatin1String("file"))) {
        const QString path = imageUrl.toLocalFile();
        // A file shared with an area is sent without a number.
        engine->sendImage(device, path, visualArea);
    } else if (text.startsWith(QLatin1String("image"))) {
        const QString id = text.mid(int(std::strlen("image://photo/")));
        APPLOG_DEBUG() << "id = " << id;
        engine->sendImageById(device, id, visualArea);
    }
}

void Controller::stopShareImage(QString deviceIP)
{
    if (deviceIP.isEmpty())
        return;
    APPLOG_DEBUG() << "[Controller::stopShareImage] deviceIP = " << deviceIP;
    if (!needsDevice("stopShareImage"))
        return;
    // The current receiver is stopped, whatever address was given.
    m_engine->stopSendImage(m_pDevice);
}

void Controller::startReceive(QString deviceIP)
{
    if (deviceIP.isEmpty())
        return;
    APPLOG_DEBUG() << "[Controller::startReceive] deviceIP = " << deviceIP;
    if (needsDevice("startReceive"))
        m_engine->startReceive(m_pDevice);
}

void Controller::stopReceive(QString deviceIP)
{
    if (deviceIP.isEmpty())
        return;
    APPLOG_DEBUG() << "[Controller::stopReceive] deviceIP = " << deviceIP;
    if (needsDevice("stopReceive"))
        m_engine->stopReceive(m_pDevice);
}

void Controller::sendPoint(QString deviceIP, QPoint point)
{
    // isNull() holds for (0,0), so a point at the origin is never sent.
    if (deviceIP.isEmpty() || point.isNull())
        return;
    APPLOG_DEBUG() << "[Controller::sendPoint] deviceIP = " << deviceIP << ", point[x, y] = [" << point.x() << ","
                   << point.y() << "]";
    if (needsDevice("sendPoint"))
        m_engine->sendPoint(m_pDevice, point.x(), point.y());
}

QString Controller::screenShotPath(const QDateTime& at)
{
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    if (desktops.isEmpty())
        return QString();
    // The name is the time to the second, so two shots taken within one second get the same path.
    return desktops.first() + QStringLiteral("/") + at.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) +
        QStringLiteral(".jpg");
}

void Controller::screenShot(QString)
{
    const QString path = screenShotPath(QDateTime::currentDateTime());
    APPLOG_DEBUG() << "[Controller::screenShot] path = " << path;
    // The path is worked out even without a receiver, and is then only logged.
    if (needsDevice("screenShot"))
        m_engine->screenShot(m_pDevice, path);
}

void Controller::onImageReceived(Device* pDevice, QImage* pImage)
{
    APPLOG_DEBUG() << "[Controller::onImageReceived] deviceName = " << (pDevice ? pDevice->getName() : QString())
                   << ", deviceIP = " << (pDevice ? pDevice->getIP() : QString());
    // The image pointer is passed on as it came from the engine.
    Q_EMIT receiverImageRefresh(pImage);
}

QList<QString> Controller::getVideoFolderList()
{
    APPLOG_DEBUG() << "[Controller::getVideoFolderList]";
    return m_engine ? m_engine->getVideoFolderList() : QList<QString>();
}

int Controller::getVideoAmount(QString folderName)
{
    return m_engine ? m_engine->getVideoAmount(folderName) : 0;
}

QList<QString> Controller::getVideoIds(QString folderName)
{
    return m_engine ? m_engine->getVideos(folderName) : QList<QString>();
}

QString Controller::getVideoPathByIds(QString id)
{
    return m_engine ? m_engine->getVideoFileByIdentifier(id, QString()) : QString();
}

QList<QString> Controller::getAlbumFolderList()
{
    APPLOG_DEBUG() << "[Controller::getAlbumFolderList]";
    return m_engine ? m_engine->getAlbumList() : QList<QString>();
}

int Controller::getAlbumPhotoAmount(QString albumName)
{
    return m_engine ? m_engine->getPhotoAmount(albumName) : 0;
}

QList<QString> Controller::getAlbumPhotoIds(QString albumName)
{
    return m_engine ? m_engine->getAlbumPhotos(albumName) : QList<QString>();
}

QImage Controller::getAlbumPhotoImage(QString id)
{
    APPLOG_DEBUG() << "[Controller::getAlbumPhotoImage] provideId = " << id;
    return m_engine ? m_engine->getPhotoByIdentifier(id) : QImage();
}

QList<QUrl> Controller::getDocFolderList()
{
    APPLOG_DEBUG() << "[Controller::getDocFolderList]";
    const QStringList downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    APPLOG_DEBUG() << "[Controller::getDocFolderList] downloadLocations = " << downloads;
    APPLOG_DEBUG() << "[Controller::getDocFolderList] documentLocations = " << documents;
    // A folder the system does not name is left out rather than given as an empty URL.
    QList<QUrl> folders;
    // Only the first download and the first documents folder are listed.
    if (!downloads.isEmpty())
        folders.append(QUrl::fromLocalFile(downloads.first()));
    if (!documents.isEmpty())
        folders.append(QUrl::fromLocalFile(documents.first()));
    return folders;
}

QStringList Controller::getDocPagesAndThumbnail(QUrl fileUrl)
{
    APPLOG_DEBUG() << "[Controller::getDocPagesAndThumbnail] fileUrl = " << fileUrl.toString();
    // Returns a page count of "0" and an empty thumbnail for any file.
    return {QStringLiteral("0"), QString()};
}

QString Controller::getDocImageByPage(QUrl fileUrl, int page)
{
    APPLOG_DEBUG() << "[Controller::getDocImageByPage] fileUrl = " << fileUrl.toString() << ", page = " << page;
    const QString thumbnail;
    APPLOG_DEBUG() << "[Controller::getDocImageByPage] thumbnail = " << thumbnail;
    return thumbnail;
}

QString Controller::getAppDocFileUrl(QUrl oriUrl)
{
    APPLOG_DEBUG() << "[Controller::getAppDocFileUrl] oriUrl = " << oriUrl.toString();
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    const QString name = oriUrl.fileName(QUrl::FullyDecoded);
    // A decoded name may hold separators ("%2F"): it must stay a name inside the folder.
    if (documents.isEmpty() || name.isEmpty() || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return QString();
    // Only the given URL's file name is kept, and the result is a file URL for that name in the
    // first documents folder.
    const QString docFile = QUrl::fromLocalFile(QStringLiteral("%1/%2").arg(documents.first(), name)).toString();
    APPLOG_DEBUG() << "[Controller::getAppDocFileUrl] docFile = " << docFile;
    return docFile;
}

void Controller::showiCloudView(bool)
{
    APPLOG_DEBUG() << "["
                   << "void Controller::showiCloudView(bool)"
                   << "]";
}

// ---- live camera ----

void Controller::setCameraObject(QObject* cameraObject)
{
    APPLOG_DEBUG() << "[Controller::setCameraObject]";
    // An object without mediaObject leaves the earlier camera in place; one whose mediaObject is
    // not a QCamera clears it.
    const QVariant mediaObject = cameraObject ? cameraObject->property("mediaObject") : QVariant();
    if (!mediaObject.isValid())
        return;
    m_camera = qobject_cast<QCamera*>(mediaObject.value<QObject*>());
    if (!m_camera || m_camera->availability() != QMultimedia::Available)
        return;
    APPLOG_DEBUG() << "[Controller::setCameraObject], cameraStatus = " << cameraEnumName("Status", m_camera->status());
    APPLOG_DEBUG() << "[Controller::setCameraObject], cameraState = " << cameraEnumName("State", m_camera->state());

    QCameraViewfinderSettings settings;
    // 1280 by 720 at 20 to 25 frames a second; startLiveCamera sends this resolution to the
    // engine.
    settings.setResolution(1280, 720);
    settings.setMinimumFrameRate(20.0);
    settings.setMaximumFrameRate(25.0);
    m_camera->setViewfinderSettings(settings);

    if (m_camera->status() == QCamera::ActiveStatus && m_camera->state() == QCamera::ActiveState && !m_pDevice)
        APPLOG_CRITICAL() << "[Controller::setCameraObject] ERROR: m_pDevice is NULL";

    // UniqueConnection stops a repeated call from connecting twice.
    connect(m_camera, &QCamera::statusChanged, this, &Controller::onCameraStatusChanged, Qt::UniqueConnection);
    connect(m_camera, &QCamera::stateChanged, this, &Controller::onCameraStateChanged, Qt::UniqueConnection);
}

void Controller::startLiveCamera(QString deviceIP)
{
    if (deviceIP.isEmpty())
        return;
    APPLOG_DEBUG() << "[Controller::startLiveCamera] deviceIP = " << deviceIP;
    if (!needsDevice("startLiveCamera"))
        return;
    // Without a camera there is no picture size and no frame to send.
    if (!m_camera) {
        APPLOG_CRITICAL() << "[Controller::startLiveCamera] ERROR: no camera";
        return;
    }
    // One probe is made and reused. Frames are forwarded only when setSource accepts the camera.
    if (!m_videoProbe)
        m_videoProbe = new QVideoProbe(this);
    if (m_videoProbe->setSource(m_camera.data()))
        connect(m_videoProbe, &QVideoProbe::videoFrameProbed, this, &Controller::onVideoFrameProbed,
                Qt::UniqueConnection);
    // The resolution comes from the camera's viewfinder settings, as setCameraObject set them.
    m_engine->startCameraSharing(m_pDevice, m_camera->viewfinderSettings().resolution());
}

void Controller::stopLiveCamera(QString deviceIP)
{
    if (deviceIP.isEmpty())
        return;
    APPLOG_DEBUG() << "[Controller::stopLiveCamera] deviceIP = " << deviceIP;
    if (!needsDevice("stopLiveCamera"))
        return;
    m_engine->stopCameraSharing(m_pDevice);
    // The probe stays attached to the camera; only its frame signal is cut.
    if (m_videoProbe)
        disconnect(m_videoProbe, &QVideoProbe::videoFrameProbed, this, &Controller::onVideoFrameProbed);
}

void Controller::onStopLiveCamera(Device* pDevice)
{
    APPLOG_DEBUG() << "[Controller::onStopLiveCamera]";
    // An engine request to stop goes through the same path as the window's stop.
    if (pDevice)
        stopLiveCamera(pDevice->getIP());
}

void Controller::onVideoFrameProbed(QVideoFrame videoFrame)
{
    // Frames go to the current receiver only, and none are sent when there is none.
    if (m_pDevice && m_engine)
        m_engine->sendCameraFrame(m_pDevice, QVideoFrame(videoFrame));
}

void Controller::onCameraStatusChanged(QCamera::Status cameraStatus)
{
    APPLOG_DEBUG() << "[Controller::onCameraStatusChanged], cameraStatus = " << cameraEnumName("Status", cameraStatus);
    if (needsDevice("onCameraStatusChanged"))
        checkCameraStatueAndStatus();
}

void Controller::onCameraStateChanged(QCamera::State cameraState)
{
    APPLOG_DEBUG() << "[Controller::onCameraStateChanged], cameraState = " << cameraEnumName("State", cameraState);
    if (needsDevice("onCameraStateChanged"))
        checkCameraStatueAndStatus();
}

void Controller::checkCameraStatueAndStatus()
{
    if (!m_camera || !m_pDevice || !m_engine)
        return;
    // A camera that has dropped back to loaded while sharing live ends the sharing.
    if (m_camera->status() == QCamera::LoadedStatus && m_camera->state() == QCamera::LoadedState &&
        m_engine->getClientInfo()->sharingType() == ClientInfo::LIVE_CAMERA)
        stopLiveCamera(m_pDevice->getIP());
}
