#pragma once

#include "engine/ClientCreator.h"
#include "engine/ClientEngine.h"
#include "engine/DiskImageLogin.h"
#include "engine/ThreadMailbox.h"

#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

class DesktopClient;
class DispatchQueue;
class ScreenShareHub;

// The engine the user interface holds: one DesktopClient per receiver address
// and one "DEFAULT" client for everything not tied to a receiver. It does no
// receiver work itself; it routes each operation, keeps the settings every new
// client receives, and folds the clients' state into the one ClientInfo the
// window shows.
//
// Threads: the facade, the "DEFAULT" client and the four slots belong to the
// GUI thread; receiver clients are created, live and are deleted on the
// worker thread. Every operation that talks to a receiver (login, logout,
// start, pause, resume, stop, images, layout, sound, moderation, the
// one-to-many probe) is posted to that receiver's own queue, a named thread
// ("Rx <address>"); media-renderer playback goes to one playback queue
// ("DLNA") that drives the "DEFAULT" client's renderer controller. Waiting
// for an answer is a plain timed wait on the queue's thread, never an event
// loop (common/ReceiverWait.h). A receiver client is deleted only from its
// own queue, so a queued operation uses its client without holding the map
// lock; no lock of the facade is held while a queued operation waits.
//
// Sound goes to one receiver: the first of those logged in, in the order
// their logins were reported, which is the order the window lists them in.
// Who has it is decided under mSoundLock alone; each receiver's queue then
// brings its client in line, and the next holder starts only once the last
// one has been told to stop. Whether there is sound at all is the stored
// setting, which the window shows as mute and only setAudioProjecton
// changes; moving the sound never turns it on.
//
// Locks, in the order they may be taken:
//   mClientMapLock (read) -> mSlotLock
//   mClientMapLock (read) -> mSettingsLock -> the display ClientInfo's
//   mailbox lock, then the toolkit's post-event lock (off the window's
//   thread the stored layout is posted to the display under the settings
//   lock, so the posts keep the order of the stores)
//   mClientMapLock (read) -> mQueueLock (receiverKeys, retireQueue)
//     -> a receiver queue's own lock (a block is queued under mQueueLock)
//   mSoundLock -> mSettingsLock
//   mSoundLock -> the facade mailbox's own lock, then the toolkit's
//   post-event lock of the window's thread (ThreadMailbox::post queues the
//   wake-up call before it returns; a login's result is posted under
//   mSoundLock, so the window learns logins in the order kept here)
// No client is called and no lock but these is taken under mSoundLock. The
// map lock is never held while a creation or deletion request is sent, and
// a thread never takes it twice. No lock is held while a signal is emitted
// to the window.
class DesktopClientContainer : public ClientEngine
{
    Q_OBJECT
public:
    explicit DesktopClientContainer(QObject* context = nullptr);
    ~DesktopClientContainer() override;

    ClientInfo* getClientInfo() override;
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
    void doAutoTesting(CCommandLineParser::SParserData data) override;
    QString getTestingResult() override;
    QString getTestingAppLog() override;
    void downloadDriver(int type) override;
    bool isConnectWithRFXv1(Device* device) override;
    bool isConnectWithRFXv2(Device* device) override;
    bool isSupportCurrentOS(Device* device) override;
    bool isReveVoz(Device* device) override;
    bool isDlnaSupported(Device* device) override;
    bool is4to1SplitSupported(Device* device) override;
    bool isModerationSupported(Device* device) override;
    bool isOneToManySupported(Device* device) override;
    void answerCompanionStart(quint64 requestId, bool accepted) override;
    void answerDiskImageLogin(bool accepted) override;

    // Tries the receiver a prepared volume names, then suggests it through
    // diskImageLoginSuggested; once per facade. The constructor calls it with
    // what the running program's volume holds; tests with their own values.
    void startDiskImageLogin(const QString& ip, const QString& loginCode, int delayMs = DiskImageLogin::kStartDelayMs,
                             DiskImageLogin::Probe probe = DiskImageLogin::sdkProbe());

    void connectClientSignals(DesktopClient* client, bool isDefault);
    void reconnectClientSignalsForV1(DesktopClient* client);
    // Pushes the settings record into a newly created receiver client.
    void setAllSettings(DesktopClient* client);

    // For tests: the receiver keys in creation order, the map's keys in key
    // order, the client of a key (null when absent), and the worker thread.
    QList<QString> clientKeys() const;
    QList<QString> mapKeys() const;
    DesktopClient* clientOf(const QString& key) const;
    QThread* creatorThread() const { return mCreatorThread.get(); }
    // For tests: waits until everything asked of the receiver before the call
    // has run; false when the limit passed first. Never on the window thread
    // of the program.
    bool settle(const QString& key, int limitMs = 30000);
    // For tests: how many receiver queues (threads) exist now.
    int queueCount() const;
    // For tests: waits until every playback operation asked before has run.
    bool settlePlayback(int limitMs = 30000);

public Q_SLOTS:
    void onClientInfoChanged();
    void onReceiveSenderStartEvent();
    void onReceiveSenderStopEvent();
    void onConnectClose(QString deviceIP);

private:
    class MapReadGuard;
    struct ReceiverQueue;

    // Runs block on the receiver's queue, after everything asked before it.
    void post(const QString& key, std::function<void()> block);
    // Runs f with each receiver's client on that receiver's queue: the
    // receivers with a client and those with operations waiting (a login).
    void postToReceivers(std::function<void(DesktopClient*)> f);
    QSet<QString> receiverKeys() const;
    // Runs block on the playback queue with the "DEFAULT" client.
    void postPlayback(std::function<void(DesktopClient*)> block);
    void blockDone(const QString& key);
    // Ends the queue of a key that has neither work nor a client.
    void retireQueue(const QString& key);
    // On the receiver's queue: the client of the key (created when asked and
    // absent), called without the map lock.
    template <typename F>
    bool onQueueClient(const QString& key, bool create, bool loginCheck, F&& f);
    DesktopClient* findOrCreate(const QString& key, bool create);

    // Calls f under the read lock with the receiver client of the key, when there is one.
    template <typename F>
    bool withClient(const QString& key, F&& f);
    template <typename F>
    bool withDefaultClient(F&& f);
    // Ends the wait of the key's share start for the presenter's screen answer.
    void cancelScreenAccessWait(const QString& key);
    // Queues the client's own logout or disconnect, then its deletion.
    template <typename F>
    void deleteClientOf(const QString& key, F f);

    // Forwards a client's signal as the facade's own, heard on the facade's thread.
    template <typename... Args>
    void relay(DesktopClient* client, void (ClientEngine::*signal)(Args...));
    // True for exactly one caller per receiver client: that caller wires it.
    bool claimWiring(const QString& key, DesktopClient* client);
    void checkFirstGeneration(DesktopClient* client);
    ClientInfo* displayInfoLocked() const;
    // The key of the wired receiver client that sent the running slot; empty when none.
    QString senderKeyLocked(QObject* sender) const;
    // The key of the wired client that sent the running slot, looked up under mSlotLock.
    QString wiredSenderKey();
    void applyExtendDisplayLocked(bool on);
    void syncDisplayLayoutLocked();
    // The wired key of a receiver client; empty once it is no longer wired.
    QString wiredKeyOf(DesktopClient* client) const;
    // On the client's thread, as it reports: a login joins the login order
    // (and takes the sound when it is the first and nobody has it); a lost
    // connection leaves it, and the sound waits for the presenter's answer.
    void onLoginReported(DesktopClient* client, Device* device, LoginResultCode code);
    void onLossReported(DesktopClient* client);
    // Gives the sound to the first receiver in login order when the stored
    // setting has it on, else to none; returns the setting.
    bool decideSound();
    // After the key's client is deleted: the sound it held goes on to the
    // receiver now first, unless the sound is off.
    void soundAfterDeletion(const QString& key);
    // On the key's queue: the client takes the sound when it is the holder
    // and no other client still sounds, and lets it go otherwise.
    void applySound(const QString& key, DesktopClient* client);
    void postApplySound(const QString& key);

    QObject* mContext;
    // The receivers' shared capture and encoders; ends after every client.
    std::unique_ptr<ScreenShareHub> mScreenShare;
    DesktopClientMap mClientMap;
    mutable std::shared_mutex mClientMapLock;
    const QString mDisplayKey;
    std::unique_ptr<QThread> mCreatorThread;
    std::unique_ptr<ClientCreator> mClientCreator;
    // Creation and deletion requests wait for the worker thread through it.
    std::unique_ptr<ThreadMailbox> mCreatorMailbox;
    // Work for the facade's own thread (retiring an idle queue, a last look
    // at a deleted client's state).
    std::unique_ptr<ThreadMailbox> mMailbox;
    QList<QString> mClientKeys;

    // The settings record; every read and write holds mSettingsLock, and
    // nothing else runs under it: clients get a copy after it is let go.
    // Both mutexes are the standard library's, so the thread checker sees
    // them.
    mutable std::mutex mSettingsLock;
    int mLayoutType = ClientInfo::AUTO_LAYOUT;
    bool mAudioProjection = false;
    bool mRemoteControl = false;
    bool mWebSlide = false;
    bool mKeepAspectRatio = false;
    bool mExtendDisplay = false;
    QString mUserName;

    // Receiver clients wired to the facade, by key. A client leaves this map
    // before it is deleted, and the slots use a client only while holding
    // mSlotLock, so a slot never reaches a deleted client.
    mutable std::mutex mSlotLock;
    QMap<QString, DesktopClient*> mWired;
    // Set while the display shows a receiver client's sharing.
    bool mDisplayFollowsReceiver = false;
    // The "DEFAULT" client's ClientInfo, which the window shows. The slots
    // reach it without the map lock; it lives until the destructor.
    ClientInfo* mDisplayInfo = nullptr;
    // The "DEFAULT" client, for the playback queue; it lives until the
    // destructor, which ends the playback queue first.
    DesktopClient* mDefaultClient = nullptr;
    std::unique_ptr<DispatchQueue> mPlaybackQueue;
    // One queue per receiver key; a queue goes once it is idle and its client is gone.
    mutable std::mutex mQueueLock;
    std::map<QString, std::unique_ptr<ReceiverQueue>> mQueues;
    // Who has the sound; see the class comment.
    mutable std::mutex mSoundLock;
    // Receivers logged in, in the order their logins were reported; a
    // receiver leaves when its client is deleted or its connection is lost.
    QList<QString> mLoginOrder;
    // The receiver that is to have the sound; empty for none.
    QString mSoundHolder;
    // The receiver last told to take the sound and not yet told to stop.
    QString mSounding;
    bool mQueuesClosed = false;
    std::atomic<bool> mClosing{false};

    // GUI thread; goes first in the destructor (it waits for its probe).
    std::unique_ptr<DiskImageLogin> mDiskImageLogin;
};
