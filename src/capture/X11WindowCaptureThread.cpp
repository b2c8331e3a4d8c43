/*
 * Runs a capture loop on its own thread: every 5 ms it grabs the current window through the
 * platform layer and emits a copy as a QImage, while stopCapture, callable from any thread, wakes
 * the wait and ends the loop. setWindowID may change the window between passes.
 */
#include "capture/X11WindowCaptureThread.h"

#include "capture/CaptureLog.h"
#include "platform/PlatformWindows.h"

#include <cstring>
#include <vector>

X11WindowCaptureThread::X11WindowCaptureThread(unsigned int windowID, std::string displayName, QObject* parent)
    : QThread(parent), m_windowID(windowID), m_displayName(std::move(displayName))
{
    setObjectName(QStringLiteral("WindowCapture"));
}

X11WindowCaptureThread::~X11WindowCaptureThread()
{
    // Stop first so the loop leaves its wait, then join the thread before the members go away.
    stopCapture();
    wait();
}

void X11WindowCaptureThread::stopCapture()
{
    // Setting the flag under the wait mutex keeps a waiter from missing the notification between
    // its check and its sleep.
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_stop = true;
    m_wake.notify_all();
}

void X11WindowCaptureThread::setWindowID(unsigned int windowID)
{
    CAPTURE_LOG(LogDebug) << "void X11WindowCaptureThread::setWindowID(unsigned int)";
    m_windowID = windowID;
}

bool X11WindowCaptureThread::waitOrStop(int ms)
{
    std::unique_lock<std::mutex> lock(m_waitLock);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void X11WindowCaptureThread::run()
{
    CAPTURE_LOG(LogDebug) << "virtual void X11WindowCaptureThread::run()";
    if (m_stop)
        return;
    std::unique_ptr<PlatformWindows> windows = PlatformWindows::open(m_displayName);
    if (!windows) {
        CAPTURE_LOG(LogError) << "X11WindowCaptureThread: no display to capture from";
        Q_EMIT sgContentClosed();
        return;
    }
    std::vector<uint8_t> pixels;
    int misses = 0;
    while (!waitOrStop(5)) {
        const unsigned int id = m_windowID;
        int width = 0, height = 0;
        // The id is read once per pass so a concurrent setWindowID cannot split a pass; pictures
        // of a single pixel or less count as misses.
        if (id != 0 && windows->grab(id, pixels, width, height) && width * height > 1) {
            QImage image(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * width * 4, size_t(width) * 4);
            Q_EMIT sgCapturedNewFrame(image);
            misses = 0;
            continue;
        }
        // With no window chosen, the pass waits the miss delay, and a stop during that wait ends
        // the loop.
        if (id == 0 && waitOrStop(m_missWaitMs))
            break;
        if (++misses >= kMaxMisses) {
            CAPTURE_LOG(LogInfo) << "X11WindowCaptureThread: the window is gone";
            Q_EMIT sgContentClosed();
            break;
        }
        Q_EMIT sgWindowIDMissed();
        if (m_stop)
            break;
    }
}
