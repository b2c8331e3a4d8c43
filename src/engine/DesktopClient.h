#pragma once

#include "capture/CaptureEngine.h"
#include "common/ConnectionClock.h"
#include "engine/ClientEngineBase.h"
#include "engine/ScreenShareHub.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CheckForUpdate;
class EncodeThread;
class OSXAPIs;
class ExtendDisplayController;
class PipelineThread;
class FrameQueue;
class PulseAudioManager;
class SendAudioThread;
class SendScreenThread;
class VideoEncoder;
class ContentSharing;
class QSignalMapper;
class QxtGlobalShortcut;
namespace Reflexon2
{
class ControlInputImp;
}

// The per-receiver engine of this desktop: shares the X display and the
// system sound with one receiver through a capture engine, two frame queues
// of two frames each, and encode, send and audio threads. With a screen
// share hub, a whole-screen H.264 share takes its frames from the hub's
// shared capture and encoder instead; the send queue and thread stay its own.
//
// Starts, stops and screen-parameter restarts are serialised by one control
// lock; the pipeline threads never take it. State changes under the lock;
// the signals that report them are sent after it is released, so a listener
// connected directly may call back into this client. Operations that wait
// for the receiver run on the receiver's queue (DesktopClientContainer),
// never on the window thread.
class DesktopClient : public ClientEngineBase
{
    Q_OBJECT
public:
    static constexpr int kQueueCapacity = 2;
    static constexpr int kEncodeRoomWaitMs = 1000;
    static constexpr int kFrameWaitMs = 200;
    static constexpr int kUnackedLimit = 4;
    static constexpr int kPausedSleepMs = 100;
    // A receiver that acknowledges none of the frames outstanding for this
    // long has stopped reading (the media connections' alive time-out): it is
    // lost. Seen between frames, so a send that waits for room adds its wait.
    static constexpr qint64 kStalledReceiverMs = 4000;
    // A restart at new screen parameters waits this long at most for the
    // receiver to acknowledge the old stream's last pictures.
    static constexpr unsigned long kRestartAckWaitMs = 1000;
    // Reported by mirrorResult when the receiver's preferred size is empty.
    static constexpr int kMirrorSizeEmpty = -1;

    explicit DesktopClient(QObject* context = nullptr, bool isDefault = false);
    ~DesktopClient() override;

    void logout(Device* device) override;
    void startMirroring(Device* device) override;
    void stopMirroring(Device* device) override;
    void setAudioProjecton(bool on) override;
    void setRemoteControl(bool on) override;
    bool setExtendDisplay(bool on) override;
    bool activateExtendDisplay(bool on) override;
    void showDeviceInfo(QString ip) override;
    void reInitializMirroringResources() override;
    void sendImage(Device* device, QString path, QRect region, int id) override;
    void stopSendImage(Device* device) override;
    void stopSendImage(Device* device, int streamId) override;
    void screenShot(Device* device, QString path) override;
    QString getUserName() override;
    void mutePC(bool) override { }
    void startNearcue() override;
    void stopNearcue() override;
    QString getCurrentKeyFromCode(quint32 code) override;
    QString getAppVersion() override;
    // The update check belongs to the "DEFAULT" client, on the GUI thread.
    void checkForUpdate(bool asked) override;
    void updateApp() override;
    void stopDownloadApp() override;
    bool isSwitchAudioDevice() override { return mSwitchAudioDevice; }

    // Global hot keys: mapping ids 0 to 4, each fired as hotkeyControl(id).
    static constexpr unsigned kHotkeyCount = 5;
    void unregisterHotkey() override;
    void registerHotkey() override;
    void registerHotkey(uint id, QString keySequence) override;
    QxtGlobalShortcut* hotkey(unsigned id) const { return id < kHotkeyCount ? mHotkeys[id] : nullptr; }

    bool onSenderRequestChangeScreenParam(int nStreamID, Reflexon2::ScreenParamType param) override;
    bool onSenderRequestFullFrame(int nStreamID) override;
    void onSenderTouchNotification(int nStreamID, Reflexon2::TouchNotificationParams params) override;
    void onSenderKeyboardNotification(int nStreamID, Reflexon2::KeybordNotificationParams params) override;
    void onSenderKeyboardStringNotification(int nStreamID, std::string text) override;
    void onSenderMouseNotification(int nStreamID, Reflexon2::MouseNotificationParams params) override;
    void onSenderABSMouseNotification(int nStreamID, int x, int y) override;
    int onSenderRequestThumbnail(int nStreamID, Reflexon2::VideoParamType param) override;
    void onSenderStopThumbnail(int nStreamID) override;

    // Ends a share start's wait for the presenter's answer to the desktop's
    // screen question (the start then fails); any thread.
    void cancelScreenAccessWait() { ++mScreenWaitCancels; }

    // Screen shares go through the hub's shared capture and encoders where
    // the picture allows (set before login; the hub outlives this client).
    void setScreenShare(ScreenShareHub* hub) { mScreenShare = hub; }
    bool isOnSharedEncoder() const { return mSeated; }

    void initMirroringResources();
    void releaseMirroringResources();
    // With an owner the bytes are kept as they are (shared, not copied) until
    // the frame is encoded; without one they are copied into the queue.
    // `changes` (with an owner only) tells which rows differ from an earlier frame.
    void onCaptureFrameGenerated(unsigned char* data, int64_t size, int width, int height, int64_t timestamp,
                                 std::shared_ptr<const void> owner = nullptr, const FrameChanges* changes = nullptr);
    // From inside the capture callback: an owner of the delivered frame's bytes, or null.
    std::shared_ptr<const void> holdCapturedFrame(const CaptureEngine::FRAME_CONTAINER* frame);
    // From inside the capture callback: the delivered frame's changed rows, or null.
    const FrameChanges* capturedFrameChanges(const CaptureEngine::FRAME_CONTAINER* frame);
    // One encode step and one send step (the pipeline threads' bodies).
    void onCheckCapturedFrame();
    void onCheckEncodedFrame(const PipelineThread& thread);
    // Send thread: true once when frames have been outstanding, none
    // acknowledged, for kStalledReceiverMs; `used` is the send queue's count.
    bool receiverStalled(int used);
    // The encode thread's idle wait: until there is work or the thread stops.
    void waitForWork(const PipelineThread& thread);
    bool isNeedCapture() const { return mThumbnailActive || mMirroringActive; }
    bool isMirroringActive() const { return mMirroringActive; }
    bool hasAudioThread() const;
    QSize captureSize() const;
    uint64_t thumbnailIntervalMs() const { return mThumbnailInterval; }
    // The clock thumbnails are paced on (tests give a manual one).
    void setThumbnailClock(std::shared_ptr<ConnectionClock> clock);

    // Window sharing: the document's window is captured and sent as H.264 on
    // send stream 0. One window is shared at a time in the process.
    void startSharingContent(QString path);
    void stopSharingContent();
    bool isSharingContent() const { return mContentSharingActive; }
    // Replaces the window capture (tests give one with their own opener).
    void setContentSharing(std::unique_ptr<ContentSharing> sharing);
    void onWindowFrame(unsigned char* data, int64_t size, int width, int height);

    // Camera sharing: frames handed in by sendCameraFrame go through the
    // encode and send threads like captured screens, scaled to the size the
    // receiver prefers.
    void startVideoEncoder(int width, int height) override;
    void stopVideoEncoder() override;
    void startSendCameraThread(int cameraWidth, int cameraHeight, int width, int height,
                               Reflexon2::LayoutActionTypeEnum layout) override;
    void stopSendCameraThread() override;
    void prepareCameraFrame(QVideoFrame frame) override;
    bool isSharingCamera() const { return mCameraActive; }

    // Replaces the extended display controller (tests give one on a display of their own).
    void setExtendDisplayController(std::unique_ptr<ExtendDisplayController> controller);
    // Longest receiver address showDeviceInfo contacts, in bytes of local 8-bit text.
    static constexpr int kMaxInfoAddressBytes = 31;
    // Forwarded to a first-generation receiver to show its identification.
    static constexpr int kShowDeviceInfoMessage = 0x1000002;

    // Counters for tests and measurements.
    uint64_t framesSent() const { return mFramesSent; }
    uint64_t framesCaptured() const { return mFramesCaptured; }
    uint64_t framesDropped() const { return mFramesDropped; }

public Q_SLOTS:
    void onLoginResult(Device* device, LoginResultCode result);
    virtual void onHotkeyEvent(int id);
    void onContentClosed();

private:
    // Signals gathered while mControlLock is held; sent when this goes, so
    // declare it before the lock's guard.
    class Reports
    {
    public:
        Reports() = default;
        Reports(const Reports&) = delete;
        Reports& operator=(const Reports&) = delete;
        ~Reports();
        void add(std::function<void()> report) { mPending.push_back(std::move(report)); }

    private:
        std::vector<std::function<void()>> mPending;
    };

    // Whether the screen may be captured, asking the presenter where the
    // desktop wants that (the first share on a Wayland desktop). Waits for
    // the answer, but never on the window thread, and not past a cancel.
    bool awaitScreenAccess();
    void startMirroringLocked(Device* device, Reports& reports);
    void stopMirroringLocked(Device* device, Reports& reports);
    void stopSharingContentLocked(Reports& reports);
    void restartAtPreferredSize(int streamId);
    void stopAudioThread();
    void startAudioThread();
    void wakeEncoder();
    // Ends the send thread; a picture it is sending goes out first.
    void stopSendThread();
    // A seat at the hub's encoder for this picture, or false (own pipeline then).
    bool takeSharedSeat(QSize picture);
    void leaveSharedEncoder();

    bool mIsDefault;
    std::timed_mutex mControlLock;
    std::atomic<bool> mParamChangePending{false};
    std::atomic<uint64_t> mScreenWaitCancels{0};

    std::unique_ptr<EncodeThread> mEncodeThread;
    std::unique_ptr<SendScreenThread> mSendThread;
    std::unique_ptr<SendAudioThread> mAudioThread;
    mutable std::mutex mAudioLock;
    std::unique_ptr<VideoEncoder> mVideoEncoder;
    std::unique_ptr<FrameQueue> mCapturedQueue;
    std::unique_ptr<FrameQueue> mEncodedQueue;
    int64_t mPrevCaptureTime = 0;
    std::atomic<bool> mKeyFrameRequest{true};
    std::atomic<bool> mAllKeyFrames{false};
    std::atomic<bool> mMirroringActive{false};
    std::atomic<int> mCaptureWidth{-1};
    std::atomic<int> mCaptureHeight{-1};
    std::atomic<int> mTargetWidth{-1};
    std::atomic<int> mTargetHeight{-1};
    std::unique_ptr<CaptureEngine> mCaptureEngine;
    ScreenShareHub* mScreenShare = nullptr;
    // Set and reset under the control lock; mSeatLock guards it for the
    // receiver's key-picture requests.
    std::unique_ptr<ScreenShareHub::Seat> mSeat;
    std::mutex mSeatLock;
    std::atomic<bool> mSeated{false};
    std::mutex mPipelineLock;
    std::condition_variable mPipelineCondition;
    std::atomic<bool> mExtendDisplay{false};
    std::atomic<bool> mThumbnailActive{false};
    std::unique_ptr<VideoEncoder> mThumbnailEncoder;
    std::vector<unsigned char> mThumbnailBuffer;
    std::shared_ptr<ConnectionClock> mThumbnailClock = ConnectionClock::Steady();
    std::atomic<uint64_t> mLastThumbnailTime{0};
    std::atomic<uint64_t> mThumbnailInterval{10000};
    std::atomic<int> mThumbnailWidth{320};
    std::atomic<int> mThumbnailHeight{180};
    std::mutex mEncoderLock;
    std::mutex mThumbnailLock;

    std::unique_ptr<ContentSharing> mContentSharing;
    std::atomic<bool> mContentSharingActive{false};
    std::atomic<bool> mCameraActive{false};
    std::mutex mExtendLock;
    std::unique_ptr<ExtendDisplayController> mExtendDisplayController;
    uint64_t mContentFramesAtStart = 0;
    Device* mContentDevice = nullptr;
    int mEncodedWidth = 0;
    int mEncodedHeight = 0;
    std::unique_ptr<Reflexon2::ControlInputImp> mControlInput;
    std::unique_ptr<PulseAudioManager> mAudioManager;
    std::unique_ptr<OSXAPIs> mOSXAPIs;
    std::unique_ptr<CheckForUpdate> mCheckForUpdate;
    QImage mLastReceivedImage;
    QSignalMapper* mHotkeyMapper = nullptr;
    QxtGlobalShortcut* mHotkeys[kHotkeyCount] = {};

    // Send thread: the acknowledgement watch (see kStalledReceiverMs).
    qint64 mUnackedSinceMs = 0;
    qint64 mWatchedUsed = 0;
    uint64_t mWatchedSent = 0;
    std::atomic<uint64_t> mFramesSent{0};
    std::atomic<uint64_t> mFramesCaptured{0};
    std::atomic<uint64_t> mFramesDropped{0};
};
