/*
 * Polls progress, then waits up to a period on a condition variable. StopUpdate sets the flag
 * under the same mutex, so no wakeup is lost.
 */
#include "engine/ProgressUpdateThread.h"

#include "engine/ClientEngineBase.h"
#include "engine/EngineLog.h"

#include <chrono>

void ProgressUpdateThread::run()
{
    ENGINE_LOG(LogDebug) << "virtual void ProgressUpdateThread::run()";
    for (;;) {
        // This runs before the first flag test, so it happens once even after an early stop.
        mEngine->checkDlnaProgress();
        std::unique_lock<std::mutex> lock(mLock);
        if (mWake.wait_for(lock, std::chrono::milliseconds(kPeriodMs), [this] { return mStopFlag; }))
            return;
    }
}

void ProgressUpdateThread::StopUpdate()
{
    ENGINE_LOG(LogDebug) << "void ProgressUpdateThread::StopUpdate()";
    std::lock_guard<std::mutex> lock(mLock);
    mStopFlag = true;
    mWake.notify_all();
}
