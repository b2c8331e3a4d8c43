#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

namespace Reflexon2
{

// One touch event from the receiver; x and y are in the shared picture.
struct TouchNotificationParams
{
    TouchNotificationParams(unsigned int touchId, unsigned int posX, unsigned int posY, TouchStateEnum touchState)
        : id(touchId), x(posX), y(posY), state(touchState)
    {
    }

    unsigned int id;
    unsigned int x;
    unsigned int y;
    TouchStateEnum state;
};

} // namespace Reflexon2
