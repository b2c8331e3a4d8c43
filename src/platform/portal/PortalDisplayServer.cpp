/*
 * Maps a portal session's shared streams onto numbered displays and opens PipeWire streams for
 * them. Every query fetches the session through m_source, so a server built on processSource()
 * sees whichever shared session is live at that moment, while one built on a fixed session keeps
 * that one. awaitAccess() is the only call that passes start=true, so it is the only one that can
 * make the presenter be asked. The other calls read the stream list, which stays empty until the
 * session is Ready, and display IDs are stream indices plus one.
 */
#include "platform/portal/PortalDisplayServer.h"

#include "platform/portal/PipeWireDisplayStream.h"

namespace
{
// Upper bound on the requested output width and height; a larger request gets no stream.
constexpr int kMaxOutputSide = 16384;
}

PortalDisplayServer::PortalDisplayServer(std::shared_ptr<PortalSession> session)
    : m_source(PortalSession::fixedSource(std::move(session)))
{
}

PortalDisplayServer::PortalDisplayServer(PortalSession::Source source) : m_source(std::move(source))
{
}

DisplayServer::Access PortalDisplayServer::awaitAccess(std::chrono::milliseconds limit)
{
    // Passing start=true can create a session; the call then blocks for up to limit while the
    // session leaves Pending. A session still Pending after the limit maps to Pending, Ready maps
    // to Granted, and Refused, Closed or Failed map to Refused.
    const std::shared_ptr<PortalSession> portal = session(true);
    if (!portal)
        return Access::Refused;
    switch (portal->waitSettled(limit)) {
    case PortalSession::State::Pending:
        return Access::Pending;
    case PortalSession::State::Ready:
        return Access::Granted;
    default:
        return Access::Refused;
    }
}

uint32_t PortalDisplayServer::mainDisplayID()
{
    // Always 1, matching the first stream, which is also the only ID createDisplayStream accepts
    // while the session is still pending.
    return 1;
}

std::vector<uint32_t> PortalDisplayServer::activeDisplayList(size_t maxCount)
{
    const std::shared_ptr<PortalSession> portal = session();
    // At least one ID is listed even with no session or no streams yet, so display 1 exists before
    // the presenter has chosen; e.g. three streams with maxCount 2 give {1, 2}.
    const size_t count = std::max<size_t>(portal ? portal->streams().size() : 0, 1);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < count && i < maxCount; ++i)
        ids.push_back(uint32_t(i + 1));
    return ids;
}

int PortalDisplayServer::displayPixelsWide(uint32_t display)
{
    const std::shared_ptr<PortalSession> portal = session();
    const auto streams = portal ? portal->streams() : std::vector<PortalSession::Stream>();
    // IDs are one-based, so display 2 reads streams[1]. ID 0, an ID past the list or an absent
    // session give 0.
    return display >= 1 && display <= streams.size() ? streams[display - 1].width : 0;
}

int PortalDisplayServer::displayPixelsHigh(uint32_t display)
{
    const std::shared_ptr<PortalSession> portal = session();
    const auto streams = portal ? portal->streams() : std::vector<PortalSession::Stream>();
    // Same lookup as displayPixelsWide, returning the height.
    return display >= 1 && display <= streams.size() ? streams[display - 1].height : 0;
}

// Any ID that activeDisplayList would list has an encoding, so display 1 has one even before a
// stream exists; other IDs get an empty string.
std::string PortalDisplayServer::displayPixelEncoding(uint32_t display)
{
    // The streams are negotiated as 32-bit BGRx.
    return display >= 1 && display <= activeDisplayList(SIZE_MAX).size() ? "--------RRRRRRRRGGGGGGGGBBBBBBBB"
                                                                         : std::string();
}

std::unique_ptr<PlatformDisplayStream>
PortalDisplayServer::createDisplayStream(uint32_t display, int width, int height,
                                         const PlatformDisplayStream::Properties& properties,
                                         PlatformDisplayStream::FrameHandler handler)
{
    // Rejects empty or oversized outputs, a missing handler and ID 0 before the session is looked
    // at.
    if (width <= 0 || height <= 0 || width > kMaxOutputSide || height > kMaxOutputSide || !handler || display == 0)
        return nullptr;
    const std::shared_ptr<PortalSession> portal = session();
    if (!portal)
        return nullptr;
    // Refused, Closed and Failed sessions give no stream.
    const PortalSession::State state = portal->state();
    if (state != PortalSession::State::Pending && state != PortalSession::State::Ready)
        return nullptr;
    // While the session is Pending the stream count is unknown, so only display 1 may be opened.
    // Once Ready, any ID up to the stream count is allowed.
    if (state == PortalSession::State::Ready ? display > portal->streams().size() : display != 1)
        return nullptr;
    return std::make_unique<PipeWireDisplayStream>(portal, display, width, height, properties, std::move(handler));
}
