#pragma once

#include "common/reflexon2/KeybordNotificationParams.h"
#include "common/reflexon2/MouseNotificationParams.h"
#include "common/reflexon2/TouchNotificationParams.h"

#include <string>

namespace Reflexon2
{

// Applies a receiver's remote input (touch, mouse, pointer, keys, text) to
// the local desktop. Called on the receiver client's callback thread.
class ControlInputBase
{
public:
    // The display that receives input: a display ID, or 0 for the main display.
    virtual void SetDesktopID(int desktopID) = 0;
    virtual void ControlTouch(TouchNotificationParams touch) = 0;
    virtual void ControlMouse(MouseNotificationParams mouse) = 0;
    // Absolute position, 0 to 65535 across the shared display.
    virtual void ControlABSMouse(int x, int y) = 0;
    // True when the key event was posted.
    virtual bool ControlKeyboard(KeybordNotificationParams key) = 0;
    // Text as UTF-16LE bytes.
    virtual void SendStringInput(const std::string& utf16le) = 0;
    virtual ~ControlInputBase() = default;
};

} // namespace Reflexon2
