#pragma once

#include "platform/PlatformScreenGrabber.h"
#include "platform/PlatformSurface.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class PipeWireDisplayStream;
class PortalSession;
class PortalVirtualDisplay;

// Grabs for the extended-display capture on a Wayland desktop: each display
// (the main one and the portal's virtual monitor) is read from the newest
// frame of a PipeWire stream of it at its own size, started on the first
// grab. The pointer is drawn into those frames by the stream, so cursor()
// has nothing to add. Called from one capture thread at a time.
class PortalScreenGrabber : public PlatformScreenGrabber
{
public:
    static constexpr std::chrono::milliseconds kFirstFrameWait{3000};

    explicit PortalScreenGrabber(std::shared_ptr<PortalVirtualDisplay> displays);
    ~PortalScreenGrabber() override;

    std::vector<DisplayArea> displays() override;
    bool grab(int x, int y, int width, int height, uint8_t* target, size_t stride) override;
    bool cursor(Cursor& out) override;
    bool pointerPosition(int& x, int& y) override;

private:
    struct Feed
    {
        std::shared_ptr<PortalSession> session;
        int width = 0, height = 0;
        std::mutex mutex;
        std::condition_variable changed;
        std::shared_ptr<const PlatformSurface> newest;
        bool stopped = false;
        std::unique_ptr<PipeWireDisplayStream> stream; // last: ends before the rest
    };

    std::shared_ptr<Feed> feed(const DisplayArea& area, const std::shared_ptr<PortalSession>& session);

    const std::shared_ptr<PortalVirtualDisplay> m_displays;
    std::map<uint32_t, std::shared_ptr<Feed>> m_feeds;
};
