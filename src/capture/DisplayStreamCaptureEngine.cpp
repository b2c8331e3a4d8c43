/*
 * Adapts a DisplayStream to the CaptureEngine interface. mpInitialize picks the display; mpOpen
 * sets the size, opens the stream, sizes the copy buffer and starts the delivery thread; mpStart
 * and mpStop start and stop the stream; mpClose closes it and joins the thread. onNewFrame, on the
 * platform thread, counts a notification and wakes the delivery thread, which under mvLock takes
 * the newest frame and calls the capture callback. The delivery thread ends once it sees the
 * stream closed.
 */
#include "capture/DisplayStreamCaptureEngine.h"

#include "common/ICLoggerModel.h"

#include <QString>

#include <pthread.h>

#include <chrono>
#include <new>

namespace
{
ICLoggerStream debugLog()
{
    // Returns a debug-level logger stream for the trace lines below.
    return ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogDebug);
}

int64_t nowMs()
{
    // Wall-clock milliseconds since the epoch, used as each frame's timestamp.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

DisplayStreamCaptureEngine::DisplayStreamCaptureEngine(std::shared_ptr<DisplayServer> server)
    : mvServer(std::move(server))
{
    debugLog() << "DisplayStreamCaptureEngine::DisplayStreamCaptureEngine()";
    if (mvServer)
        mvDisplayID = mvServer->mainDisplayID();
}

DisplayStreamCaptureEngine::~DisplayStreamCaptureEngine()
{
    debugLog() << "virtual DisplayStreamCaptureEngine::~DisplayStreamCaptureEngine()";
    // Closing first joins the delivery thread, which reads mvStream, before the stream is
    // destroyed.
    mpClose();
    mvStream.reset();
}

void DisplayStreamCaptureEngine::ensureStream()
{
    if (mvStream)
        return;
    // Created once and reused across opens; setOpaque(false) keeps the platform's fourth byte.
    mvStream = std::make_unique<DisplayStream>(mvServer);
    mvStream->setListener(this);
    mvStream->setOpaque(false);
}

void DisplayStreamCaptureEngine::mpInitialize(int displayIndex, bool)
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpInitialize(int, bool)";
    ensureStream();
    unsigned int display = mvServer ? mvServer->mainDisplayID() : 0;
    // E.g. index 2 with three active displays picks displays[1]; index 4 with three falls back to
    // the main display. The list is capped at kMaxDisplays = 256.
    if (displayIndex > 0 && mvServer) {
        const std::vector<uint32_t> displays = mvServer->activeDisplayList(kMaxDisplays);
        if (displays.size() >= size_t(displayIndex))
            display = displays[size_t(displayIndex) - 1];
    }
    mvDisplayID = display;
    // setDisplayID returns 1 while the stream is open, but mvDisplayID is updated regardless.
    mvStream->setDisplayID(display);
}

void DisplayStreamCaptureEngine::mpSetCaptureEngineType(EDSCapturingEngineType)
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpSetCaptureEngineType(EDSCapturingEngineType)";
}

void DisplayStreamCaptureEngine::mpOpen(CAPTURE_CALLBACK callback, void* user, int width, int height, void*)
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpOpen(CAPTURE_CALLBACK, void *, int, int, void *)";
    // Reopening while a delivery thread exists closes first, which joins that thread.
    if (mvEventThread.joinable())
        mpClose();
    ensureStream();
    mvCallback = callback;
    mvUser = user;
    mvWidth = width;
    mvHeight = height;
    // Negative sizes become 0, which setOutputResolution rejects, so the previous size stays; with
    // none set, open() returns 2.
    mvStream->setOutputResolution(unsigned(width > 0 ? width : 0), unsigned(height > 0 ? height : 0));
    mvStream->open();

    const auto output = mvStream->getOutputResolution();
    // Uses the stream's actual output size, e.g. 1280 × 720 × 4 = 3,686,400 bytes.
    mvFrameSize = int64_t(output.first) * output.second * 4;
    // The buffer only grows: reopening at a smaller size reuses the larger allocation.
    if (size_t(mvFrameSize) > mvFrameBuffer.size()) {
        try {
            mvFrameBuffer.assign(size_t(mvFrameSize), 0);
        } catch (const std::bad_alloc&) {
            ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
                << "DisplayStreamCaptureEngine: no memory for a frame of " << static_cast<long long>(mvFrameSize)
                << " bytes";
            // Closing the stream makes the delivery thread, started below, exit as soon as it sees
            // the closed status.
            mvStream->close();
            mvFrameBuffer.clear();
            mvFrameSize = 0;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mvLock);
        // Notifications left from a previous run must not trigger a delivery.
        mvPending = 0;
    }
    // Started even if open failed; the thread then ends at once on the closed status.
    mvEventThread = std::thread(&DisplayStreamCaptureEngine::eventHandlerThread, this);
}

void DisplayStreamCaptureEngine::mpStart()
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpStart()";
    if (!mvStream)
        return;
    // Started outside the engine lock: the platform may wait for its previous
    // run's thread, which can be waiting for this lock in onNewFrame.
    mvStream->start();
    std::lock_guard<std::mutex> lock(mvLock);
    // Notifying under the lock wakes the delivery thread, which waits while the status is OPEN.
    mvCondition.notify_all();
}

void DisplayStreamCaptureEngine::mpStop()
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpStop()";
    if (mvStream)
        mvStream->stop();
}

void DisplayStreamCaptureEngine::mpClose()
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpClose()";
    // Closed outside the engine lock: stopping waits for the platform's last
    // report, whose onNewFrame may be waiting for this lock.
    if (mvStream)
        mvStream->close();
    {
        std::lock_guard<std::mutex> lock(mvLock);
        // Wakes the delivery thread so it sees the closed status and exits before the join.
        mvCondition.notify_all();
    }
    if (mvEventThread.joinable())
        mvEventThread.join();
}

void DisplayStreamCaptureEngine::mpSetExtendDisplay(bool)
{
    // The flag is accepted and ignored.
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpSetExtendDisplay(bool)";
}

void DisplayStreamCaptureEngine::mpGetWindowSize(int& width, int& height)
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpGetWindowSize(int &, int &)";
    // Both are 0 without a server.
    width = mvServer ? mvServer->displayPixelsWide(mvDisplayID) : 0;
    height = mvServer ? mvServer->displayPixelsHigh(mvDisplayID) : 0;
}

void DisplayStreamCaptureEngine::mpGetWindowBpp(unsigned short& bitsPerPixel)
{
    debugLog() << "virtual void DisplayStreamCaptureEngine::mpGetWindowBpp(unsigned short &)";
    const QString encoding = mvServer ? QString::fromStdString(mvServer->displayPixelEncoding(mvDisplayID)) : QString();
    // Encoding strings are compared case-insensitively; any other encoding gives 0.
    if (encoding.compare(QLatin1String("--------RRRRRRRRGGGGGGGGBBBBBBBB"), Qt::CaseInsensitive) == 0)
        bitsPerPixel = 32;
    else if (encoding.compare(QLatin1String("-RRRRRGGGGGBBBBB"), Qt::CaseInsensitive) == 0)
        bitsPerPixel = 16;
    else if (encoding.compare(QLatin1String("PPPPPPPP"), Qt::CaseInsensitive) == 0)
        bitsPerPixel = 8;
    else
        bitsPerPixel = 0;
}

std::shared_ptr<const void> DisplayStreamCaptureEngine::mpHoldFrame(const FRAME_CONTAINER* frame)
{
    // Only the frame being delivered in place matches; copied frames give null, and after the
    // callback returns mvDelivering is reset, so the result is null too.
    if (!frame || !mvDelivering || frame->data != mvDelivering->baseAddress())
        return nullptr;
    return mvDelivering;
}

const FrameChanges* DisplayStreamCaptureEngine::mpFrameChanges(const FRAME_CONTAINER* frame)
{
    if (!frame || !mvDelivering || frame->data != mvDelivering->baseAddress())
        return nullptr;
    return &mvDelivering->changes;
}

void DisplayStreamCaptureEngine::onNewFrame()
{
    std::lock_guard<std::mutex> lock(mvLock);
    // A counter: several notifications before the thread runs collapse into one delivery of the
    // newest frame.
    ++mvPending;
    mvCondition.notify_all();
}

void DisplayStreamCaptureEngine::eventHandlerThread()
{
    pthread_setname_np(pthread_self(), "CaptureEvents");
    debugLog() << "void DisplayStreamCaptureEngine::eventHandlerThread()"
               << " Thread started";
    try {
        // The lock is held through the loop, released only while waiting, so each callback runs
        // under mvLock.
        std::unique_lock<std::mutex> lock(mvLock);
        while (mvStream) {
            const int status = mvStream->getStatus();
            if (status == DisplayStream::STATUS_CLOSED)
                break;
            // Waits when nothing is pending or the stream is only open; onNewFrame, mpStart and
            // mpClose wake it.
            if (mvPending == 0 || status == DisplayStream::STATUS_OPEN) {
                mvCondition.wait(lock);
                continue;
            }
            // Cleared before the frame is fetched, so a notification during this delivery causes
            // one more.
            mvPending = 0;
            const auto output = mvStream->getOutputResolution();
            // A tightly packed frame goes to the callback in place, held until
            // it returns or for as long as the consumer holds it; any other is
            // copied. A failed copy re-delivers the buffer's previous content.
            std::shared_ptr<const PlatformSurface> surface = mvStream->currentFrame();
            unsigned char* data = mvFrameBuffer.data();
            // E.g. a 1280 × 720 surface with bytesPerRow 5120 goes out in place; with padded rows
            // of 5376 bytes it is copied.
            if (surface && surface->baseAddress() && surface->width == int(output.first) &&
                surface->height == int(output.second) && surface->bytesPerElement == 4 &&
                surface->bytesPerRow == surface->width * 4) {
                data = const_cast<unsigned char*>(surface->baseAddress());
                mvDelivering = surface;
            } else {
                mvStream->getFrame(mvFrameBuffer.data());
            }
            // The status is checked again because mpStop may have run; the frame is then not
            // delivered.
            if (mvCallback && mvStream->getStatus() == DisplayStream::STATUS_STARTED) {
                FRAME_CONTAINER frame{data, 0, nowMs(), mvFrameSize, int64_t(output.first), int64_t(output.second)};
                mvCallback(&frame, mvUser);
            }
            // Reset after each delivery; a consumer that held the frame through mpHoldFrame keeps
            // its own reference.
            mvDelivering.reset();
        }
    } catch (const std::exception& e) {
        // An exception ends the delivery thread and is logged.
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "DisplayStreamCaptureEngine: delivery thread failed: " << e.what();
    }
    debugLog() << "void DisplayStreamCaptureEngine::eventHandlerThread()"
               << "Thread END.";
}
