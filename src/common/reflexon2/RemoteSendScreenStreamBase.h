/*
 * Mirrors the receiving stream's input calls: here touch, key, text and mouse input arrive as On*
 * events, and the keyboard LED state is sent back with SendKeyboardLEDStateNotification.
 */
#pragma once

#include "common/reflexon2/KeyboardLEDStateParams.h"
#include "common/reflexon2/KeybordNotificationParams.h"
#include "common/reflexon2/MouseNotificationParams.h"
#include "common/reflexon2/SendScreenStreamBase.h"
#include "common/reflexon2/TouchNotificationParams.h"

#include <string>

namespace Reflexon2
{

// A sending stream that also carries the receiver's remote input back.
class RemoteSendScreenStreamBase : public virtual SendScreenStreamBase
{
public:
    ~RemoteSendScreenStreamBase() override = default;

    virtual int SendKeyboardLEDStateNotification(KeyboardLEDStateParams params) = 0;
    virtual void OnTouchNotification(TouchNotificationParams params) = 0;
    virtual void OnKeyboardNotification(KeybordNotificationParams params) = 0;
    virtual void OnKeyboardStringNotification(std::string text) = 0;
    virtual void OnMouseNotification(MouseNotificationParams params) = 0;
    // Unlike the other input events it returns an int, so the handler reports a result for an
    // absolute mouse move.
    virtual int OnABSMouseNotification(int x, int y) = 0;
};

} // namespace Reflexon2
