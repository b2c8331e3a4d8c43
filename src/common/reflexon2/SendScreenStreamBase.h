/*
 * Declares the sending-stream contract that every generation implements: Start and the Send* calls
 * carry the screen and sound out, and the pure On* calls are the receiver's requests, each
 * answered with a bool. Every operation after OnPeerGenderChanged has a default body, so a
 * generation overrides only what its protocol carries.
 */
#pragma once

#include "common/reflexon2/DisplayObject.h"
#include "common/reflexon2/FileMetaData.h"
#include "common/reflexon2/ScreenParamType.h"
#include "common/reflexon2/ScreenStreamBase.h"

#include <vector>

namespace Reflexon2
{

// Declared only; frames are passed by pointer, so their full types are not needed here.
class AudioFrame;
class VideoFrame;

// A stream that sends the screen to a receiver, whatever the generation.
// The unified-protocol operations at the end answer neutrally on the
// generations that do not have them.
class SendScreenStreamBase : public virtual ScreenStreamBase
{
public:
    ~SendScreenStreamBase() override = default;

    virtual int SetRetransmit(bool enable) = 0;
    // The parameters go by pointer here, while NotifyScreenParamChanged and
    // OnRequestChangeScreenParam take a copy.
    virtual int Start(ScreenParamType* param, LayoutActionTypeEnum layout) = 0;
    virtual int ChangeLayout(LayoutActionTypeEnum layout) = 0;
    virtual int NotifyScreenParamChanged(ScreenParamType param) = 0;
    virtual int VolumeNotification(unsigned short volume) = 0;
    virtual int SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value) = 0;
    virtual int GetSendVideoQueueUsed() = 0;
    virtual bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs) = 0;
    virtual int SendAudio(const AudioFrame* frame) = 0;
    virtual bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) = 0;
    virtual void OnStarted(ScreenParamType*, LayoutActionTypeEnum, bool) { }
    virtual bool OnRequestFullFrame() = 0;
    virtual bool OnRequestChangeScreenParam(ScreenParamType param) = 0;
    virtual bool OnRequestMute(bool mute) = 0;
    virtual bool OnPeerGenderChanged() = 0;

    // The defaults answer -1, and the void events do nothing.
    virtual int SendThumbnail(unsigned, unsigned, unsigned, unsigned char*) { return -1; }
    virtual int AddSourceToDisplay(const char*, const char*, int, int, bool) { return -1; }
    virtual int RemoveSourceFromDisplay(const char*, const char*) { return -1; }
    virtual void SetThumbnailFormat(unsigned, unsigned, unsigned, VIDEO_CODEC_FORMAT, const char*) { }
    virtual const char* GetAttachedFile(int, int* size)
    {
        // A null count pointer is allowed; otherwise it reports 0 together with the null result.
        if (size)
            *size = 0;
        return nullptr;
    }
    virtual FileMetaData* GetAttachedFileList(int* count)
    {
        if (count)
            *count = 0;
        return nullptr;
    }
    virtual void OnDisplayNotification(std::vector<DisplayObject>*) { }
    virtual void OnThumbnailReceived(const char*, const VideoFrame*) { }
    virtual void OnWallpaperReceived(const char*, const VideoFrame*) { }
    virtual void OnSourceNotification(const char*, const char*, SourceAction) { }
    virtual void OnFileAttached(FileMetaData) { }
};

} // namespace Reflexon2
