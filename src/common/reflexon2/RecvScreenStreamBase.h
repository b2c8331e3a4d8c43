/*
 * Declares the receiving side of a screen stream as pure virtual operations: a start with screen
 * parameters, Request calls for a screen parameter change, mute and a full frame, and video and
 * audio receives with timeouts. It also has queue fill queries and On handlers for start,
 * retransmission, layout, peer changes, screen parameters and volume. It derives virtually from
 * ScreenStreamBase, so a class that combines it with other stream roles holds one shared base.
 * Frames are filled through pointers the caller passes.
 */
#pragma once

#include "common/reflexon2/ScreenParamType.h"
#include "common/reflexon2/ScreenStreamBase.h"

namespace Reflexon2
{

class AudioFrame;
class VideoFrame;

// A stream that receives a receiver's picture and sound.
class RecvScreenStreamBase : public virtual ScreenStreamBase
{
public:
    ~RecvScreenStreamBase() override = default;

    virtual int Start(ScreenParamType* param) = 0;
    virtual int RequestChangeScreenParam(ScreenParamType param) = 0;
    virtual int RequestMute(bool mute) = 0;
    virtual int RequestFullFrame(unsigned long timeout) = 0;
    virtual int GetRecvVideoQueueUsed() = 0;
    virtual bool IsReadyToRecvVideo(unsigned long timeoutMs) = 0;
    virtual int RecvVideo(VideoFrame* frame, unsigned long timeoutMs) = 0;
    virtual int GetRecvAudioQueueUsed() = 0;
    virtual void SetRecvAudioQueueSize(unsigned long size) = 0;
    virtual bool IsReadyToRecvAudio(unsigned long timeoutMs) = 0;
    virtual int RecvAudio(AudioFrame* frame, unsigned long timeoutMs) = 0;
    virtual bool IsReadyToRecv(unsigned long timeoutMs) = 0;
    virtual bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) = 0;
    virtual int OnSetRetransmit(bool enable) = 0;
    virtual bool OnChangeLayout(LayoutActionTypeEnum layout) = 0;
    virtual bool OnPeerGenderChanged() = 0;
    virtual void OnScreenParamChanged(ScreenParamType param) = 0;
    virtual int OnVolumeNotification(unsigned short volume) = 0;
};

} // namespace Reflexon2
