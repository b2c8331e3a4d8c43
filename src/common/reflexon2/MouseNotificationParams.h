#pragma once

namespace Reflexon2
{

// One mouse event from the receiver: movement (or position), buttons, wheel.
struct MouseNotificationParams
{
    MouseNotificationParams(int posX, int posY, bool button1, bool button2, bool button3, int wheelDelta)
        : x(posX), y(posY), bButton1(button1), bButton2(button2), bButton3(button3), wheel(wheelDelta)
    {
    }

    int x;
    int y;
    bool bButton1;
    bool bButton2;
    bool bButton3;
    int wheel;
};

} // namespace Reflexon2
