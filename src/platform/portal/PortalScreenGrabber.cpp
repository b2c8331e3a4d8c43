/*
 * Grabs rectangles of the extended desktop by copying them out of the newest frame of a PipeWire
 * stream kept for each display. grab() finds the display area that holds the whole rectangle and
 * picks the main or the virtual session for it. feed() keeps one Feed per display ID and restarts
 * it when the session, the size or the running state changed. Each stream's frame callback stores
 * the newest surface or the stopped flag under the feed's mutex and wakes grab(), which waits up
 * to kFirstFrameWait for a first frame.
 */
#include "platform/portal/PortalScreenGrabber.h"

#include "common/ICLoggerModel.h"
#include "platform/portal/PipeWireDisplayStream.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalVirtualDisplay.h"

#include <cstring>

PortalScreenGrabber::PortalScreenGrabber(std::shared_ptr<PortalVirtualDisplay> displays)
    : m_displays(std::move(displays))
{
}

PortalScreenGrabber::~PortalScreenGrabber()
{
    // Each stream's thread ends before its feed goes.
    for (auto& entry : m_feeds)
        entry.second->stream.reset();
}

std::vector<DisplayArea> PortalScreenGrabber::displays()
{
    return m_displays->displays();
}

// This and pointerPosition() return false without touching their outputs, so callers keep whatever
// values they already held.
bool PortalScreenGrabber::cursor(Cursor&)
{
    return false;
}

bool PortalScreenGrabber::pointerPosition(int&, int&)
{
    return false;
}

std::shared_ptr<PortalScreenGrabber::Feed> PortalScreenGrabber::feed(const DisplayArea& area,
                                                                     const std::shared_ptr<PortalSession>& session)
{
    // operator[] creates an empty slot the first time an ID is seen; the slot is reset again if
    // the stream then fails to start.
    std::shared_ptr<Feed>& slot = m_feeds[area.id];
    if (slot) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        // A feed is reused only for the same session object, the same size and a stream that has
        // not reported Stopped; a change in any of these starts a new stream.
        if (slot->session == session && slot->width == area.width && slot->height == area.height && !slot->stopped)
            return slot;
    }
    // The old stream is ended before its replacement is built. The old Feed itself stays alive
    // while a grab still holds it.
    if (slot)
        slot->stream.reset();
    auto fresh = std::make_shared<Feed>();
    fresh->session = session;
    fresh->width = area.width;
    fresh->height = area.height;
    // The callback captures a raw pointer rather than the shared_ptr. This relies on each stream
    // being reset before its Feed is destroyed, which the destructor and the stream's place as
    // Feed's last member arrange.
    Feed* raw = fresh.get();
    PlatformDisplayStream::Properties properties;
    properties.minimumIntervalUs = 0;
    // Display 1 of the given session is always requested; which display is read is chosen by
    // passing the main or the virtual session, not by the ID.
    fresh->stream = std::make_unique<PipeWireDisplayStream>(
        session, 1, area.width, area.height, properties,
        [raw](PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface) {
            std::lock_guard<std::mutex> lock(raw->mutex);
            if (status == PlatformDisplayStream::FrameStatus::Stopped)
                raw->stopped = true;
            else if (surface)
                raw->newest = std::move(surface);
            raw->changed.notify_all();
        });
    // A non-zero start result counts as failure. The slot is cleared so that the next grab tries
    // again from scratch.
    if (fresh->stream->start() != 0) {
        fresh->stream.reset();
        slot.reset();
        return nullptr;
    }
    slot = fresh;
    return slot;
}

bool PortalScreenGrabber::grab(int x, int y, int width, int height, uint8_t* target, size_t stride)
{
    // Rejects a null target, an empty rectangle and a stride too short for width BGRA pixels; e.g.
    // a width of 100 needs a stride of at least 400.
    if (!target || width <= 0 || height <= 0 || stride < size_t(width) * 4)
        return false;
    for (const DisplayArea& area : displays()) {
        // The rectangle must lie wholly inside one display. A rectangle spanning two displays
        // matches none of them, and the grab fails.
        if (x < area.x || y < area.y || x + width > area.x + area.width || y + height > area.y + area.height)
            continue;
        // kMainId is read from the main session; every other ID is read from the virtual display's
        // session.
        const std::shared_ptr<PortalSession> session =
            area.id == PortalVirtualDisplay::kMainId ? m_displays->mainSession() : m_displays->session();
        if (!session || session->state() != PortalSession::State::Ready)
            return false;
        const std::shared_ptr<Feed> source = feed(area, session);
        if (!source)
            return false;
        std::shared_ptr<const PlatformSurface> frame;
        {
            std::unique_lock<std::mutex> lock(source->mutex);
            // A fresh stream needs a moment for its first frame.
            source->changed.wait_for(lock, kFirstFrameWait, [&] { return source->newest || source->stopped; });
            frame = source->newest;
        }
        // A frame of a different size, e.g. during a resolution change, fails this grab rather
        // than being read past its rows.
        if (!frame || frame->width != area.width || frame->height != area.height)
            return false;
        // Rows are copied from the display-local offset; e.g. a grab at (2000,100) on an area at
        // (1920,0) starts 80 pixels, or 320 bytes, into row 100.
        const int left = x - area.x, top = y - area.y;
        for (int row = 0; row < height; ++row)
            std::memcpy(target + size_t(row) * stride,
                        frame->pixels.data() + size_t(top + row) * size_t(frame->bytesPerRow) + size_t(left) * 4,
                        size_t(width) * 4);
        return true;
    }
    return false;
}
