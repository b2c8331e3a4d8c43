#pragma once

#include "sdk/unified/SendScreenStreamUP.h"

namespace Reflexon2
{

class SendScreenStreamAll;

// The unified-protocol send stream inside a send-stream facade: its events
// reach the facade; a mute request is refused here.
class MySendScreenStreamUP : public SendScreenStreamUP
{
public:
    explicit MySendScreenStreamUP(SendScreenStreamAll* owner);
    // Unbinds first, so a callback in flight ends before this object changes.
    ~MySendScreenStreamUP() override;

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    void OnStarted(ScreenParamType*, LayoutActionTypeEnum, bool) override { }
    bool OnRequestFullFrame() override;
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    bool OnRequestMute(bool) override { return false; }
    int OnStop() override;
    void OnDisplayNotification(std::vector<DisplayObject>* displays) override;
    void OnThumbnailReceived(const char* sourceId, const VideoFrame* frame) override;
    void OnWallpaperReceived(const char* displayId, const VideoFrame* frame) override;
    void OnSourceNotification(const char* sourceId, const char* name, SourceAction action) override;
    void OnFileAttached(FileMetaData file) override;

private:
    SendScreenStreamAll* const m_owner;
};

} // namespace Reflexon2
