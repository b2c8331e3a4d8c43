/*
 * Runs the three background threads a KSDController starts once a renderer is bound, and the path
 * by which playback ends. RefreshMediaProgress polls the renderer's position and, after repeated
 * timeouts, probes it with a volume call before disconnecting. CoverDetection advances m_progress
 * as a local clock and watches for the renderer's own time staying at zero. PlaybackStopDectction
 * reads the transport state from the registry's layer and decides when playback has ended or was
 * stopped. Playback ends through OnStopEx or OnDisconnectEx, which start CloseDMC through
 * StartCloseThread; CloseDMC waits for the workers, closes the device, then calls OnStop or
 * OnDisconnect.
 */
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/DLNAUtils.h"
#include "dlna/playback/KSDController.h"
#include "dlna/playback/KSDControllerRegistry.h"

#include <pthread.h>

namespace
{

constexpr int kStatePlaying = 0;
constexpr int kStateStopped = 1;
constexpr int kStatePaused = 2;
constexpr int kStateNoMedia = 5;
constexpr int kKindImage = 2;
// Consecutive unanswered position polls before the renderer is checked.
constexpr int kRefreshTimeoutLimit = 4;
// Progress seconds from which a renderer stuck at 0 counts as taken over.
constexpr int kOverrideFrom = 9;
// Consecutive checking passes with the override condition before OnStopEx(-4) is called.
constexpr int kOverridePasses = 4;
// Passes with a transport error before playback counts as lost.
constexpr int kErrorPasses = 6;
// Playback seconds below which a transport error does not count towards kErrorPasses.
constexpr int kErrorFromSeconds = 6;

} // namespace

int KSDController::BindingAllThredFun()
{
    // Without a bound renderer no worker starts and DLNA_ERR_NO_DEVICE is returned.
    if (!Bound())
        return DLNA_ERR_NO_DEVICE;
    DLNA_LOG("======== BindingAllThredFun Start by ID: %d ========", m_instance);
    std::lock_guard<std::mutex> workers(m_workersLock);
    // A close asked for while the renderer was being bound wins: workers
    // started now would outlive the closer's wait for them.
    if (m_stop)
        return DLNA_ERR_ACTION_FAILED;
    // Earlier workers are joined first: assigning a new std::thread to one that is still joinable
    // would end the process through std::terminate.
    JoinThread(m_refreshThread);
    JoinThread(m_coverThread);
    JoinThread(m_stopDetectionThread);
    // The stopped flags are cleared before the threads start, so the new workers are not reported
    // stopped before they run.
    m_refreshStopped = false;
    m_coverStopped = false;
    m_stopDetectionStopped = false;
    m_refreshThread = std::thread([this] { RefreshMediaProgress(); });
    m_coverThread = std::thread([this] { CoverDetection(); });
    m_stopDetectionThread = std::thread([this] { PlaybackStopDectction(); });
    DLNA_LOG("======== BindingAllThredFun End by ID: %d ========", m_instance);
    return 0;
}

void KSDController::RefreshMediaProgress()
{
    pthread_setname_np(pthread_self(), "dlna-refresh");
    DLNA_LOG("======== RefreshMediaProgress is Start by ID: %d ========", m_instance);
    // m_refreshTimeouts counts consecutive failed position polls; CoverDetection advances its
    // clock only while it is zero.
    m_refreshTimeouts = 0;
    while (m_connectionState && !m_stop) {
        bool sleep = true;
        if (s_pauseFlag) {
            m_refreshStopped = true;
        } else if (Bound() && m_played && !m_playbackEnded) {
            bool secondStage = false;
            // While a status request is pending, the count restarts at zero, so polls failing
            // around it do not add up.
            if (m_pendingStatus || !m_connectionState) {
                m_refreshTimeouts = 0;
            } else if (m_transportState != kStatePlaying && m_transportState != kStatePaused) {
                // Outside playing and paused no poll is made; the probe runs only if the count
                // already stands at the limit.
                secondStage = m_refreshTimeouts == kRefreshTimeoutLimit;
            } else {
                // At progress 0 it first waits up to a second on m_positionEvent before polling.
                if (m_progress == 0)
                    m_positionEvent.WaitUntilTimeout(1000);
                if (GetMediaProgressEx() == 0) {
                    m_refreshTimeouts = 0;
                } else {
                    ++m_refreshTimeouts;
                    DLNA_LOG("======== The %d time refresh status failed for time-out from DMR by ID: %d ========",
                             m_refreshTimeouts.load(), m_instance);
                    // A failed poll retries without the usual wait, so failures come in quick
                    // succession: counts 1, 2 and 3 only log, and 4 starts the second stage.
                    sleep = false;
                    secondStage = m_refreshTimeouts == kRefreshTimeoutLimit;
                }
            }
            if (secondStage) {
                DLNA_LOG("Start second stage timeout check by ID %d", m_instance);
                // The volume call is a second probe: if the renderer answers it, the controller
                // stays connected and polling goes on; otherwise it is disconnected with -2 and
                // this thread ends.
                if (SetVolLevelEx(m_volume) == 0) {
                    DLNA_LOG("Although the polling function is satify the timeout condition, the second stage is not "
                             "by ID %d",
                             m_instance);
                } else {
                    std::string target;
                    {
                        std::lock_guard<std::mutex> guard(m_rendererLock);
                        target = m_targetAddress;
                    }
                    bool listed = false;
                    // Whether the renderer is still in the registry's list only chooses the log
                    // message; both cases disconnect.
                    for (const RendererLayer::Renderer& r : KSDControllerRegistry::Instance().Renderers())
                        listed = listed || r.address == target;
                    if (listed)
                        DLNA_LOG("======== The device may be closed or DMR crashed by ID: %d ========", m_instance);
                    else
                        DLNA_LOG("======== The DMR has been removed by ID: %d ========", m_instance);
                    OnDisconnectEx(-2);
                    break;
                }
            }
        }
        // WaitStop returning true ends the loop; right after a timeout the wait is skipped.
        if (sleep && WaitStop(m_positionEvent, 12, 500))
            break;
    }
    m_refreshStopped = true;
    DLNA_LOG("======== RefreshMediaProgress is Stopped by ID: %d ========", m_instance);
}

void KSDController::CoverDetection()
{
    pthread_setname_np(pthread_self(), "dlna-cover");
    SetCurrentPlaybackURI("");
    DLNA_LOG("======== Cover Detection loop is Start by ID: %d ========", m_instance);
    // Counts consecutive checking passes where the renderer reports time 0 while m_progress has
    // moved on.
    int overrides = 0;
    while (m_connectionState && !m_stop) {
        if (s_pauseFlag) {
            m_coverStopped = true;
        } else if (Bound()) {
            int duration;
            int kind;
            {
                std::lock_guard<std::mutex> guard(m_textLock);
                duration = m_media.duration;
                kind = m_media.mediaKind;
            }
            int state = m_dmrState;
            bool check = true;
            if (state == kStatePlaying) {
                // The local counter grows by one per pass only while playing, with no failed poll
                // and no pending seek, and it stops at the duration.
                if (m_refreshTimeouts == 0 && !m_seekPending && m_progress < duration)
                    ++m_progress;
            } else {
                // A stopped transport resets the counter to 0; the override check runs in paused
                // but in no other non-playing state.
                if (m_transportState == kStateStopped)
                    m_progress = 0;
                check = state == kStatePaused;
            }
            // Images and a pending seek are never checked for override.
            if (check && kind != kKindImage && !m_seekPending) {
                if (m_rendererTime != 0) {
                    overrides = 0;
                } else if (m_progress >= kOverrideFrom && m_progress < duration) {
                    DLNA_LOG("======== Over ridden between streaming and projection between relativeTime %d and "
                             "progress %d for %d times by ID: %d ========",
                             0, m_progress.load(), overrides, m_instance);
                    if (++overrides == kOverridePasses) {
                        OnStopEx(-4);
                        overrides = 0;
                    }
                } else {
                    overrides = 0;
                }
            }
        }
        if (WaitStop(m_coverEvent, 10, 100))
            break;
    }
    m_coverStopped = true;
    DLNA_LOG("======== Cover Detection is Stopped by ID: %d ========", m_instance);
}

void KSDController::PlaybackStopDectction()
{
    pthread_setname_np(pthread_self(), "dlna-stopdetect");
    DLNA_LOG("======== OnStop Detection is Start by ID: %d ========", m_instance);
    // -2 marks that no state has been seen yet, so the first state is taken as it is even when out
    // of range.
    int previous = -2;
    int endCount = 0;
    int stopCount = 0;
    int errorCount = 0;
    bool errorStopDone = false;
    bool justStopped = false;
    while (m_connectionState && !m_stop) {
        if (s_pauseFlag) {
            m_stopDetectionStopped = true;
        } else if (Bound()) {
            int duration;
            {
                std::lock_guard<std::mutex> guard(m_textLock);
                duration = m_media.duration;
            }
            // During a seek the target replaces the counter, so the end checks below see where
            // playback is heading.
            if (m_seekPending)
                m_progress = m_seekTarget.load();
            int progress = m_progress;
            int left = duration - progress;
            // Near the end (one or two seconds left, or past the duration) and at second 2,
            // ReAcquireDMRState is called.
            if (left == 1 || left == 2 || left < 0 || progress == 2)
                ReAcquireDMRState();
            // The renderer's own transport state, kept current by its events.
            RendererLayer::Connection connection;
            std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
            // 6 is used when the layer or the bound connection is missing.
            int state = 6;
            if (layer && layer->GetConnection(BoundKey(), connection)) {
                state = connection.transportState;
                m_transportError = connection.transportStatus == "ERROR_OCCURRED" ? 1 : 0;
            }
            // After the first pass, a state outside 0 to 6 is replaced by the previous one.
            if (previous != -2 && (state < 0 || state > 6)) {
                DLNA_LOG("DMR Error State: %d from %s by ID %d", state, RendererName().c_str(), m_instance);
                state = previous;
            }
            m_transportState = state;
            DLNA_LOG("DMR State: %s\tAV Transport: %s\tPlayback Time:%d/%d from %s by ID %d", strConverter4State(state),
                     m_transportError == 1 ? "ERROR_OCCURRED" : "OK", duration, progress, RendererName().c_str(),
                     m_instance);
            // With duration 100, a counter of 97, 98 or 99 marks the end; so does endCount passing
            // 10, which lets a waiting end complete on its own.
            if ((duration != 0 && progress != 0 && progress >= duration - 3 && progress <= duration - 1) ||
                endCount > 10) {
                m_endReached = true;
                endCount = 0;
                justStopped = false;
            }
            // A change from playing or paused to stopped is kept in m_stoppedSeen until a stop
            // decision uses it.
            if ((previous == kStatePlaying || previous == kStatePaused) && state == kStateStopped) {
                m_stoppedSeen = true;
                stopCount = 0;
                justStopped = false;
            } else if (m_transportError == 1) {
                // With a seek target set, a transport error is ignored; during a seek without a
                // target the counter restarts at 0.
                if (m_seekTarget != 0) {
                } else if (m_seekPending) {
                    m_progress = 0;
                } else if (!errorStopDone && progress >= kErrorFromSeconds) {
                    // errorCount is compared before it grows, so OnStopEx(-2) comes on the seventh
                    // error pass at 6 seconds or more; errorStopDone then blocks further error
                    // stops until a pass without error.
                    if (errorCount++ == kErrorPasses) {
                        OnStopEx(-2);
                        errorCount = 0;
                        errorStopDone = true;
                    }
                }
            } else {
                errorStopDone = false;
            }
            if (m_seekTarget == duration && duration != 0) {
                DLNA_LOG("======== Seek Time Equals Duration by ID: %d ========", m_instance);
                m_endReached = true;
            }
            if (!justStopped) {
                // The counter stays at the duration once there: the renderer
                // stopping in that same pass ends playback now, not ten passes on.
                const bool counterAtEnd = duration != 0 && progress >= duration;
                // Stopped and at the end: stops with -1 at once if endCount is 0 or the counter
                // reached the duration. Otherwise it keeps counting until endCount passes 10 and
                // the end check above resets it to 0.
                if (m_stoppedSeen && m_endReached) {
                    if (endCount == 0 || counterAtEnd) {
                        OnStopEx(-1);
                        m_seekTarget = 0;
                        m_endReached = false;
                        m_stoppedSeen = false;
                        // justStopped keeps these branches from firing again until a new end or
                        // stop is seen.
                        justStopped = true;
                    } else {
                        ++endCount;
                    }
                } else if (m_endReached) {
                    if (++endCount == 2) {
                        OnStopEx(-1);
                        m_seekTarget = 0;
                        m_endReached = false;
                        m_stoppedSeen = false;
                        endCount = 0;
                        justStopped = true;
                    }
                } else if (m_stoppedSeen && !errorStopDone) {
                    if (++stopCount == 2) {
                        OnStopEx(-3);
                        m_seekTarget = 0;
                        m_stoppedSeen = false;
                        stopCount = 0;
                        justStopped = true;
                    }
                }
            }
            previous = state;
        }
        if (WaitStop(m_stopDetectionEvent, 10, 100))
            break;
    }
    m_stopDetectionStopped = true;
    DLNA_LOG("======== OnStop Detection is Stopped by ID: %d ========", m_instance);
}

void KSDController::OnStopEx(int reason)
{
    // m_stop is set first so each worker loop leaves at its next check, even for an image where
    // the rest is skipped.
    m_stop = true;
    ReAcquireDMRState();
    int kind;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        kind = m_media.mediaKind;
    }
    // For images only reason -4 goes further.
    if (reason != -4 && kind == kKindImage)
        return;
    DLNA_LOG("======== OnStop reason: %d in %s by ID: %d ========", reason, RendererName().c_str(), m_instance);
    // m_playbackEnded, which keeps RefreshMediaProgress from polling, is set in every case except
    // -4 on non-image media.
    if (reason != -4 || kind == kKindImage)
        m_playbackEnded = true;
    m_pendingStatus = false;
    m_progress = 0;
    m_rendererTime = 0;
    m_dmrState = kStateNoMedia;
    m_stopReason = reason;
    // While m_busy is set, no close thread is started here.
    if (m_busy)
        return;
    StartCloseThread();
}

bool KSDController::OnDisconnectEx(int reason)
{
    DLNA_LOG("======== OnDisconnect reason: %d in %s by ID: %d ========", reason, RendererName().c_str(), m_instance);
    // Clearing m_connectionState makes each worker loop leave at its next check; the call always
    // returns true.
    m_connectionState = false;
    m_stopReason = reason;
    StartCloseThread();
    return true;
}

void KSDController::StartCloseThread()
{
    std::lock_guard<std::mutex> guard(m_closeLock);
    // A second end while a close is under way is the same end.
    if (m_closing || m_closeDisabled)
        return;
    // An earlier close may still be in its hook, which may wait for replies
    // of the thread asking here: it is joined by the destructor, never here.
    if (m_closeThread.joinable())
        m_oldCloseThreads.push_back(std::move(m_closeThread));
    m_closing = true;
    m_closeThread = std::thread([this] { CloseDMC(); });
}

void KSDController::CloseDMC()
{
    pthread_setname_np(pthread_self(), "dlna-close");
    DLNA_LOG("======== Close DMC structure by ID: %d ========", m_instance);
    m_stop = true;
    Event wait;
    // Polls every 300 ms until AllStopped reports true, and stops waiting once destruction has
    // begun.
    while (!AllStopped() && !m_inDestruction)
        wait.WaitUntilTimeout(300);
    CloseDevice();
    // The reason is read after CloseDevice, so a reason set during it is the one reported.
    int reason = m_stopReason;
    // During destruction no callback is made and m_closing stays set, so StartCloseThread starts
    // no further close.
    if (m_inDestruction)
        return;
    // m_closing is cleared before the callback, so the callback may itself start a new close.
    m_closing = false;
    // -2 reports a disconnect; every other reason reports a stop with that code.
    if (reason == -2)
        OnDisconnect(-2);
    else
        OnStop(reason);
}
