#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

namespace Reflexon2
{

// One key event from the receiver. The modifier states are valid only when
// the present flag is set.
struct KeybordNotificationParams
{
    struct modifiers
    {
        modifiers(bool shiftDown = false, bool ctrlDown = false, bool altDown = false)
            : shift(shiftDown), ctrl(ctrlDown), alt(altDown)
        {
        }
        bool shift;
        bool ctrl;
        bool alt;
    };

    KeybordNotificationParams(unsigned short keyCode, KeybordStateEnum keyState, bool modifiersPresent)
        : code(keyCode), state(keyState), bModifiers(modifiersPresent), mods(false, false, false)
    {
    }

    unsigned short code;
    KeybordStateEnum state;
    bool bModifiers;
    modifiers mods;
};

} // namespace Reflexon2
