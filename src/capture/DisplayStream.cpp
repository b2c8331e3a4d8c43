/*
 * Wraps one platform display stream of a single display at a fixed output size and keeps the
 * newest frame surface so it can be copied out or shared. Settings are stored on this object and
 * passed to the platform when open() builds the stream, whose callback feeds handleFrame. start()
 * and stop() switch delivery on and off, and close() destroys the platform stream and drops the
 * held surface. Frame reports arrive on the platform thread: handleFrame stores the surface under
 * m_lock and notifies the listener. A Stopped report sets m_stopped and wakes stop(), which waits
 * on that flag.
 */
#include "capture/DisplayStream.h"

#include "common/ICLoggerModel.h"

#include <chrono>
#include <cstring>

DisplayStream::DisplayStream(std::shared_ptr<DisplayServer> server) : m_server(std::move(server))
{
    // The main display is the default until setDisplayID changes it; with no server the id stays 0
    // and open() returns 2.
    if (m_server)
        m_displayID = m_server->mainDisplayID();
}

DisplayStream::~DisplayStream()
{
    if (m_status != STATUS_CLOSED) {
        // Clearing the listener first means reports that still arrive while closing reach no
        // listener.
        setListener(nullptr);
        close();
    }
}

void DisplayStream::setListener(EventListener* listener)
{
    m_listener = listener;
}

int DisplayStream::setDisplayID(unsigned int display)
{
    // Display and size can change only while closed (1 otherwise); they take effect at the next
    // open().
    if (m_status != STATUS_CLOSED)
        return 1;
    m_displayID = display;
    return 0;
}

int DisplayStream::setOutputResolution(unsigned int width, unsigned int height)
{
    if (m_status != STATUS_CLOSED)
        return 1;
    // A zero dimension returns 2 and keeps the previous size, e.g. (1920, 0) leaves the old width
    // and height in place.
    if (width == 0 || height == 0)
        return 2;
    m_outputWidth = width;
    m_outputHeight = height;
    return 0;
}

int DisplayStream::setMinimumInterval(int64_t microseconds)
{
    // No status check here: the interval is read only by open(), so a change applies from the next
    // open.
    m_minimumInterval = microseconds;
    return 0;
}

int DisplayStream::setAspectRatio(bool preserve)
{
    m_preserveAspectRatio = preserve;
    return 0;
}

void DisplayStream::setOpaque(bool opaque)
{
    m_opaque = opaque;
}

int DisplayStream::open()
{
    if (m_status != STATUS_CLOSED)
        close();
    if (m_status != STATUS_CLOSED)
        return 1;
    // Returns 2 with no server or while no output size has been set; status stays closed.
    if (!m_server || m_outputWidth == 0 || m_outputHeight == 0)
        return 2;
    PlatformDisplayStream::Properties properties;
    properties.showCursor = true;
    properties.preserveAspectRatio = m_preserveAspectRatio;
    properties.minimumIntervalUs = m_minimumInterval;
    properties.opaque = m_opaque;
    m_stream = m_server->createDisplayStream(
        m_displayID, int(m_outputWidth), int(m_outputHeight), properties,
        [this](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
            handleFrame(status, std::move(surface));
        });
    // close() here resets the status to closed before reporting failure.
    if (!m_stream) {
        close();
        return 2;
    }
    // Open but not delivering: handleFrame drops frames until start().
    m_status = STATUS_OPEN;
    return 0;
}

void DisplayStream::handleFrame(PlatformDisplayStream::FrameStatus status,
                                std::shared_ptr<const PlatformSurface> surface)
{
    // Stopped is handled in any status, because stop() sets OPEN before it waits for this report.
    if (status == PlatformDisplayStream::FrameStatus::Stopped) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        m_stoppedChanged.notify_all();
        return;
    }
    // Frames of a stream that is not started, or is being stopped, are dropped.
    if (m_status != STATUS_STARTED)
        return;
    // A report without a surface keeps the previous frame but still notifies the listener.
    if (surface) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_surface = std::move(surface);
    }
    // The listener runs outside m_lock, so it may call getFrame or currentFrame, which take that
    // lock.
    if (EventListener* listener = m_listener.load())
        listener->onNewFrame();
}

int DisplayStream::start()
{
    if (m_status == STATUS_STARTED)
        return 0;
    if (m_status != STATUS_OPEN || !m_stream)
        return 1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Cleared before starting, so the next Stopped report is the one stop() waits for.
        m_stopped = false;
    }
    // Set before the platform start so that the first reports are not dropped by handleFrame.
    m_status = STATUS_STARTED;
    if (m_stream->start() != 0) {
        // A failed start leaves the stream open and marked stopped, and returns 2.
        m_status = STATUS_OPEN;
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        return 2;
    }
    return 0;
}

void DisplayStream::stop()
{
    if (m_status != STATUS_STARTED)
        return;
    m_stream->stop();
    // From here frames arriving during the wait are dropped, since handleFrame needs STARTED.
    m_status = STATUS_OPEN;
    std::unique_lock<std::mutex> lock(m_lock);
    // Waits up to kStopPolls * kStopPollMs = 30 * 100 = 3000 ms for the Stopped report.
    if (!m_stoppedChanged.wait_for(lock, std::chrono::milliseconds(kStopPolls * kStopPollMs),
                                   [this] { return m_stopped; })) {
        // Regarded as stopped: frames are ignored from now on, and closing
        // the platform stream waits for its thread.
        m_stopped = true;
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn)
            << "DisplayStream::stop: the display stream did not confirm its stop in time";
    }
}

void DisplayStream::close()
{
    if (m_status == STATUS_STARTED)
        stop();
    // Destroying the platform stream waits for its thread: no frame report
    // arrives after this.
    m_stream.reset();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Holders of a pointer from currentFrame keep their surface alive after this reset.
        m_surface.reset();
    }
    m_status = STATUS_CLOSED;
}

int DisplayStream::getFrame(unsigned char* dst)
{
    // The lock is held for the whole copy so handleFrame cannot replace and free the surface
    // mid-copy.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_status != STATUS_STARTED)
        return 1;
    if (!m_surface || !dst)
        return 2;
    const PlatformSurface& s = *m_surface;
    const uint8_t* base = s.baseAddress();
    // A larger surface is cropped to its top-left output width by output height.
    if (!base || s.width < int(m_outputWidth) || s.height < int(m_outputHeight))
        return 2;
    // E.g. 4 bytes × 1280 = 5120 bytes per destination row; source rows step by bytesPerRow, which
    // may include padding, while destination rows are packed.
    const size_t rowBytes = size_t(s.bytesPerElement) * m_outputWidth;
    for (unsigned int row = 0; row < m_outputHeight; ++row)
        std::memcpy(dst + row * rowBytes, base + size_t(row) * s.bytesPerRow, rowBytes);
    return 0;
}

std::shared_ptr<const PlatformSurface> DisplayStream::currentFrame()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_status != STATUS_STARTED)
        return nullptr;
    // The caller's copy of the shared pointer keeps the surface alive after a newer frame replaces
    // it.
    return m_surface;
}
