/*
 * Wraps the SDK's receive-stream facade so that each command and each SDK callback also moves the
 * stream's status. Commands change the status only after the facade call succeeds, and a failure
 * returns GetErrorCode() in place of the facade's negative result. Callbacks set the status
 * without condition.
 */
#include "engine/RecvScreenStreamAPI.h"

#include "engine/EngineLog.h"

namespace Reflexon2
{

RecvScreenStreamAPI::~RecvScreenStreamAPI()
{
    // The inner stream is released here, before the base part of the object is destroyed.
    ReleaseInnerStream();
}

int RecvScreenStreamAPI::Start(ScreenParamType* param)
{
    if (RecvScreenStreamAll::Start(param) < 0)
        return GetErrorCode();
    mStatus = 2;
    return 0;
}

int RecvScreenStreamAPI::Stop(unsigned long timeoutMs)
{
    // The status becomes 1 whatever Stop returns, so a failed stop still reads as stopped; the
    // result is passed on unchanged.
    const int result = RecvScreenStreamAll::Stop(timeoutMs);
    mStatus = 1;
    return result;
}

int RecvScreenStreamAPI::Pause()
{
    if (RecvScreenStreamAll::Pause() < 0)
        return GetErrorCode();
    mStatus = 3;
    return 0;
}

int RecvScreenStreamAPI::Resume()
{
    if (RecvScreenStreamAll::Resume() < 0)
        return GetErrorCode();
    mStatus = 2;
    return 0;
}

void RecvScreenStreamAPI::CloseStream()
{
    RecvScreenStreamAll::CloseStream();
    // 200 is the closed value that the status starts with.
    mStatus = 200;
}

// The callbacks set the same values as the commands, so the status also follows changes the SDK
// reports rather than ones commanded here.
bool RecvScreenStreamAPI::OnStart(ScreenParamType*, LayoutActionTypeEnum)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = 2;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " done";
    return true;
}

int RecvScreenStreamAPI::OnStop()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = 1;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " done";
    return 0;
}

int RecvScreenStreamAPI::OnPause()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = 3;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " done";
    return 0;
}

int RecvScreenStreamAPI::OnResume()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = 2;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " done";
    return 0;
}

void RecvScreenStreamAPI::OnDisconnect()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mStatus = 200;
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " done";
}

int RecvScreenStreamAPI::OnPointerNotification(PointerParamType param)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ": x: " << param.x << " y: " << param.y;
    return 0;
}

} // namespace Reflexon2
