#pragma once

#include "common/reflexon2/SendScreenStreamBase.h"

namespace Reflexon2
{

// Stand-in for the unified-protocol send stream until the unified client
// layer provides it. Media over the unified protocol belongs to that layer,
// so the sending operations answer "not implemented" here; the callbacks are
// the ones the real stream raises.
class SendScreenStreamUP : public virtual SendScreenStreamBase
{
public:
    SendScreenStreamUP();
    ~SendScreenStreamUP() override;

    int Stop(unsigned long timeout) override;
    int Pause() override;
    int Resume() override;
    bool IsVideoConnected() override;
    bool IsAudioConnected() override;
    int SendPointerNotification(PointerParamType param) override;
    void CloseStream() override;
    int OnStop() override;
    int OnPause() override;
    int OnResume() override;
    void OnDisconnect() override;
    void OnVideoDisconnect() override;
    void OnAudioDisconnect() override;
    int OnPointerNotification(PointerParamType param) override;

    int SetRetransmit(bool enable) override;
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int ChangeLayout(LayoutActionTypeEnum layout) override;
    int NotifyScreenParamChanged(ScreenParamType param) override;
    int VolumeNotification(unsigned short volume) override;
    int SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value) override;
    int GetSendVideoQueueUsed() override;
    bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs) override;
    int SendAudio(const AudioFrame* frame) override;
    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    bool OnRequestFullFrame() override;
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    bool OnRequestMute(bool mute) override;
    bool OnPeerGenderChanged() override;

private:
    int NotImplemented(const char* name);
};

} // namespace Reflexon2
