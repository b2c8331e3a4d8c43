#pragma once

#include "platform/DisplayServer.h"
#include "platform/portal/PortalSession.h"

#include <memory>

// The displays of a portal session: one per stream the presenter shared,
// numbered from 1 in the portal's order (display 1 is the main one, also
// while the presenter is still choosing). Sizes are 0 until the session is
// running. Streams of a refused or ended session cannot be created. Only
// awaitAccess() starts a session (asks the presenter); everything else uses
// the one already asked for, so reading the displays at login asks nothing.
class PortalDisplayServer : public DisplayServer
{
public:
    explicit PortalDisplayServer(std::shared_ptr<PortalSession> session);
    explicit PortalDisplayServer(PortalSession::Source source);

    Access awaitAccess(std::chrono::milliseconds limit) override;

    uint32_t mainDisplayID() override;
    std::vector<uint32_t> activeDisplayList(size_t maxCount) override;
    int displayPixelsWide(uint32_t display) override;
    int displayPixelsHigh(uint32_t display) override;
    std::string displayPixelEncoding(uint32_t display) override;
    std::unique_ptr<PlatformDisplayStream> createDisplayStream(uint32_t display, int width, int height,
                                                               const PlatformDisplayStream::Properties& properties,
                                                               PlatformDisplayStream::FrameHandler handler) override;

    // The session asked for, or null; start asks for one when there is none.
    std::shared_ptr<PortalSession> session(bool start = false) const { return m_source(start); }

private:
    const PortalSession::Source m_source;
};
