/*
 * Declares the native send stream that sits inside a send-stream facade. It derives from
 * SendScreenStreamUPC, which does the work, and virtually from SendScreenStreamBase, through which
 * the facade can use it. The first group of overrides hands each stream call to
 * SendScreenStreamUPC, and the second sends the receiver's requests and input to the facade. The
 * three using declarations keep SendScreenStreamUPC's other overloads of the touch, keyboard and
 * mouse notifications visible, which the overrides declared here would otherwise hide.
 */
#pragma once

#include "common/reflexon2/SendScreenStreamBase.h"
#include "mirroring/SendScreenStreamUPC.h"

namespace Reflexon2
{

class SendScreenStreamAll;

// The native send stream inside a send-stream facade: the native stream
// does the work, and the receiver's requests and input reach the facade.
class MySendScreenStreamToV2 : public SendScreenStreamUPC, public virtual SendScreenStreamBase
{
public:
    // Stores owner for every callback below, so the facade has to outlive this stream.
    explicit MySendScreenStreamToV2(SendScreenStreamAll* owner);
    ~MySendScreenStreamToV2() override;

    int SetRetransmit(bool enable) override;
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int ChangeLayout(LayoutActionTypeEnum layout) override;
    int NotifyScreenParamChanged(ScreenParamType param) override;
    int VolumeNotification(unsigned short volume) override;
    int SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value) override;
    int GetSendVideoQueueUsed() override;
    bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs) override;
    int SendAudio(const AudioFrame* frame) override;
    bool OnPeerGenderChanged() override;

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int OnStop() override;
    bool OnRequestFullFrame() override;
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    bool OnRequestMute(bool mute) override;
    int OnRequestThumbnail(VideoParamType param) override;
    void OnStopThumbnail() override;
    int OnPointerNotification(PointerParamType param) override;
    void OnDisconnect() override;
    void OnTouchNotification(TouchNotificationParams params) override;
    void OnKeyboardNotification(KeybordNotificationParams params) override;
    void OnMouseNotification(MouseNotificationParams params) override;
    void OnKeyboardStringNotification(std::string text) override;
    int OnABSMouseNotification(int x, int y) override;
    using SendScreenStreamUPC::OnKeyboardNotification;
    using SendScreenStreamUPC::OnMouseNotification;
    using SendScreenStreamUPC::OnTouchNotification;

private:
    // Called without a null check in every callback.
    SendScreenStreamAll* const m_owner;
};

} // namespace Reflexon2
