#pragma once

#include "common/reflexon2/ScreenParamType.h"
#include "mirroring/ScreenStream.h"

namespace Reflexon2
{

class AudioFrame;
class RecvScreenStream;
class VideoFrame;

// A screen stream in the sending direction. The receiver's requests arrive
// here through the command connection's routing; these defaults start and
// stop the connections and refuse the rest.
class SendScreenStream : public ScreenStream
{
public:
    SendScreenStream();
    ~SendScreenStream() override;

    virtual int SetRetransmit(bool enable);
    virtual int Start(ScreenParamType* param, LayoutActionTypeEnum layout);
    virtual int ChangeLayout(LayoutActionTypeEnum layout);
    virtual int NotifyScreenParamChanged(ScreenParamType param);
    virtual int VolumeNotification(unsigned short volume);
    virtual int SendVideo(const VideoFrame* frame, unsigned long latencyBuffer, unsigned long waitMs);
    virtual int GetSendVideoQueueUsed();
    virtual bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs);
    virtual int SendAudio(const AudioFrame* frame);
    int Pause() override;
    int Resume() override;
    int Stop(unsigned long timeout) override;
    virtual int ChangeGenderToRecvScreenStream(RecvScreenStream* stream);
    virtual bool OnPeerGenderChanged();

    virtual bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout);
    int OnStop() override;
    virtual bool OnRequestFullFrame();
    virtual bool OnRequestChangeScreenParam(ScreenParamType param);
    virtual bool OnRequestMute(bool mute);
    virtual int OnRequestThumbnail(VideoParamType param);
    virtual void OnStopThumbnail();
};

} // namespace Reflexon2
