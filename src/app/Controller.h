#pragma once

#include "app/CommandLineRecord.h"
#include "app/DataFiles.h"
#include "app/HotkeyConfig.h"
#include "app/SettingsStore.h"
#include "app/mail/MailPasswordStore.h"

#include "engine/ClientEngine.h"
#include "engine/EngineTypes.h"

#include <QCamera>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

class Device;
class DeviceListModel;
class ModerationStream;
class ModerationStreamListModel;
class ThumbnailImageProvider;
class DropboxService;
class Workspace;
class QImage;
class QQmlContext;
class QVideoProbe;

// The one object through which the window reaches the engine, the settings,
// the hot keys and the data files. Engine outcomes come back as its signals.
class Controller : public QObject
{
    Q_OBJECT
public:
    // Where the controller keeps its files; empty entries mean the platform's
    // per-user locations.
    struct Paths
    {
        QString settingsFile;
        QString companionCodeFile;
        QString dataFolder;
        QString configFolder;
        QString genericDataFolder;
    };

    // Takes the engine over. Without one, every engine operation is skipped.
    Controller(QQmlContext* context, bool autoTesting, std::unique_ptr<ClientEngine> engine,
               const Paths& paths = Paths());
    Controller(QQmlContext* context, bool autoTesting, const Paths& paths)
        : Controller(context, autoTesting, nullptr, paths)
    {
    }
    ~Controller() override;

    static bool isValidIP(const QString& text);

    bool isAutoTesting() const { return m_autoTesting; }
    QString uuid() const { return m_uuid; }
    ClientEngine* engine() const { return m_engine.get(); }
    DeviceListModel* deviceListModel() const { return m_deviceListModel; }
    DeviceListModel* currentReceivers() const { return m_currentReceivers; }
    ModerationStreamListModel* moderationStreamListModel() const { return m_moderationStreams; }
    // The "thumbnails" provider over the stream model; the QML engine owns it once added.
    ThumbnailImageProvider* createThumbnailImageProvider() const;
    Device* currentDevice() const { return m_pDevice; }

    // After the window is loaded: hot keys, discovery, stored settings.
    void initialize();
    void loadDefaultSetting();

    // Settings and switches.
    Q_INVOKABLE QVariant getSettingsValue(QString key);
    Q_INVOKABLE void setSettingsValue(QString key, QVariant value);
    // Whether a file can serve as the receivers' CA file (a PEM certificate).
    Q_INVOKABLE bool isCertificateFile(QString path);
    Q_INVOKABLE QString getUserName();
    Q_INVOKABLE void setUsername(QString userName);
    Q_INVOKABLE void setAudioProjecton(bool isEnable);
    Q_INVOKABLE void setRemoteControl(bool enable);
    Q_INVOKABLE void setRevevoz(bool enable, QString code);
    Q_INVOKABLE void setWebSlide(bool isEnable);
    Q_INVOKABLE void mutePC(bool isEnable);
    Q_INVOKABLE bool isRemoteControl();
    Q_INVOKABLE bool isMutePC();
    Q_INVOKABLE bool isSwitchAudioDevice();
    Q_INVOKABLE void switchAudioProjection();
    Q_INVOKABLE bool isAZERTYKeyboard();
    Q_INVOKABLE bool isToken();
    Q_INVOKABLE QString getAppVersion();
    Q_INVOKABLE void checkForUpdate();
    Q_INVOKABLE void updateApp();
    Q_INVOKABLE void stopDownloadApp();
    Q_INVOKABLE void setKeepAspectRatio(bool keepAspectRatio);
    Q_INVOKABLE bool setExtendDisplay(bool isEnable);
    Q_INVOKABLE bool supportExtendDisplay();
    Q_INVOKABLE bool setUoIP(bool isEnable, QString ip);
    Q_INVOKABLE bool haveUoIPDriver() { return false; }
    Q_INVOKABLE void setLog();
    Q_INVOKABLE QString getFirstDeviceName();
    Q_INVOKABLE QString getDisconnectAudioDeviceName() { return m_disconnectAudioDeviceName; }
    Q_INVOKABLE void setDisconnectAudioDeviceName(QString name) { m_disconnectAudioDeviceName = name; }
    Q_INVOKABLE int caculateCharArraySize(QString srcString);
    Q_INVOKABLE QString readEULA();
    Q_INVOKABLE QString getTestingResult();
    Q_INVOKABLE QString getTestingAppLog();
    Q_INVOKABLE void shareIntent();
    Q_INVOKABLE void showProgressDialog();
    Q_INVOKABLE void hideProgressDialog();
    Q_INVOKABLE void downloadDriver(int type);
    Q_INVOKABLE QString getLogPath();
    // Where the pointer is on the desktop. The idle fold asks it: the window's
    // hover is not told of a pointer that came in over one of its controls.
    Q_INVOKABLE QPoint pointerPosition();

    // Hot keys.
    Q_INVOKABLE QString getHotkeyValue(QString name);
    Q_INVOKABLE QString transformHotkeyValue(QString name);
    Q_INVOKABLE void setHotkey(int index, QString hotkeyValue, bool regsiter);
    Q_INVOKABLE void setHotkey(int index, QString hotkeyValue);
    Q_INVOKABLE void updateHotkey(int indexNew, int indexOld, QString hotkeyValue);
    Q_INVOKABLE void confirmHotkey();
    Q_INVOKABLE void resetHotkey();
    Q_INVOKABLE void refreshHotkeyItems();
    Q_INVOKABLE void registerHotkey();
    Q_INVOKABLE void unregisterHotkey();
    Q_INVOKABLE QString getCurrentKeyFromCode(uint code);

    // Favourites and history.
    Q_INVOKABLE QUrl getFavoritesFileUrl();
    Q_INVOKABLE void addFavoriteDevice(QString name, QString IP);
    Q_INVOKABLE void removeFavoriteDevice(QString name, QString IP);
    Q_INVOKABLE void transferFavoriteFormat();
    Q_INVOKABLE QUrl getAutoCompletionHistoryUrl();
    Q_INVOKABLE void updateAutoCompletionHistory(QString keyword);
    void migrateAllConfiguration();

    // Login, connection and sharing.
    Q_INVOKABLE bool login(QString strInput);
    // The code goes to the receiver at that address that asked for one.
    Q_INVOKABLE bool loginWithCode(QString deviceIP, QString loginCode);
    Q_INVOKABLE bool disconnectByIP(QString deviceIP);
    Q_INVOKABLE bool logout(QString deviceIP);
    Q_INVOKABLE bool logoutAll();
    Q_INVOKABLE bool showDeviceInfo(QString deviceIP);
    Q_INVOKABLE QString getIPbyName(QString deviceName);
    Q_INVOKABLE bool startMirroring(QString deviceIP);
    Q_INVOKABLE bool pauseMirroring(QString deviceIP);
    Q_INVOKABLE bool resumeMirroring(QString deviceIP);
    Q_INVOKABLE bool stopMirroring(QString deviceIP);
    Q_INVOKABLE bool startMirroring_VALDOR(QString deviceIP);
    Q_INVOKABLE void setLayoutType(int layoutType);
    Q_INVOKABLE void refreshDeviceList();
    Q_INVOKABLE void enableNearcue(bool isEnable);
    Q_INVOKABLE void setLoginStatus(bool isOCC) { m_occLogin = isOCC; }
    Q_INVOKABLE void setHostNameinOCC(QString hostName) { m_occHostName = hostName; }
    // The presenter's answers to the notices COMPANION_START_CONFIRM and
    // RECEIVER_LOGIN_SUGGESTION. A question already closed is not answered again.
    Q_INVOKABLE void answerCompanionRequest(bool accepted);
    Q_INVOKABLE void answerReceiverSuggestion(bool accepted);
    // A question to the presenter that stays unanswered this long is answered no.
    static constexpr int kConfirmationTimeoutMs = 60000;
    void setConfirmationTimeoutMs(int ms) { m_confirmationTimeoutMs = ms; }

    // Capability queries and DLNA playback.
    Q_INVOKABLE bool isConnectWithRFXv1(QString strIP);
    Q_INVOKABLE bool isConnectWithRFXv2(QString strIP);
    Q_INVOKABLE bool isReveVoz(QString strIP);
    Q_INVOKABLE bool isDlnaSupported(QString strIP);
    Q_INVOKABLE bool is4to1SplitSupported(QString strIP);
    Q_INVOKABLE bool isModerationSupported(QString strIP);
    // The last answer the receiver gave (false before its first); a new
    // answer comes as oneToManySupportChanged.
    Q_INVOKABLE bool isOneToManySupported(QString strInput);
    // The renderer's work runs off this thread in the order asked: the video
    // comes back as dlnaVideoReady (its length in seconds, or a negative
    // error), a failure of any step as its notice.
    Q_INVOKABLE int setDlnaVideo(QString deviceIp, QString file);
    Q_INVOKABLE void setVideoPlayingState(int state);
    Q_INVOKABLE void seekDlnaVideo(int position);
    // The volume last known; the renderer's answer comes as dlnaVolumeChanged.
    Q_INVOKABLE int getDlnaVolume();
    Q_INVOKABLE void setDlnaVolume(int volume);
    void checkDLNAActionResult(int result);

    // Pictures, the receive view, media libraries and documents. They act on
    // the current receiver; the address is for the log.
    Q_INVOKABLE void shareImage(QUrl imageUrl, QString deviceIP);
    Q_INVOKABLE void shareImage(QUrl imageUrl, QRect visualArea, QString deviceIP);
    Q_INVOKABLE void stopShareImage(QString deviceIP);
    Q_INVOKABLE void startReceive(QString deviceIP);
    Q_INVOKABLE void stopReceive(QString deviceIP);
    Q_INVOKABLE void sendPoint(QString deviceIP, QPoint point);
    Q_INVOKABLE void screenShot(QString deviceIP);
    Q_INVOKABLE QList<QString> getVideoFolderList();
    Q_INVOKABLE int getVideoAmount(QString folderName);
    Q_INVOKABLE QList<QString> getVideoIds(QString folderName);
    Q_INVOKABLE QString getVideoPathByIds(QString id);
    Q_INVOKABLE QList<QString> getAlbumFolderList();
    Q_INVOKABLE int getAlbumPhotoAmount(QString albumName);
    Q_INVOKABLE QList<QString> getAlbumPhotoIds(QString albumName);
    QImage getAlbumPhotoImage(QString id);
    Q_INVOKABLE QList<QUrl> getDocFolderList();
    Q_INVOKABLE QStringList getDocPagesAndThumbnail(QUrl fileUrl);
    Q_INVOKABLE QString getDocImageByPage(QUrl fileUrl, int page);
    Q_INVOKABLE QString getAppDocFileUrl(QUrl oriUrl);
    Q_INVOKABLE void openDocumentWithWebview(QString) { }
    Q_INVOKABLE void showiCloudView(bool isVisible);
    // Live camera: the media object of the window's camera item, its frames
    // handed to the engine for the current receiver.
    Q_INVOKABLE void setCameraObject(QObject* cameraObject);
    Q_INVOKABLE void startLiveCamera(QString deviceIP);
    Q_INVOKABLE void stopLiveCamera(QString deviceIP);
    QCamera* camera() const { return m_camera; }
    // The screenshot file for that moment: desktop folder, date and time, ".jpg".
    static QString screenShotPath(const QDateTime& at);

    // Moderation of a receiver's participants.
    Q_INVOKABLE void startModeration(QString deviceIP, QString password);
    Q_INVOKABLE void stopModeration(QString deviceIP);
    Q_INVOKABLE void startStream(QString deviceIP, int streamID, int mode);
    Q_INVOKABLE void stopStream(QString deviceIP, int streamID);
    Q_INVOKABLE void closeStream(QString deviceIP, int streamID);
    Q_INVOKABLE int getOSTypeByClientID(int clientID);
    Q_INVOKABLE int getProtocolTypeByClientID(int clientID);
    Q_INVOKABLE bool isModertaingByOthers() { return mIsModeratingByOthers; }
    Q_INVOKABLE QString getModertorName() { return mModeratorName; }
    // Why the last untrusted receiver was refused, in words.
    Q_INVOKABLE QString getRefusal() { return m_refusal; }
    Q_INVOKABLE QString getModertorType() { return mModeratorType; }

    // Command lines, at start and handed over by a later start.
    void onRecvCommandLine(const CommandLineRecord& record);
    void onRecvAutoTestingCommandLine(const CommandLineRecord& record);

    // Log report: mails the log through the account in the settings.
    Q_INVOKABLE bool sendLogByEmail();

    // Workspace file and its cloud synchronisation (see Workspace).
    Q_INVOKABLE QVariant getWorkSpaceJSONString();
    Q_INVOKABLE bool saveWorkSpaceJSONString(QString jsonString);
    Q_INVOKABLE QString getWorkSpaceCacheFileUrl(QUrl oriUrl);
    Q_INVOKABLE void checkFolderExist(QString folder, bool isCreate);
    Q_INVOKABLE void syncFromCloud();
    Q_INVOKABLE void syncToCloud();
    Q_INVOKABLE QString getCurrentTimeStamp();
    QUrl getWorkSpaceFileUrl();
    QDateTime getWorkSpaceTimeStamp(QString path);
    QJsonArray getWorkSpaceContentList(QString path);
    Workspace* workspace() const { return m_workspace; }

Q_SIGNALS:
    // A handed-over command is quitting the program; its logouts follow.
    void quitting();
    void checkFolderFinished(bool isExist);
    void cloudSyncDone();
    void loginSuccess(QString deviceIP, QString deviceName);
    void loginFail(QString deviceIP);
    void lackCode(QString deviceIP, QString deviceName, bool isAlphabet);
    void reloadHotkey();
    void volumeUp();
    void volumeDown();
    void muteAudio();
    void hotkeyStartMirroring();
    void hotkeyPauseMirroring();
    void hotkeyStopMirroring();
    void switchExtendDisplay();
    void recvResolutionChanged(QRect rect);
    void requestSenderStartSend();
    void requestSenderStopSend();
    void notifyEvent(int eventCode, QString msg);
    void nearcueDevice(QString deviceName, QString deviceIP);
    void requestSaveTestingResult();
    void requestChangeTestingResult();
    // Opens the auto-test window in place of the main window.
    void requestShowAutotestingWindow();
    void requestRefreshItems();
    // A receiver asked for this sender's screen; the window asks the presenter.
    void requestShareConfirmation(QString deviceIP, QString deviceName);
    // An open question to the presenter lapsed and was answered no; the
    // window closes its notice.
    void companionConfirmationClosed();
    void receiverSuggestionClosed();
    // The update download: bytes so far and in all (-1 while unknown).
    void downloadProgress(qint64 received, qint64 total);
    void receiverImageRefresh(QImage* pImage);
    void requestWebviewToOpenDoc(QUrl documentUrl);
    void moderationStartSuccess(int clientID);
    void moderationStartFail(int errorCode);
    void moderationStreamAdded(ModerationStream* stream);
    void moderationStreamStatusChanged(int streamID, int status, int layoutState);
    void dlnaVideoReady(QString deviceIP, int duration);
    void dlnaVolumeChanged(int volume);
    void oneToManySupportChanged(QString deviceIP, bool supported);

public Q_SLOTS:
    void onRecvDataFromIPC(QByteArray data);
    void onLogin(QString deviceIP);
    void onLogin_Valdor(QString deviceIP, QString projectorName);
    void onLoginResult(Device* pDevice, LoginResultCode result);
    void onMirrorResult(Device* pDevice, int result);
    void onSendImageResult(Device* pDevice, int result);
    void onSoftwareUpdateResult(QString msg, int result);
    void onDownloadFile(int type);
    void onLoginByDefaultIP(QString IP, QString loginCode, bool mirroring, bool reveVoz);
    void onCompanionStartRequested(quint64 requestId, QString receiverAddress);
    void onDiskImageLoginSuggested(QString receiverAddress);
    void onNearcueResult(Device* pDevice);
    void onConnectClose(QString deviceIP);
    void onKeyDown(HardwareKeyCode keyCode);
    void onSenderStartPlay();
    void onSenderStopPlay();
    void onRecvResolutionChanged(QRect rect);
    void onRecvHotkey(int iID);
    void onSaveTestingResult();
    void onChangeTestingResult();
    void onImageReceived(Device* pDevice, QImage* pImage);
    void onStopLiveCamera(Device* pDevice);
    void onVideoFrameProbed(QVideoFrame videoFrame);
    void onCameraStatusChanged(QCamera::Status cameraStatus);
    void onCameraStateChanged(QCamera::State cameraState);
    void onModerationClientLoggedIn(int clientID, int osType, int protocolType);
    void onModerationClientLoggedOut(int clientID);
    void onModerationStateChanged(bool isEnabled, QString type, QString name);
    void onModerationStartResult(int errorCode, int clientID);
    void onModerationStreamAdded(int clientID, int streamID, QString name, int status, int layout);
    void onModerationStreamStatusChanged(int streamID, int status, int layout);
    void onDlnaVideoResult(QString deviceIp, int result);
    void onDlnaVolumeResult(int result);
    void onOneToManySupported(QString deviceIP, bool supported);

private:
    struct ModerationClient
    {
        int clientID;
        int osType;
        int protocolType;
    };

    // Logs the missing current receiver for that operation.
    bool needsDevice(const char* operation) const;
    // The mirroring operations: an empty address does nothing and gives
    // false; otherwise the engine gets a stand-in receiver for that address.
    bool forwardToEngine(const char* operation, const QString& deviceIP, void (ClientEngine::*call)(Device*),
                         bool logged);
    void startLogin(const QString& address, Device* device, const QString& code);
    void mapSdkResult(int result);
    // A camera the window stopped ends the camera share.
    void checkCameraStatueAndStatus();

    bool m_autoTesting;
    Paths m_paths;
    std::unique_ptr<ClientEngine> m_engine;
    std::unique_ptr<SettingsStore> m_settings;
    DataFiles m_dataFiles;
    HotkeyConfig m_hotkeys;
    QString m_uuid;
    Device* m_pDevice = nullptr;
    DeviceListModel* m_deviceListModel;
    DeviceListModel* m_currentReceivers;
    // Receivers that asked for a code, by address.
    QHash<QString, Device*> m_codeRequests;
    // A connection file applies to the one login it starts.
    bool m_occLogin = false;
    QString m_occHostName;
    QString m_refusal;
    QSet<QString> m_occAddresses;
    // Receivers that asked for this sender's screen, until their login ends.
    QSet<QString> m_shareRequests;
    // Shares asked for whose outcome has not come back: the engine runs them
    // off this thread, and the Stop key must reach them while the window
    // still shows no share.
    QSet<QString> m_startsPending;
    // Receivers a companion asked for and the presenter already agreed to
    // share with: sharing starts when their login succeeds.
    QSet<QString> m_confirmedShares;
    // The one companion question the window shows: a newer request
    // replaces it (the older is answered no). The generation tells a
    // question's time-out from a later one's.
    bool m_companionQuestionOpen = false;
    quint64 m_companionRequest = 0;
    quint64 m_companionGeneration = 0;
    bool m_receiverSuggestionOpen = false;
    int m_confirmationTimeoutMs = kConfirmationTimeoutMs;
    QString m_disconnectAudioDeviceName;
    bool m_nearcueStarted = false;
    MailPasswordStore m_mailPassword;
    DropboxService* m_dropbox = nullptr;
    Workspace* m_workspace = nullptr;
    ModerationStreamListModel* m_moderationStreams = nullptr;
    QList<ModerationClient*> mModerationClients;
    // Every local image shared so far; an image's number is its position plus one.
    QList<QUrl> m_sharedImages;
    // The window owns the camera; the probe is made on the first camera start.
    QPointer<QCamera> m_camera;
    QVideoProbe* m_videoProbe = nullptr;
    // The last answers of the renderer and the receivers, for the window's
    // questions asked before the new answer comes.
    int m_dlnaVolume = 0;
    QHash<QString, bool> m_oneToMany;
    bool mIsModeratingByOthers = false;
    QString mModeratorType;
    QString mModeratorName;
};
