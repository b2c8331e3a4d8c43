#include "platform/portal/PortalDisplayServer.h"

#include "platform/portal/PipeWireDisplayStream.h"
#include "platform/portal/PortalSession.h"

namespace
{
constexpr int kMaxOutputSide = 16384;
}

PortalDisplayServer::PortalDisplayServer(std::shared_ptr<PortalSession> session) : m_session(std::move(session))
{
}

uint32_t PortalDisplayServer::mainDisplayID()
{
    return 1;
}

std::vector<uint32_t> PortalDisplayServer::activeDisplayList(size_t maxCount)
{
    const size_t count = std::max<size_t>(m_session->streams().size(), 1);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < count && i < maxCount; ++i)
        ids.push_back(uint32_t(i + 1));
    return ids;
}

int PortalDisplayServer::displayPixelsWide(uint32_t display)
{
    const auto streams = m_session->streams();
    return display >= 1 && display <= streams.size() ? streams[display - 1].width : 0;
}

int PortalDisplayServer::displayPixelsHigh(uint32_t display)
{
    const auto streams = m_session->streams();
    return display >= 1 && display <= streams.size() ? streams[display - 1].height : 0;
}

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
    if (width <= 0 || height <= 0 || width > kMaxOutputSide || height > kMaxOutputSide || !handler || display == 0)
        return nullptr;
    const PortalSession::State state = m_session->state();
    if (state != PortalSession::State::Pending && state != PortalSession::State::Ready)
        return nullptr;
    if (state == PortalSession::State::Ready ? display > m_session->streams().size() : display != 1)
        return nullptr;
    return std::make_unique<PipeWireDisplayStream>(m_session, display, width, height, properties, std::move(handler));
}
