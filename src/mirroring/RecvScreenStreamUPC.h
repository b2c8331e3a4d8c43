/*
 * Declares the cipher-aware receiving stream, which combines RecvScreenStream's stream control
 * with ScreenStreamUPC's cipher and notification support. The bool form of
 * OnKeyboardLEDStateNotification chains into the struct form. WithClient gives ScreenStreamUPC
 * access to the client under the stream's lock.
 */
#pragma once

#include "common/reflexon2/KeybordNotificationParams.h"
#include "common/reflexon2/KeyboardLEDStateParams.h"
#include "common/reflexon2/MouseNotificationParams.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/ScreenStreamUPC.h"
#include "common/reflexon2/TouchNotificationParams.h"

#include <string>

namespace Reflexon2
{

// Receiving twin of SendScreenStreamUPC: takes the sender's cipher property
// at Start, deciphers every received video payload, sends remote input and
// asks for thumbnails.
class RecvScreenStreamUPC : public RecvScreenStream, public ScreenStreamUPC
{
public:
    RecvScreenStreamUPC();
    ~RecvScreenStreamUPC() override;

    // After RequestThumbnail, thumbnails are polled with IsReadyToRecvThumbnail and read with
    // RecvThumbnail until StopThumbnail.
    virtual int RequestThumbnail(VideoParamType param);
    virtual bool IsReadyToRecvThumbnail(unsigned long ms);
    virtual int RecvThumbnail(VideoFrame* frame, unsigned long ms);
    virtual void StopThumbnail();
    int Start(ScreenParamType* param) override;
    int RecvVideo(VideoFrame* frame, unsigned long ms) override;
    virtual int SendTouchNotification(TouchNotificationParams params);
    virtual int SendKeyboardNotification(KeybordNotificationParams params);
    virtual int SendKeyboardStringNotification(std::string text);
    virtual int SendMouseNotification(MouseNotificationParams params);
    virtual int SendABSMouseNotification(int x, int y);
    virtual void OnKeyboardLEDStateNotification(KeyboardLEDStateParams params);
    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int OnKeyboardLEDStateNotification(bool num, bool caps, bool scroll) override;

protected:
    int WithClient(const std::function<int(ClientBase*)>& call) override;
};

} // namespace Reflexon2
