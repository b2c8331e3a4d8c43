#pragma once

#include "platform/DisplayServer.h"

#include <memory>

class PortalSession;

// The displays of a portal session: one per stream the presenter shared,
// numbered from 1 in the portal's order (display 1 is the main one, also
// while the presenter is still choosing). Sizes are 0 until the session is
// running. Streams of a refused or ended session cannot be created.
class PortalDisplayServer : public DisplayServer
{
public:
    explicit PortalDisplayServer(std::shared_ptr<PortalSession> session);

    uint32_t mainDisplayID() override;
    std::vector<uint32_t> activeDisplayList(size_t maxCount) override;
    int displayPixelsWide(uint32_t display) override;
    int displayPixelsHigh(uint32_t display) override;
    std::string displayPixelEncoding(uint32_t display) override;
    std::unique_ptr<PlatformDisplayStream> createDisplayStream(uint32_t display, int width, int height,
                                                               const PlatformDisplayStream::Properties& properties,
                                                               PlatformDisplayStream::FrameHandler handler) override;

    const std::shared_ptr<PortalSession>& session() const { return m_session; }

private:
    const std::shared_ptr<PortalSession> m_session;
};
