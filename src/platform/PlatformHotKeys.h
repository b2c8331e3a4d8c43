#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// System-wide key combinations that reach us whichever window has the focus.
// Keys are named by X keysym; a combination is a key code of this keyboard
// with a set of Modifier bits. Not thread-safe: one thread makes every call.
class PlatformHotKeys
{
public:
    enum Modifier : unsigned {
        Shift = 1,
        Control = 2,
        Alt = 4,
        Super = 8,
    };

    struct Press
    {
        int keycode;
        unsigned modifiers; // Modifier bits
    };

    // The X11 layer on the named display (the environment's when empty);
    // null when there is none. On a Wayland session it reaches only what
    // Xwayland sees.
    static std::unique_ptr<PlatformHotKeys> open(const std::string& displayName);

    virtual ~PlatformHotKeys() = default;

    // The key code that carries the keysym on this keyboard, 0 when none does.
    virtual int keycodeOf(uint32_t keysym) = 0;
    // Takes the combination for us alone. False when it cannot be held (the
    // keyboard lacks a modifier, or another program holds it); then nothing
    // of it stays taken.
    virtual bool grab(int keycode, unsigned modifiers) = 0;
    virtual void ungrab(int keycode, unsigned modifiers) = 0;
    // Readable when presses may wait; call takePresses() then.
    virtual int fileDescriptor() const = 0;
    // Every press of a held combination that arrived since the last call.
    virtual std::vector<Press> takePresses() = 0;
};
