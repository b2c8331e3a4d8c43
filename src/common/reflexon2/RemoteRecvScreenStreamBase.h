/*
 * Declares the input half of a receiving stream: touch, key, typed-text and mouse input go out
 * through the Send* calls, and the receiver's keyboard LED state comes back through
 * OnKeyboardLEDStateNotification. Every parameter record is taken by value.
 */
#pragma once

#include "common/reflexon2/KeyboardLEDStateParams.h"
#include "common/reflexon2/KeybordNotificationParams.h"
#include "common/reflexon2/MouseNotificationParams.h"
#include "common/reflexon2/RecvScreenStreamBase.h"
#include "common/reflexon2/TouchNotificationParams.h"

#include <string>

namespace Reflexon2
{

// A receiving stream that sends remote input to the receiver.
class RemoteRecvScreenStreamBase : public virtual RecvScreenStreamBase
{
public:
    ~RemoteRecvScreenStreamBase() override = default;

    virtual int SendTouchNotification(TouchNotificationParams params) = 0;
    virtual int SendKeyboardNotification(KeybordNotificationParams params) = 0;
    virtual int SendKeyboardStringNotification(std::string text) = 0;
    virtual int SendMouseNotification(MouseNotificationParams params) = 0;
    // Absolute coordinates travel as two plain ints, with no parameter record.
    virtual int SendABSMouseNotification(int x, int y) = 0;
    virtual void OnKeyboardLEDStateNotification(KeyboardLEDStateParams params) = 0;
};

} // namespace Reflexon2
