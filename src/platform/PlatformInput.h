#pragma once

#include "platform/DisplayArea.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Injects input into the local desktop as if it came from the computer's own
// mouse and keyboard. Coordinates are desktop pixels. Used from one thread
// at a time; every call returns false when the platform refuses it.
class PlatformInput
{
public:
    enum Button { ButtonLeft = 1, ButtonRight = 3 };

    using DisplayArea = ::DisplayArea;

    virtual ~PlatformInput() = default;

    // Input of the session's display, or null when there is none.
    static std::shared_ptr<PlatformInput> open(const std::string& displayName = std::string());

    // Active displays, the main display first.
    virtual std::vector<DisplayArea> displays() = 0;
    virtual bool pointerPosition(int& x, int& y) = 0;
    virtual bool movePointer(int x, int y) = 0;
    virtual bool button(Button button, bool down) = 0;
    // Positive lines scroll up (away from the user), negative down.
    virtual bool scroll(int lines) = 0;
    // Presses or releases the key that produces the symbol (an X keysym);
    // false when the keyboard has no such key.
    virtual bool key(uint32_t keysym, bool down) = 0;
    // Types the text character by character, whatever the keyboard layout.
    virtual bool typeText(const std::u16string& text) = 0;
};
