#pragma once

#include "common/reflexon2/BaseStationCapability.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "engine/ClientEngine.h"
#include "engine/CompanionResponder.h"
#include "engine/Reflexon2ClientAPI.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class DLNAClient;
class ProgressUpdateThread;

// The per-receiver engine: every ClientEngine operation with its default
// behaviour, the login sequences, and the slots that receive the SDK's
// callbacks (direct connections: they run on the SDK's threads).
class ClientEngineBase : public ClientEngine
{
    Q_OBJECT
public:
    // Largest thumbnail a receiver may hand us, per side.
    static constexpr int kMaxThumbnailSide = 4096;
    static constexpr int kConnectTimeoutSeconds = 10;
    static constexpr int kProbeTimeoutSeconds = 3;

    explicit ClientEngineBase(QObject* context = nullptr);
    ~ClientEngineBase() override;

    void startDiscovery() override;
    void stopDiscovery() override;
    void loginByIP(QString ip, QString loginCode) override;
    void loginByName(QString name) override;
    void login(Device* device, QString loginCode) override;
    void logout(Device* device) override;
    void disconnectByIP(QString ip) override;
    QString getIpByName(QString name) override;
    void mirroringByIP(QString ip, QString loginCode, bool mirroring, bool reveVoz) override;
    void loginByIP_VALDOR(QString ip, QString loginCode, bool checkHostName, QString hostName) override;
    void startSendImage(Device* device) override;
    void sendImage(Device* device, uchar* data, int a, int b, int c) override;
    void sendImage(Device* device, QString path, QRect region) override;
    void sendImage(Device* device, QString path, QRect region, int id) override;
    void sendImageById(Device* device, QString id, QRect region) override;
    void stopSendImage(Device* device) override;
    void stopSendImage(Device* device, int streamId) override;
    void startMirroring(Device* device) override;
    void pauseMirroring(Device* device) override;
    void resumeMirroring(Device* device) override;
    void stopMirroring(Device* device) override;
    void startReceive(Device* device) override;
    void stopReceive(Device* device) override;
    void sendPoint(Device* device, int x, int y) override;
    QList<QString> getVideoFolderList() override;
    int getVideoAmount(QString folder) override;
    QList<QString> getVideos(QString folder) override;
    QString getVideoFileByIdentifier(QString folder, QString id) override;
    QList<QString> getAlbumList() override;
    int getPhotoAmount(QString album) override;
    QList<QString> getAlbumPhotos(QString album) override;
    QImage getPhotoImage(QString album, int index) override;
    QImage getPhotoByIdentifier(QString id) override;
    // The camera operations hold mMutex while they start or stop the share,
    // so a frame is never handed on meanwhile; the shown state changes after
    // it is let go.
    void startCameraSharing(Device* device, QSize size) override;
    void sendCameraFrame(Device* device, QVideoFrame frame) override;
    void stopCameraSharing(Device* device) override;
    int setDlnaVideo(QString deviceIp, QString file) override;
    int setDlnaPlayingState(ClientInfo::StreamState state) override;
    int seekDlnaVideo(int position) override;
    int getDlnaVolume() override;
    int setDlnaVolume(int volume) override;
    void showProgressDialog() override;
    void hideProgressDialog() override;
    bool changeLayoutType(int layoutType) override;
    void switchAutoLayout() override;
    void startNearcue() override;
    void stopNearcue() override;
    void closestNearcue(Device* device) override;
    void unregisterHotkey() override;
    void registerHotkey() override;
    void registerHotkey(uint id, QString keySequence) override;
    QString getCurrentKeyFromCode(quint32 code) override;
    bool isAZERTYKeyboard() override;
    void setAudioProjecton(bool on) override;
    void mutePC(bool mute) override;
    bool isMutePC() override;
    bool isSwitchAudioDevice() override;
    void switchAudioProjection() override;
    void setRemoteControl(bool on) override;
    bool isRemoteControl() override;
    bool setUoIP(bool on, QString value) override;
    bool isToken() override;
    QString getAppVersion() override;
    void updateApp() override;
    void stopDownloadApp() override;
    void checkForUpdate(bool asked) override;
    int startModeration(Device* device, QString password) override;
    int stopModeration(Device* device) override;
    int startStream(Device* device, int streamId, int mode) override;
    int stopStream(Device* device, int streamId) override;
    int closeStream(Device* device, int streamId) override;
    bool activateExtendDisplay(bool on) override;
    bool setExtendDisplay(bool on) override;
    void reInitializMirroringResources() override;
    void screenShot(Device* device, QString path) override;
    void setRevevoz(bool on, QString code) override;
    void setWebSlide(bool on) override;
    void setUserName(QString name) override;
    QString getUserName() override;
    void shareIntent() override;
    void setKeepAspectRatio(bool keep) override;
    void showDeviceInfo(QString ip) override;
    void setLog() override;
    QString getTestingResult() override;
    QString getTestingAppLog() override;
    void downloadDriver(int type) override;
    bool isConnectWithRFXv1(Device* device) override;
    bool isConnectWithRFXv2(Device* device) override;
    bool isReveVoz(Device* device) override;
    void answerCompanionStart(quint64 requestId, bool accepted) override;

    // The sockets and clock the companion responder is made with (tests use
    // any free port and a manual clock); takes effect at its next creation.
    void setCompanionOptions(const CompanionResponder::Options& options) { mCompanionOptions = options; }
    // Null while no companion code was ever set.
    CompanionResponder* companionResponder() const { return mCompanion; }
    bool isDlnaSupported(Device* device) override;
    bool is4to1SplitSupported(Device* device) override;
    bool isModerationSupported(Device* device) override;
    bool isOneToManySupported(Device* device) override;

    // A copy of the receiver's record, for threads other than the receiver's queue.
    Reflexon2::BaseStationProperty baseStationProperty() const;
    Reflexon2::BaseStationCapability* getBaseStationCapability() { return &mBaseStationCapability; }
    Reflexon2::Reflexon2ClientAPI* sdkClient() const { return mRFXClient; }
    Device* currentDevice() const { return mCurrentDevice.load(); }
    int layout() const { return mLayoutType.load(); }

    // Media-renderer playback beyond the engine interface.
    virtual int pauseResumeDlnaVideo();
    virtual int discoverDMR(QString ip);
    virtual int setDlnaMuteState();
    virtual int getDlnaMuteState();
    virtual void setRepeat(bool repeat);
    virtual int getMaxVolLevel();
    virtual int getMinVolLevel();
    // The media's duration in seconds as the controller probed it, 0 when unknown.
    virtual int getMediaDuration(QString path);
    // One progress refresh; the progress thread calls it once a second.
    void checkDlnaProgress();
    DLNAClient* dlnaClient() const { return mDLNAClient.get(); }
    bool hasProgressThread() const;
    // The port the renderer fetches the file from.
    static constexpr unsigned short kDlnaMediaPort = 1041;
    // Longest file path handed to the controller, in wide characters with the zero.
    static constexpr int kDlnaPathMax = 1024;
    // The first local IPv4 address (loopback skipped) whose block of 256
    // addresses holds the renderer; empty when none does.
    static QString chooseDlnaLocalAddress(const QString& renderer, const QList<QHostAddress>& locals);

    // On the SDK's refusal the result is stored in *refusal when given (the
    // caller reports it later), else reported here.
    QSize startSendVideo(Device* device, QSize size, Reflexon2::LayoutActionTypeEnum layout, int* refusal = nullptr);
    void stopSendVideo(Device* device);
    static int64_t getTimestamp();
    static Device::ReceiverType checkTypeFromBSProperty(const Reflexon2::BaseStationProperty* property);
    // The one Device of an address for the rest of the run.
    static Device* deviceFor(const QString& ip);
    // The name a receiver is shown with: host name, else SSID, else address.
    static QString receiverName(const Reflexon2::BaseStationProperty& property, const QString& ip);

    virtual void connectRFX2Callback(QObject* adapter);
    virtual void disconnectRFX2Callback(QObject* adapter);
    QSize cameraSize() const;

    // Hooks of the camera path; the base leaves them empty.
    virtual void startVideoEncoder(int width, int height);
    virtual void stopVideoEncoder();
    virtual void startSendCameraThread(int cameraWidth, int cameraHeight, int width, int height,
                                       Reflexon2::LayoutActionTypeEnum layout);
    virtual void stopSendCameraThread();
    // Called with a frame mapped for reading; it stays mapped until the hook returns.
    virtual void prepareCameraFrame(QVideoFrame frame);
    virtual void startRecvThread(Device* device);
    virtual void stopRecvThread();

public Q_SLOTS:
    void onRFXConnectClose();
    void onRFXForwardMessage(int nRecipientID, size_t nSize, const char* sSendMessage, std::string& strReplyMessage);
    virtual bool onSenderStart(int nStreamID, Reflexon2::ScreenParamType* pScreenParam,
                               Reflexon2::LayoutActionTypeEnum nLayoutAction);
    virtual void onSenderStop(int nStreamID);
    virtual void onSenderPause(int nStreamID);
    virtual void onSenderResume(int nStreamID);
    virtual void onSenderResolutionChanged(int nStreamID, uint nWidth, uint nHeight);
    virtual bool onSenderRequestChangeScreenParam(int nStreamID, Reflexon2::ScreenParamType param);
    virtual bool onSenderRequestMute(int nStreamID, bool bMute);
    virtual bool onSenderRequestFullFrame(int nStreamID);
    virtual void onSenderDisconnect(int nStreamID);
    virtual void onSenderVideoDisconnect(int nStreamID);
    virtual void onSenderAudioDisconnect(int nStreamID);
    virtual void onSenderPointerNotification(int nStreamID, Reflexon2::PointerParamType param);
    virtual void onSenderTouchNotification(int nStreamID, Reflexon2::TouchNotificationParams params);
    virtual void onSenderKeyboardNotification(int nStreamID, Reflexon2::KeybordNotificationParams params);
    virtual void onSenderKeyboardStringNotification(int nStreamID, std::string text);
    virtual void onSenderMouseNotification(int nStreamID, Reflexon2::MouseNotificationParams params);
    virtual void onSenderABSMouseNotification(int nStreamID, int x, int y);
    virtual int onSenderRequestThumbnail(int nStreamID, Reflexon2::VideoParamType param);
    virtual void onSenderStopThumbnail(int nStreamID);
    virtual void onSenderThumbnailDisconnect(int nStreamID);
    virtual bool onSenderPeerGenderChanged(int nStreamID);
    void onModerationStartResult(int nErrorCode, int nClientID);
    void onModerationStreamStatusChanged(Reflexon2::ModerationStreamStatus status);
    void onModerationThumbnail(int nGlobalStreamID, Reflexon2::VideoFrame thumbnail);
    void onModerationClientLoggedIn(Reflexon2::ModerationClientInformation info);
    void onModerationClientLoggedOut(int nClientID);
    void onModerationStateChanged(Reflexon2::ModerationState state, Reflexon2::ModeratorInformation moderator);

protected:
    enum class LoginKind { ByDevice, ByIP, Valdor, Mirroring };
    void runLogin(LoginKind kind, Device* given, const QString& ip, const QString& loginCode, bool checkHostName,
                  const QString& hostName, bool mirroring);
    bool productSupported() const;
    // Reads the receiver's record and replaces mBaseStationProperty with it whole.
    bool refreshBaseStationProperty();

    Reflexon2::Reflexon2ClientAPI* mRFXClient = nullptr;
    int mOSType = 0;
    std::atomic<int> mLayoutType{128};
    QSize mMirrorSize{-1, -1};
    mutable QMutex mMutex;
    QSize mCameraSize{-1, -1};
    std::atomic<bool> mRemoteControl{true};
    bool mMutePC = true;
    std::atomic<bool> mWebSlide{true};
    std::atomic<bool> mKeepAspectRatio{false};
    std::atomic<bool> mIsReveVoz{false};
    // Made by the first setRevevoz that turns it on; a child of this client,
    // on its thread.
    CompanionResponder* mCompanion = nullptr;
    CompanionResponder::Options mCompanionOptions;
    QString mUserName;
    std::atomic<Device*> mCurrentDevice{nullptr};
    // Set by a successful login; the loss of that connection is reported once.
    std::atomic<bool> mLossPending{false};
    // Set when startSendVideo reported the SDK's refusal itself.
    std::atomic<bool> mStartReported{false};
    // Written only on the receiver's queue, always whole and under
    // mPropertyLock; the queue reads it as it is, other threads (the window's
    // questions) through baseStationProperty().
    Reflexon2::BaseStationProperty mBaseStationProperty;
    mutable std::mutex mPropertyLock;
    Reflexon2::BaseStationCapability mBaseStationCapability;

    // Playback state changes are serialised: the user's requests and the
    // renderer's own stop (on the controller's close thread) meet here.
    void stopProgressThreadLocked();
    mutable std::mutex mDlnaLock;
    std::unique_ptr<DLNAClient> mDLNAClient;
    ProgressUpdateThread* mProgressThread = nullptr;
    QString mDlnaDeviceIP;
};

// Hands a receiver found by discovery to the engine given as context.
void DISCOVERY_CALLBACK_FUNCTION(const Reflexon2::BaseStationProperty* property, void* context);
