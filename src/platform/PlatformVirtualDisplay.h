#pragma once

#include "platform/DisplayArea.h"

#include <memory>
#include <string>
#include <vector>

// A virtual display that extends the desktop to the right of the main
// display. Used from one thread at a time.
class PlatformVirtualDisplay
{
public:
    static constexpr int kErrorUnsupported = -1; // the display system cannot add displays
    static constexpr int kErrorTooLarge = -2; // the desktop cannot grow by the display's size
    static constexpr int kErrorRefused = -3; // the display system refused the change

    virtual ~PlatformVirtualDisplay() = default;

    // The session's display system, or null when there is none.
    static std::shared_ptr<PlatformVirtualDisplay> open(const std::string& displayName = std::string());

    // Whether virtual displays can be added at all.
    virtual bool supported() = 0;
    // Adds a display of that size beside the main one; 0 or an error above.
    // A failed attempt leaves the desktop as it was.
    virtual int enable(int width, int height) = 0;
    // Removes the display and gives the desktop back its former size; false
    // when none was added.
    virtual bool disable() = 0;
    // Active displays, the main display first.
    virtual std::vector<DisplayArea> displays() = 0;
};
