/*
 * Connects one send stream between the engine and the SDK base class in both directions. Command
 * methods call SendScreenStreamAll first and then record the new status. The On callbacks, which
 * the base class invokes, update the cached status and parameters, then re-emit the event as a
 * signal tagged with mStreamId. The receiver boundary is the only value under a mutex, because it
 * is a QSize written by callbacks and read by getReceiverBoundary; every other cached value is an
 * atomic. SetStreamID should run before callbacks arrive, or the signals carry id 0.
 */
#include "engine/SendScreenStreamAPI.h"

#include "engine/EngineLog.h"

namespace Reflexon2
{

SendScreenStreamAPI::SendScreenStreamAPI() = default;

SendScreenStreamAPI::~SendScreenStreamAPI()
{
    // No SDK thread may call into the callbacks while this part goes away.
    ReleaseInnerStream();
}

// Copies the size under the lock, so a reader never pairs the width of one update with the height
// of another.
QSize SendScreenStreamAPI::getReceiverBoundary() const
{
    std::lock_guard<std::mutex> lock(mBoundaryLock);
    return mBoundary;
}

void SendScreenStreamAPI::setBoundary(int width, int height)
{
    std::lock_guard<std::mutex> lock(mBoundaryLock);
    mBoundary = QSize(width, height);
}

void SendScreenStreamAPI::SetAspectRatio(bool keep)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " " << keep;
    mKeepAspect = keep;
    SendScreenStreamAll::SetAspectRatio(keep);
}

int SendScreenStreamAPI::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << "Screen width: " << (param ? param->VideoParam.usWidth : 0)
                         << " Screen height: " << (param ? param->VideoParam.usHeight : 0);
    // On failure the base class's recorded error code wins when it is negative, else the base
    // result is passed on; mStatus and the boundary keep their previous values.
    const int result = SendScreenStreamAll::Start(param, layout);
    if (result < 0)
        return GetErrorCode() < 0 ? GetErrorCode() : result;
    mStatus = kStarted;
    // A null param still marks the stream started, but the boundary keeps whatever size it had
    // before.
    if (param) {
        ENGINE_LOG(LogDebug) << "W:" << param->VideoParam.usWidth << " H:" << param->VideoParam.usHeight;
        setBoundary(param->VideoParam.usWidth, param->VideoParam.usHeight);
    }
    return 0;
}

int SendScreenStreamAPI::Pause()
{
    // Pause and Resume report 0 and set the status whatever the base call returned.
    SendScreenStreamAll::Pause();
    mStatus = kPaused;
    return 0;
}

int SendScreenStreamAPI::Resume()
{
    SendScreenStreamAll::Resume();
    mStatus = kStarted;
    return 0;
}

int SendScreenStreamAPI::Stop(unsigned long timeoutMs)
{
    // A repeated stop makes no base call and returns the current status, 1 for stopped or 200 for
    // closed, instead of 0.
    const int status = mStatus.load();
    if (status == kStopped || status == kClosed)
        return status;
    const int result = SendScreenStreamAll::Stop(timeoutMs);
    // The status becomes stopped whatever the base call returned, a time-out included.
    mStatus = kStopped;
    return result;
}

void SendScreenStreamAPI::CloseStream()
{
    SendScreenStreamAll::CloseStream();
    mStatus = kClosed;
}

void SendScreenStreamAPI::SetStreamID(int id)
{
    mStreamId = id;
}

bool SendScreenStreamAPI::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    if (!param)
        return false;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " width:" << param->VideoParam.usWidth
                         << " height:" << param->VideoParam.usHeight;
    // Caches the offered video and audio parameters, so getters and connected slots can read them
    // while the signal runs.
    mStatus = kStarted;
    mVideoWidth = param->VideoParam.usWidth;
    mVideoHeight = param->VideoParam.usHeight;
    mVideoCodec = param->VideoParam.VideoCodec;
    mAudioSampleRate = static_cast<int>(param->AudioParam.nSampleRate);
    mAudioChannels = static_cast<int>(param->AudioParam.nChannels);
    mAudioBits = static_cast<int>(param->AudioParam.nBitsPerSample);
    mAudioCodec = param->AudioParam.AudioCodec;
    setBoundary(param->VideoParam.usWidth, param->VideoParam.usHeight);
    // With a direct connection, the last slot's return value decides what the SDK is told; with no
    // slot connected, the emit yields false.
    const bool result = Q_EMIT sgOnStart(mStreamId, param, layout);
    // Writes the cached size back into param, so a slot that called setVideoWidth or
    // setVideoHeight changes the size the SDK uses. For example, an offer of 1920x1080 and a slot
    // setting 1280 and 720 returns 1280x720, while the boundary keeps 1920x1080 from before the
    // emit.
    param->VideoParam.usWidth = static_cast<unsigned short>(mVideoWidth.load());
    param->VideoParam.usHeight = static_cast<unsigned short>(mVideoHeight.load());
    return result;
}

int SendScreenStreamAPI::OnStop()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = kStopped;
    Q_EMIT sgOnStop(mStreamId);
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " done";
    return 0;
}

int SendScreenStreamAPI::OnPause()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = kPaused;
    Q_EMIT sgOnPause(mStreamId);
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnPause done";
    return 0;
}

int SendScreenStreamAPI::OnResume()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = kStarted;
    Q_EMIT sgOnResume(mStreamId);
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnResume done";
    return 0;
}

void SendScreenStreamAPI::OnResolutionChanged(unsigned int width, unsigned int height)
{
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnResolutionChanged Width: " << width << " Height: " << height;
    // The boundary follows each resolution change before the slots hear of it, so a slot calling
    // getReceiverBoundary sees the new size.
    setBoundary(static_cast<int>(width), static_cast<int>(height));
    Q_EMIT sgOnResolutionChanged(mStreamId, width, height);
}

bool SendScreenStreamAPI::OnRequestChangeScreenParam(ScreenParamType param)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << "Screen width: " << param.VideoParam.usWidth
                         << " Screen height: " << param.VideoParam.usHeight;
    setBoundary(param.VideoParam.usWidth, param.VideoParam.usHeight);
    return Q_EMIT sgOnRequestChangeScreenParam(mStreamId, param);
}

bool SendScreenStreamAPI::OnRequestMute(bool mute)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " bMute: " << mute;
    // Stored before the slot answers, so isMuteByReceiver reflects the request even when the slot
    // refuses it.
    mMuted = mute;
    return Q_EMIT sgOnRequestMute(mStreamId, mute);
}

bool SendScreenStreamAPI::OnRequestFullFrame()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return Q_EMIT sgOnRequestFullFrame(mStreamId);
}

void SendScreenStreamAPI::OnDisconnect()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Full, video-only and audio-only disconnects all set the status to closed, so a later Stop
    // returns 200 without calling the base class.
    mStatus = kClosed;
    Q_EMIT sgOnDisconnect(mStreamId);
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnDisconnect done";
}

void SendScreenStreamAPI::OnVideoDisconnect()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = kClosed;
    Q_EMIT sgOnVideoDisconnect(mStreamId);
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnVideoDisconnect done";
}

void SendScreenStreamAPI::OnAudioDisconnect()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = kClosed;
    Q_EMIT sgOnAudioDisconnect(mStreamId);
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnAudioDisconnect done";
}

int SendScreenStreamAPI::OnPointerNotification(PointerParamType param)
{
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnPointerNotification: x: " << param.x << " y: " << param.y;
    // Pointer and absolute-mouse callbacks return 0 to the SDK whatever the slots do.
    Q_EMIT sgOnPointerNotification(mStreamId, param);
    return 0;
}

void SendScreenStreamAPI::OnTouchNotification(TouchNotificationParams params)
{
    ENGINE_LOG(LogDebug) << "SendScreenStreamAPI::OnTouchNotification";
    Q_EMIT sgOnTouchNotification(mStreamId, params);
}

void SendScreenStreamAPI::OnKeyboardNotification(KeybordNotificationParams params)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnKeyboardNotification(mStreamId, params);
}

void SendScreenStreamAPI::OnKeyboardStringNotification(std::string text)
{
    // The typed text may be a password: only its length is logged.
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ": stringCode length: " << static_cast<unsigned long>(text.size());
    Q_EMIT sgOnKeyboardStringNotification(mStreamId, text);
}

void SendScreenStreamAPI::OnMouseNotification(MouseNotificationParams params)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnMouseNotification(mStreamId, params);
}

int SendScreenStreamAPI::OnABSMouseNotification(int x, int y)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ": x: " << x << " y: " << y;
    Q_EMIT sgOnABSMouseNotification(mStreamId, x, y);
    return 0;
}

bool SendScreenStreamAPI::OnRequestThumbnail(VideoParamType param)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ": Width: " << param.usWidth << " Height: " << param.usHeight;
    // Maps the slot's int to the SDK's bool: zero or more accepts the request, including the 0
    // that the emit yields when no slot is connected.
    return Q_EMIT sgOnRequestThumbnail(mStreamId, param) >= 0;
}

void SendScreenStreamAPI::OnStopThumbnail()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnStopThumbnail(mStreamId);
}

void SendScreenStreamAPI::OnThumbnailDisconnect()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT sgOnThumbnailDisconnect(mStreamId);
}

bool SendScreenStreamAPI::OnPeerGenderChanged()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return Q_EMIT sgOnPeerGenderChanged(mStreamId);
}

} // namespace Reflexon2
