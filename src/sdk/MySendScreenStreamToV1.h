#pragma once

#include "sdk/SendScreenStreamToV1.h"

namespace Reflexon2
{

class SendScreenStreamAll;

// The first-generation send stream inside a send-stream facade: its events
// and the receiver's input reach the facade; a mute request is refused here.
class MySendScreenStreamToV1 : public SendScreenStreamToV1
{
public:
    explicit MySendScreenStreamToV1(SendScreenStreamAll* owner);
    ~MySendScreenStreamToV1() override;

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    void OnStarted(ScreenParamType* param, LayoutActionTypeEnum layout, bool success) override;
    bool OnRequestFullFrame() override;
    bool OnRequestMute(bool) override { return false; }
    void OnTouchNotification(TouchNotificationParams params) override;
    void OnKeyboardNotification(KeybordNotificationParams params) override;
    void OnKeyboardStringNotification(std::string text) override;
    void OnMouseNotification(MouseNotificationParams params) override;
    int OnABSMouseNotification(int x, int y) override;
    int OnStop() override;
    void OnDisconnect() override;
    void OnVideoDisconnect() override;
    void OnAudioDisconnect() override;

private:
    SendScreenStreamAll* const m_owner;
};

} // namespace Reflexon2
