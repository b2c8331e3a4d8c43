/*
 * Declares the stream adapter with its public status constants, the getters and setters over
 * cached stream parameters, and one signal per SDK callback. The cached values are atomics, so
 * callback threads and engine threads read and write them without a lock. Only the QSize boundary
 * needs mBoundaryLock. Setters change only the cache, except that OnStart copies the video size
 * back to the SDK after sgOnStart returns.
 */
#pragma once

#include "sdk/SendScreenStreamAll.h"

#include <QObject>
#include <QSize>

#include <atomic>
#include <mutex>
#include <string>

namespace Reflexon2
{

// One send stream as the engine sees it: commands go to the SDK facade, the
// adapter keeps its own copy of the stream's state and parameters, and every
// callback becomes a signal carrying the stream id. Signals that answer a
// receiver request return the connected slot's value to the SDK.
// Status: 200 closed, 1 stopped, 2 started, 3 paused.
class SendScreenStreamAPI : public QObject, public SendScreenStreamAll
{
    Q_OBJECT
public:
    // Values kept in mStatus and returned by status(). Closed is the starting value, and Stop
    // hands back kStopped or kClosed unchanged when called again in those states.
    static constexpr int kClosed = 200;
    static constexpr int kStopped = 1;
    static constexpr int kStarted = 2;
    static constexpr int kPaused = 3;

    SendScreenStreamAPI();
    ~SendScreenStreamAPI() override;

    void SetAspectRatio(bool keep) override;
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int Resume() override;
    int Pause() override;
    int Stop(unsigned long timeoutMs) override;
    void CloseStream() override;
    void SetStreamID(int id) override;

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int OnStop() override;
    int OnPause() override;
    int OnResume() override;
    void OnResolutionChanged(unsigned int width, unsigned int height) override;
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    bool OnRequestMute(bool mute) override;
    bool OnRequestFullFrame() override;
    void OnDisconnect() override;
    void OnVideoDisconnect() override;
    void OnAudioDisconnect() override;
    int OnPointerNotification(PointerParamType param) override;
    void OnTouchNotification(TouchNotificationParams params) override;
    void OnKeyboardNotification(KeybordNotificationParams params) override;
    void OnKeyboardStringNotification(std::string text) override;
    void OnMouseNotification(MouseNotificationParams params) override;
    int OnABSMouseNotification(int x, int y) override;
    bool OnRequestThumbnail(VideoParamType param) override;
    void OnStopThumbnail() override;
    void OnThumbnailDisconnect() override;
    bool OnPeerGenderChanged() override;

    int status() const { return mStatus.load(); }
    int streamId() const { return mStreamId.load(); }
    bool GetAspectRatio() const { return mKeepAspect.load(); }
    bool isMuteByReceiver() const { return mMuted.load(); }
    QSize getReceiverBoundary() const;

    int VideoWidth() const { return mVideoWidth.load(); }
    // These setters are how a slot on sgOnStart changes the video size, because OnStart copies
    // mVideoWidth and mVideoHeight back into the SDK's parameters after the emit. The audio and
    // codec setters only update the cache.
    void setVideoWidth(int v) { mVideoWidth = v; }
    int VideoHeight() const { return mVideoHeight.load(); }
    void setVideoHeight(int v) { mVideoHeight = v; }
    int VideoCodec() const { return mVideoCodec.load(); }
    void setVideoCodec(int v) { mVideoCodec = v; }
    int AudioSampleRate() const { return mAudioSampleRate.load(); }
    void setAudioSampleRate(int v) { mAudioSampleRate = v; }
    int AudioChannels() const { return mAudioChannels.load(); }
    void setAudioChannels(int v) { mAudioChannels = v; }
    int AudioBitsPerSample() const { return mAudioBits.load(); }
    void setAudioBitsPerSample(int v) { mAudioBits = v; }
    int AudioCodec() const { return mAudioCodec.load(); }
    void setAudioCodec(int v) { mAudioCodec = v; }

Q_SIGNALS:
    // Signals with a return type pass their answer back to the SDK. They need a direct connection,
    // since a queued connection cannot deliver a return value and the emit would yield a
    // default-constructed one.
    bool sgOnStart(int nStreamID, Reflexon2::ScreenParamType* pScreenParam,
                   Reflexon2::LayoutActionTypeEnum nLayoutAction);
    void sgOnStop(int nStreamID);
    void sgOnPause(int nStreamID);
    void sgOnResume(int nStreamID);
    void sgOnResolutionChanged(int nStreamID, uint nWidth, uint nHeight);
    bool sgOnRequestChangeScreenParam(int nStreamID, Reflexon2::ScreenParamType ScreenParam);
    bool sgOnRequestMute(int nStreamID, bool bMute);
    bool sgOnRequestFullFrame(int nStreamID);
    void sgOnDisconnect(int nStreamID);
    void sgOnVideoDisconnect(int nStreamID);
    void sgOnAudioDisconnect(int nStreamID);
    void sgOnPointerNotification(int nStreamID, Reflexon2::PointerParamType PointerParam);
    void sgOnTouchNotification(int nStreamID, Reflexon2::TouchNotificationParams params);
    void sgOnKeyboardNotification(int nStreamID, Reflexon2::KeybordNotificationParams params);
    void sgOnKeyboardStringNotification(int nStreamID, std::string stringCode);
    void sgOnMouseNotification(int nStreamID, Reflexon2::MouseNotificationParams params);
    void sgOnABSMouseNotification(int nStreamID, int x, int y);
    // Returns int rather than bool; OnRequestThumbnail counts zero and above as acceptance.
    int sgOnRequestThumbnail(int nStreamID, Reflexon2::VideoParamType ThumbnailParam);
    void sgOnStopThumbnail(int nStreamID);
    void sgOnThumbnailDisconnect(int nStreamID);
    bool sgOnPeerGenderChanged(int nStreamID);

private:
    void setBoundary(int width, int height);

    // Starts closed and stays so until Start or OnStart runs.
    std::atomic<int> mStatus{kClosed};
    std::atomic<int> mVideoWidth{0};
    std::atomic<int> mVideoHeight{0};
    std::atomic<int> mVideoCodec{0};
    std::atomic<int> mAudioSampleRate{0};
    std::atomic<int> mAudioChannels{0};
    std::atomic<int> mAudioBits{0};
    std::atomic<int> mAudioCodec{0};
    // Zero until SetStreamID runs; every signal carries this value as nStreamID.
    std::atomic<int> mStreamId{0};
    // Keeps the aspect ratio by default until SetAspectRatio says otherwise.
    std::atomic<bool> mKeepAspect{true};
    std::atomic<bool> mMuted{false};
    mutable std::mutex mBoundaryLock;
    // (-1, -1) until a size arrives through Start, OnStart, OnResolutionChanged or
    // OnRequestChangeScreenParam.
    QSize mBoundary{-1, -1};
};

} // namespace Reflexon2
