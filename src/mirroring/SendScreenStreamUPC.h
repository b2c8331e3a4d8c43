#pragma once

#include "common/reflexon2/KeybordNotificationParams.h"
#include "common/reflexon2/KeyboardLEDStateParams.h"
#include "common/reflexon2/MouseNotificationParams.h"
#include "mirroring/ScreenStreamUPC.h"
#include "mirroring/SendScreenStream.h"
#include "common/reflexon2/TouchNotificationParams.h"

#include <memory>
#include <mutex>
#include <string>

namespace Reflexon2
{

// Sending stream of a JSON-RPC command client: agrees the nonce at each start
// and, when the login chose a cipher, sends every video payload enciphered
// into a buffer of its own (the caller's bytes stay as they are);
// turns the receiver's input notifications into records (the record forms
// are for subclasses). Start and SendVideo run on the caller's threads, the
// On* callbacks on the JSON-RPC dispatcher thread.
class SendScreenStreamUPC : public SendScreenStream, public ScreenStreamUPC
{
public:
    SendScreenStreamUPC();
    ~SendScreenStreamUPC() override;

    virtual int SendThumbnail(const VideoFrame* frame);
    virtual int SendKeyboardLEDStateNotification(KeyboardLEDStateParams params);
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int SendVideo(const VideoFrame* frame, unsigned long latencyBuffer, unsigned long waitMs) override;
    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;

    virtual void OnTouchNotification(TouchNotificationParams params);
    virtual void OnKeyboardNotification(KeybordNotificationParams params);
    virtual void OnMouseNotification(MouseNotificationParams params);
    int OnTouchNotification(int state, int id, int x, int y) override;
    int OnKeyboardNotification(unsigned short code, int state, bool shift, bool ctrl, bool alt) override;
    int OnMouseNotification(int x, int y, bool button1, bool button2, bool button3, int wheel) override;

protected:
    int WithClient(const std::function<int(ClientBase*)>& call) override;

private:
    struct CipherBuffer
    {
        std::unique_ptr<char[]> bytes;
        unsigned long capacity = 0;
    };
    // SendVideo without its wait for acknowledgements, under m_startLock.
    int SendUnderOneStart(const VideoFrame* frame, unsigned long latencyBuffer);

    // Held by a start (the cipher's nonce and the numbering's reset) and by a
    // frame's encipherment, numbering and write, so that the two never mix.
    std::mutex m_startLock;
    // The buffer the last enciphered frame went out of, kept for the next.
    std::mutex m_spareLock;
    CipherBuffer m_spare;
};

} // namespace Reflexon2
