#pragma once

#include "engine/CCommandLineParser.h"
#include "engine/ClientInfo.h"
#include "engine/Device.h"
#include "engine/EngineTypes.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>

class QVideoFrame;

// The engine the user interface drives: it calls these operations and learns
// every outcome from the signals. Owns its ClientInfo.
//
// The window thread never waits for a receiver or a media renderer. The
// engine the window holds (DesktopClientContainer) runs every operation that
// talks to one on a queue of its own and returns at once; what the operation
// found comes back as a queued signal. Operations asked of one queue run in
// the order asked, a second one after the first. Where such an operation
// returns a value, that value only says whether it was queued (0, or -1 when
// there was nothing to ask); the outcome is the signal named beside it. An
// engine that answers itself (one receiver's client) waits, and is only ever
// called on a queue.
class ClientEngine : public QObject
{
    Q_OBJECT
public:
    ClientEngine() : QObject(nullptr), mClientInfo(new ClientInfo) { }
    ~ClientEngine() override { delete mClientInfo; }
    ClientEngine(const ClientEngine&) = delete;
    ClientEngine& operator=(const ClientEngine&) = delete;

    virtual ClientInfo* getClientInfo() { return mClientInfo; }
    bool audioProjection() const { return mAudioProjection; }
    virtual void startDiscovery() = 0;
    virtual void stopDiscovery() = 0;
    virtual void loginByIP(QString ip, QString loginCode) = 0;
    virtual void loginByName(QString name) = 0;
    virtual void login(Device* device, QString loginCode) = 0;
    virtual void logout(Device* device) = 0;
    virtual void disconnectByIP(QString ip) = 0;
    virtual QString getIpByName(QString name) = 0;
    virtual void mirroringByIP(QString ip, QString loginCode, bool mirroring, bool reveVoz) = 0;
    virtual void loginByIP_VALDOR(QString ip, QString loginCode, bool checkHostName, QString hostName) = 0;
    virtual void startSendImage(Device* device) = 0;
    virtual void sendImage(Device* device, uchar* data, int a, int b, int c) = 0;
    virtual void sendImage(Device* device, QString path, QRect region) = 0;
    virtual void sendImage(Device* device, QString path, QRect region, int id) = 0;
    virtual void sendImageById(Device* device, QString id, QRect region) = 0;
    virtual void stopSendImage(Device* device) = 0;
    virtual void stopSendImage(Device* device, int streamId) = 0;
    virtual void startMirroring(Device* device) = 0;
    virtual void pauseMirroring(Device* device) = 0;
    virtual void resumeMirroring(Device* device) = 0;
    virtual void stopMirroring(Device* device) = 0;
    virtual void startReceive(Device* device) = 0;
    virtual void stopReceive(Device* device) = 0;
    virtual void sendPoint(Device* device, int x, int y) = 0;
    virtual QList<QString> getVideoFolderList() = 0;
    virtual int getVideoAmount(QString folder) = 0;
    virtual QList<QString> getVideos(QString folder) = 0;
    virtual QString getVideoFileByIdentifier(QString folder, QString id) = 0;
    virtual QList<QString> getAlbumList() = 0;
    virtual int getPhotoAmount(QString album) = 0;
    virtual QList<QString> getAlbumPhotos(QString album) = 0;
    virtual QImage getPhotoImage(QString album, int index) = 0;
    virtual QImage getPhotoByIdentifier(QString id) = 0;
    virtual void startCameraSharing(Device* device, QSize size) = 0;
    virtual void sendCameraFrame(Device* device, QVideoFrame frame) = 0;
    virtual void stopCameraSharing(Device* device) = 0;
    // Media-renderer playback; outcomes: dlnaVideoResult (the video's length
    // in seconds, or a negative error), dlnaVolumeResult, dlnaActionResult.
    virtual int setDlnaVideo(QString deviceIp, QString file) = 0;
    virtual int setDlnaPlayingState(ClientInfo::StreamState state) = 0;
    virtual int seekDlnaVideo(int position) = 0;
    virtual int getDlnaVolume() = 0;
    virtual int setDlnaVolume(int volume) = 0;
    virtual void showProgressDialog() = 0;
    virtual void hideProgressDialog() = 0;
    virtual bool changeLayoutType(int layoutType) = 0;
    virtual void switchAutoLayout() = 0;
    virtual void startNearcue() = 0;
    virtual void stopNearcue() = 0;
    virtual void closestNearcue(Device* device) = 0;
    virtual void unregisterHotkey() = 0;
    virtual void registerHotkey() = 0;
    virtual void registerHotkey(uint id, QString keySequence) = 0;
    virtual QString getCurrentKeyFromCode(quint32 code) = 0;
    virtual bool isAZERTYKeyboard() = 0;
    virtual void setAudioProjecton(bool on) = 0;
    virtual void mutePC(bool mute) = 0;
    virtual bool isMutePC() = 0;
    virtual bool isSwitchAudioDevice() = 0;
    virtual void switchAudioProjection() = 0;
    virtual void setRemoteControl(bool on) = 0;
    virtual bool isRemoteControl() = 0;
    virtual bool setUoIP(bool on, QString value) = 0;
    virtual bool isToken() = 0;
    virtual QString getAppVersion() = 0;
    virtual void updateApp() = 0;
    virtual void stopDownloadApp() = 0;
    virtual void checkForUpdate(bool asked) = 0;
    // Moderation; the receiver's own events (moderationStartResult and the
    // stream signals) tell what came of it.
    virtual int startModeration(Device* device, QString password) = 0;
    virtual int stopModeration(Device* device) = 0;
    virtual int startStream(Device* device, int streamId, int mode) = 0;
    virtual int stopStream(Device* device, int streamId) = 0;
    virtual int closeStream(Device* device, int streamId) = 0;
    virtual bool activateExtendDisplay(bool on) = 0;
    virtual bool setExtendDisplay(bool on) = 0;
    virtual void reInitializMirroringResources() = 0;
    virtual void screenShot(Device* device, QString path) = 0;
    virtual void setRevevoz(bool on, QString code) = 0;
    virtual void setWebSlide(bool on) = 0;
    virtual void setUserName(QString name) = 0;
    virtual QString getUserName() = 0;
    virtual void shareIntent() = 0;
    virtual void setKeepAspectRatio(bool keep) = 0;
    virtual void showDeviceInfo(QString ip) = 0;
    virtual void setLog() = 0;
    // The automatic-testing command line; nothing here acts on it.
    virtual void doAutoTesting(CCommandLineParser::SParserData) { }
    virtual QString getTestingResult() = 0;
    virtual QString getTestingAppLog() = 0;
    virtual void downloadDriver(int type) = 0;
    virtual bool isConnectWithRFXv1(Device* device) = 0;
    virtual bool isConnectWithRFXv2(Device* device) = 0;
    // No client of this engine answers it; the facade forwards it by address.
    virtual bool isSupportCurrentOS(Device*) { return false; }
    virtual bool isReveVoz(Device* device) = 0;
    virtual bool isDlnaSupported(Device* device) = 0;
    virtual bool is4to1SplitSupported(Device* device) = 0;
    virtual bool isModerationSupported(Device* device) = 0;
    // May connect to the receiver to ask it; the answer also comes as
    // oneToManySupported.
    virtual bool isOneToManySupported(Device* device) = 0;
    // The presenter's answer to companionStartRequested; a lapsed or unknown
    // request is ignored. Engines without a companion responder ignore it all.
    virtual void answerCompanionStart(quint64, bool) { }
    // The presenter's answer to diskImageLoginSuggested.
    virtual void answerDiskImageLogin(bool) { }

Q_SIGNALS:
    void loginResult(Device* pDevice, LoginResultCode result);
    void sendImageResult(Device* pDevice, int result);
    void mirrorResult(Device* pDevice, int result);
    void softwareUpdateResult(QString msg, int result);
    void nearcueResult(Device* pDevice);
    void loginByDefaultIP(QString IP, QString loginCode, bool mirroring, bool reveVoz);
    void downloadFile(int type);
    void imageReceived(Device* pDevice, QImage* pImage);
    void deviceAppended(Device* pDevice);
    void keyDown(HardwareKeyCode code);
    void recvResolutionChanged(QRect rect);
    void hotkeyControl(int iID);
    void receiveSenderStartEvent();
    void receiveSenderStopEvent();
    void receiveSenderDisconnectEvent();
    void connectClose(QString deviceIP);
    void stopLiveCamera(Device* pDevice);
    void moderationStartResult(int errorCode, int clientID);
    void moderationStreamAdded(int clientID, int streamID, QString name, int status, int layout);
    void moderationStreamRemoved(int streamID);
    void moderationStreamStatusChanged(int streamID, int status, int layout);
    void moderationThumbnailReceived(int streamID, QImage thumbnail);
    void moderationClientLoggedIn(int clientID, int osType, int protocolType);
    void moderationClientLoggedOut(int clientID);
    void moderationStateChanged(bool isEnabled, QString type, QString name);
    // The outcomes of the queued operations above.
    void dlnaVideoResult(QString deviceIp, int result);
    void dlnaVolumeResult(int result);
    void dlnaActionResult(int result);
    void oneToManySupported(QString deviceIp, bool supported);
    void saveTestingResult();
    void changeTestingResult();
    // A companion device gave the right code and asks to share with this
    // receiver; nothing starts until answerCompanionStart says yes.
    void companionStartRequested(quint64 requestId, QString receiverAddress);
    // A prepared volume names this receiver and it answered; nothing starts
    // until answerDiskImageLogin says yes.
    void diskImageLoginSuggested(QString receiverAddress);
    // The update download: bytes so far and in all (-1 while unknown).
    void downloadProgress(qint64 received, qint64 total);

protected:
    ClientInfo* mClientInfo;
    bool mIsReceiving = false;
    std::atomic<bool> mAudioProjection{true};
    bool mSwitchAudioDevice = true;
};
