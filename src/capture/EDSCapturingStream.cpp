/*
 * Builds and starts a platform stream of the main display in its constructor, keeps the latest
 * complete surface and forwards it to the listener. Destruction stops the stream, waits a bounded
 * time for the stop report and then destroys it. mvLock guards mvSurface and mvStopped; listener
 * calls run outside it.
 */
#include "capture/EDSCapturingStream.h"

#include "capture/CaptureLog.h"

#include <QDateTime>
#include <QThread>

#include <chrono>

EDSCapturingStream::EDSCapturingStream(EDSCapturingEngineListener* listener, bool, QSize size, bool showCursor,
                                       float maxFramesPerSecond, std::shared_ptr<DisplayServer> server)
    : mvListener(listener)
{
    CAPTURE_LOG(LogDebug) << QString("[EDSCapturingStream::EDSCapturingStream] W: %1 H: %2 %3")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(quintptr(QThread::currentThreadId()));
    PlatformDisplayStream::Properties properties;
    properties.showCursor = showCursor;
    // E.g. 25 fps gives 40000 µs between frames; zero or a negative rate gives no limit.
    properties.minimumIntervalUs = maxFramesPerSecond > 0 ? int64_t(1e6f / maxFramesPerSecond) : 0;
    if (server)
        mvStream = server->createDisplayStream(
            server->mainDisplayID(), size.width(), size.height(), properties,
            [this](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
                mpHandleNewFrame(status, std::move(surface));
            });
    // Marked running only after a successful start; on failure the object stays without a stream.
    if (mvStream && mvStream->start() == 0) {
        std::lock_guard<std::mutex> lock(mvLock);
        mvStopped = false;
    } else {
        mvStream.reset();
        CAPTURE_LOG(LogWarn) << "[EDSCapturingStream::EDSCapturingStream] Could not create display stream.";
    }
}

EDSCapturingStream::~EDSCapturingStream()
{
    CAPTURE_LOG(LogDebug) << "[EDSCapturingStream::~EDSCapturingStream]";
    {
        std::lock_guard<std::mutex> lock(mvLock);
        // The held surface is dropped before stopping.
        mpReleaseSurface();
    }
    if (!mvStream)
        return;
    mvStream->stop();
    {
        // Bounded: a platform that never reports the stop cannot hang us;
        // destroying its stream below still waits for its thread.
        std::unique_lock<std::mutex> lock(mvLock);
        if (!mvStoppedChanged.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return mvStopped; }))
            CAPTURE_LOG(LogWarn) << "[EDSCapturingStream::~EDSCapturingStream] no stop report in time";
    }
    mvStream.reset();
}

void EDSCapturingStream::mpHandleNewFrame(PlatformDisplayStream::FrameStatus status,
                                          std::shared_ptr<const PlatformSurface> surface)
{
    std::shared_ptr<const PlatformSurface> handOver;
    {
        std::lock_guard<std::mutex> lock(mvLock);
        switch (status) {
        case PlatformDisplayStream::FrameStatus::Stopped:
            mvStopped = true;
            mvStoppedChanged.notify_all();
            break;
        case PlatformDisplayStream::FrameStatus::Complete:
            // Without a listener, complete frames are not retained.
            if (!mvListener)
                break;
            // The previous surface is released first, so a report without a surface leaves none
            // held.
            mpReleaseSurface();
            if (surface) {
                mpRetainSurface(std::move(surface));
                // A copy taken under the lock keeps the surface alive for mpSendFrame outside it.
                handOver = mvSurface;
            }
            break;
        // Other statuses are ignored.
        default:
            break;
        }
    }
    mpSendFrame(handOver);
}

void EDSCapturingStream::mpRetainSurface(std::shared_ptr<const PlatformSurface> surface)
{
    mvSurface = std::move(surface);
}

void EDSCapturingStream::mpReleaseSurface()
{
    mvSurface.reset();
}

// Runs with no lock held: the listener may call back into the stream. The
// shared pointer keeps the pixels alive for the call.
void EDSCapturingStream::mpSendFrame(const std::shared_ptr<const PlatformSurface>& surface)
{
    if (!surface || !surface->baseAddress() || !mvListener)
        return;
    mvListener->mpHandleFrameCallback(const_cast<char*>(reinterpret_cast<const char*>(surface->baseAddress())),
                                      (unsigned long)surface->bytesPerRow, QSize(surface->width, surface->height));
}

void EDSCapturingStream::mpOnReSendFrameTimeout()
{
    std::shared_ptr<const PlatformSurface> held;
    {
        std::lock_guard<std::mutex> lock(mvLock);
        // Resends the last held surface; nothing is sent when none is held.
        held = mvSurface;
    }
    mpSendFrame(held);
}
