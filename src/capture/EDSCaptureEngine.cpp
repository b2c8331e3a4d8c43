/*
 * Polling capture engine: a CaptureThread loop grabs the primary screen geometry through
 * EDSDesktop, scales the image to the target rectangle when sizes differ, and hands it to the
 * callback through the engine. The engine keeps the callback, user pointer and target under
 * mvLock, and the thread reads them through targetRect and mfPerformCallback. Start and stop go to
 * the CaptureThread; close only stops. The target and the extend flag are read once at the start
 * of each run.
 */
#include "capture/EDSCaptureEngine.h"

#include "capture/CaptureLog.h"
#include "capture/CaptureThread.h"
#include "capture/EDSDesktop.h"
#include "capture/EDSScreenGrabberImage.h"
#include "capture/TimestampSync.h"

#include <QElapsedTimer>

#include <pthread.h>

#include <chrono>
#include <cstring>

// The thread object exists from construction; no thread runs until mpStart.
EDSCaptureEngine::EDSCaptureEngine() : mvCaptureThread(std::make_unique<CaptureThread>(this))
{
}

EDSCaptureEngine::~EDSCaptureEngine()
{
    // Resetting stops and joins the capture thread while the engine's members still exist.
    mvCaptureThread.reset();
}

void EDSCaptureEngine::mpInitialize(int, bool)
{
}

void EDSCaptureEngine::mpSetCaptureEngineType(EDSCapturingEngineType)
{
}

void EDSCaptureEngine::mpOpen(CAPTURE_CALLBACK callback, void* user, int width, int height, void*)
{
    std::lock_guard<std::mutex> lock(mvLock);
    mvCallback = callback;
    mvUser = user;
    mvWidth = width;
    mvHeight = height;
    // The right and bottom edges are inclusive: (1280, 720) gives right 1279 and a 1280 × 720
    // rect; a zero size gives an empty rect, which run() treats as no scaling.
    mvTargetRect = QRect(QPoint(0, 0), QPoint(width - 1, height - 1));
}

void EDSCaptureEngine::mpStart()
{
    CAPTURE_LOG(LogDebug) << "EDSCapureEngine: Starting capture engine ...";
    mvCaptureThread->mpStart();
}

void EDSCaptureEngine::mpStop()
{
    CAPTURE_LOG(LogDebug) << "EDSCapureEngine: Stopping capture engine ...";
    mvCaptureThread->mpStop();
}

void EDSCaptureEngine::mpClose()
{
    CAPTURE_LOG(LogDebug) << "EDSCaptureEngine: Closing capture engine ...";
    // Only stops: the callback and user pointer stay set.
    mpStop();
}

void EDSCaptureEngine::mpSetExtendDisplay(bool extend)
{
    mvExtendDisplay = extend;
}

void EDSCaptureEngine::mpGetWindowSize(int& width, int& height)
{
    const QRect geometry = EDSDesktop::mfGetScreenGeometryForMode(mvExtendDisplay);
    // QRect's right and bottom are inclusive, hence the + 1.
    width = geometry.right() - geometry.left() + 1;
    height = geometry.bottom() - geometry.top() + 1;
}

void EDSCaptureEngine::mpGetWindowBpp(unsigned short& bitsPerPixel)
{
    bitsPerPixel = 32;
}

QRect EDSCaptureEngine::targetRect()
{
    std::lock_guard<std::mutex> lock(mvLock);
    return mvTargetRect;
}

void EDSCaptureEngine::mfScaleImage(EDSScreenGrabberImage* source, EDSScreenGrabberImage* target)
{
    const QRect rect = targetRect();
    // If the target cannot take the new size or has no buffer, it is left as is and
    // mfPerformCallback skips it.
    if (!target->mpSetProperties(rect.size(), QImage::Format_RGB32) || !target->mfGetBuffer())
        return;
    // Aspect ratio is ignored; the target size is filled exactly.
    const QImage scaled = source->mfCreateImage().scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.size() != rect.size())
        return;
    // Copied row by row, width × 4 bytes, because the target's scan lines may be spaced
    // differently.
    for (int y = 0; y < scaled.height(); ++y)
        std::memcpy(target->mfGetScanLine(unsigned(y)), scaled.constScanLine(y), size_t(rect.width()) * 4);
}

void EDSCaptureEngine::mfPerformCallback(EDSScreenGrabberImage* image)
{
    CAPTURE_CALLBACK callback = nullptr;
    void* user = nullptr;
    {
        // Copied under the lock, then called without it, so mpOpen is not blocked by a slow
        // callback.
        std::lock_guard<std::mutex> lock(mvLock);
        callback = mvCallback;
        user = mvUser;
    }
    // A null user pointer also skips the frame.
    if (!callback || !user || !image->mfGetBuffer())
        return;
    FRAME_CONTAINER frame{image->mfGetBuffer(),
                          0,
                          int64_t(TimestampSync::sharedInstance()->sampleNumber(true)),
                          int64_t(image->mfGetWidth()) * image->mfGetHeight() * 4,
                          image->mfGetWidth(),
                          image->mfGetHeight()};
    callback(&frame, user);
}

CaptureThread::CaptureThread(EDSCaptureEngine* engine) : mvEngine(engine)
{
}

CaptureThread::~CaptureThread()
{
    mpStop();
    mvEngine = nullptr;
}

void CaptureThread::mpStart()
{
    mvStop = false;
    if (mvRunning)
        return; // a run is going: it simply goes on
    if (mvThread.joinable())
        mvThread.join(); // a finished run
    // Set before the thread starts so a second mpStart sees the run.
    mvRunning = true;
    mvThread = std::thread(&CaptureThread::run, this);
}

void CaptureThread::mpStop()
{
    mvStop = true;
    if (mvThread.joinable())
        mvThread.join();
}

void CaptureThread::run()
{
    pthread_setname_np(pthread_self(), "EDSCapture");
    try {
        QElapsedTimer heartbeat;
        heartbeat.start();
        EDSDesktop desktop;
        desktop.mfSetExtendDisplay(mvEngine->mpIsExtendDisplay());
        const QRect geometry = EDSDesktop::mfGetPrimaryScreenGeometry();
        const QRect target = mvEngine->targetRect();
        CAPTURE_LOG(LogDebug) << "EDSCapture: capture thread starting ...";
        // Scales only for a non-empty target of a different size: 1280 × 720 on a 1920 × 1080
        // screen is scaled, while an empty or 1920 × 1080 target passes the grab directly.
        const bool scale = target.right() >= target.left() && target.bottom() >= target.top() &&
            !(target.width() == geometry.width() && target.height() == geometry.height());
        // Integer milliseconds per frame.
        const qint64 period = 1000 / kFramesPerSecond;
        while (!mvStop) {
            // A heartbeat log line roughly every 60 s.
            if (heartbeat.elapsed() > 60000) {
                CAPTURE_LOG(LogDebug) << "EDSCapture: capture thread is still running ...";
                heartbeat.restart();
            }
            EDSScreenGrabberImage grabbed(0, nullptr, nullptr);
            EDSScreenGrabberImage scaled(0, nullptr, nullptr);
            QElapsedTimer frame;
            frame.start();
            if (desktop.mfGrabScreen(geometry, mvAlphaBlending, &grabbed, true)) {
                if (!scale) {
                    mvEngine->mfPerformCallback(&grabbed);
                } else {
                    mvEngine->mfScaleImage(&grabbed, &scaled);
                    mvEngine->mfPerformCallback(&scaled);
                }
            } else {
                CAPTURE_LOG(LogError) << "EDSCapture: Could not grab screen data ...";
            }
            const qint64 spent = frame.elapsed();
            // Sleeps the rest of the period: with a 33 ms period and a 20 ms grab, 13 ms.
            if (spent < period && !mvStop)
                std::this_thread::sleep_for(std::chrono::milliseconds(period - spent));
        }
        CAPTURE_LOG(LogDebug) << "EDSCapture: capture thread finished ...";
    } catch (const std::exception& e) {
        CAPTURE_LOG(LogError) << "EDSCapture: capture thread failed: " << e.what();
    }
    // Cleared on exit so the next mpStart joins this run and starts a new one.
    mvRunning = false;
}
