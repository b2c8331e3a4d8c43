/*
 * Holds num, caps and scroll lock light states, each off unless given.
 */
#pragma once

namespace Reflexon2
{

struct KeyboardLEDStateParams
{
    KeyboardLEDStateParams(bool num = false, bool caps = false, bool scroll = false)
        : bNumLock(num), bCapsLock(caps), bScrollLock(scroll)
    {
    }

    bool bNumLock;
    bool bCapsLock;
    bool bScrollLock;
};

} // namespace Reflexon2
