/*
 * Declares the receiving screen stream. The application-facing calls (Start, Pause, Resume, Stop,
 * the Request* calls and the RecvVideo and RecvAudio readers) sit beside the On* handlers for peer
 * events. The static IsReadyToRecv waits across several streams at once. m_muted is the only state
 * declared here; the running state, the client pointer and its lock are inherited.
 */
#pragma once

#include "common/reflexon2/ScreenParamType.h"
#include "mirroring/ScreenStream.h"

#include <vector>

namespace Reflexon2
{

class AudioFrame;
class SendScreenStream;
class VideoFrame;

// A screen stream in the receiving direction; the defaults start and stop
// the connections and refuse layout changes.
class RecvScreenStream : public ScreenStream
{
public:
    RecvScreenStream();
    ~RecvScreenStream() override;

    virtual int Start(ScreenParamType* param);
    virtual int RequestChangeScreenParam(ScreenParamType param);
    virtual int RequestMute(bool mute);
    virtual int RequestFullFrame(unsigned long timeout);
    virtual int GetRecvVideoQueueUsed();
    virtual bool IsReadyToRecvVideo(unsigned long ms);
    virtual int RecvVideo(VideoFrame* frame, unsigned long ms);
    virtual int GetRecvAudioQueueUsed();
    virtual void SetRecvAudioQueueSize(unsigned long size);
    virtual bool IsReadyToRecvAudio(unsigned long ms);
    virtual int RecvAudio(AudioFrame* frame, unsigned long ms);
    virtual bool IsReadyToRecv(unsigned long ms);
    int Pause() override;
    int Resume() override;
    int Stop(unsigned long timeout) override;
    virtual int ChangeGenderToSendScreenStream(SendScreenStream* stream);
    virtual bool OnPeerGenderChanged();
    void SetClientBasePtr(ClientBase* client) override;

    // True as soon as one of the streams has a frame; `ready` tells which.
    static bool IsReadyToRecv(const std::vector<RecvScreenStream*>& streams, std::vector<bool>& ready,
                              unsigned long ms);

    // OnStart returns whether the start is accepted; the UPC subclass returns false when its
    // secure setup fails.
    virtual bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout);
    int OnStop() override;
    virtual int OnSetRetransmit(bool enable);
    virtual bool OnChangeLayout(LayoutActionTypeEnum layout);
    virtual void OnScreenParamChanged(ScreenParamType param);
    virtual int OnVolumeNotification(unsigned short volume);

private:
    // Last mute state the client accepted; atomic because RequestMute reads it before taking
    // m_clientLock.
    std::atomic<bool> m_muted{false};
};

} // namespace Reflexon2
