/*
 * Adapts the unified-protocol send stream to its send-stream facade. Each callback that has a
 * counterpart on the facade is passed straight to the owner given at construction, and any result
 * comes back unchanged. The owner pointer is the only state kept here.
 */
#include "sdk/MySendScreenStreamUP.h"

#include "sdk/SendScreenStreamAll.h"

namespace Reflexon2
{

// The owner is dereferenced without a check by every forwarding callback, so it must be non-null
// and must outlive this object.
MySendScreenStreamUP::MySendScreenStreamUP(SendScreenStreamAll* owner) : m_owner(owner)
{
}

MySendScreenStreamUP::~MySendScreenStreamUP()
{
    CloseStream();
}

bool MySendScreenStreamUP::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    return m_owner->OnStart(param, layout);
}

bool MySendScreenStreamUP::OnRequestFullFrame()
{
    return m_owner->OnRequestFullFrame();
}

bool MySendScreenStreamUP::OnRequestChangeScreenParam(ScreenParamType param)
{
    return m_owner->OnRequestChangeScreenParam(param);
}

int MySendScreenStreamUP::OnStop()
{
    return m_owner->OnStop();
}

void MySendScreenStreamUP::OnDisplayNotification(std::vector<DisplayObject>* displays)
{
    m_owner->OnDisplayNotification(displays);
}

void MySendScreenStreamUP::OnThumbnailReceived(const char* sourceId, const VideoFrame* frame)
{
    m_owner->OnThumbnailReceived(sourceId, frame);
}

void MySendScreenStreamUP::OnWallpaperReceived(const char* displayId, const VideoFrame* frame)
{
    m_owner->OnWallpaperReceived(displayId, frame);
}

void MySendScreenStreamUP::OnSourceNotification(const char* sourceId, const char* name, SourceAction action)
{
    m_owner->OnSourceNotification(sourceId, name, action);
}

void MySendScreenStreamUP::OnFileAttached(FileMetaData file)
{
    m_owner->OnFileAttached(file);
}

} // namespace Reflexon2
