#pragma once

#include "platform/PlatformVirtualDisplay.h"

#include <memory>

// Switches the virtual extended display on and off for the receiver client.
// The display is added right of the main display; a failed switch-on leaves
// the desktop as it was.
class ExtendDisplayController
{
public:
    // The size of the virtual display.
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    // The platform's virtual display is opened on first activation unless one
    // is given.
    explicit ExtendDisplayController(std::shared_ptr<PlatformVirtualDisplay> display = nullptr);
    ~ExtendDisplayController();

    ExtendDisplayController(const ExtendDisplayController&) = delete;
    ExtendDisplayController& operator=(const ExtendDisplayController&) = delete;

    bool LoadExtendFunction() { return true; }
    void SaveDesktopState() { }
    // True when the extended display is on.
    bool ActivateExtendDisplay();
    // True when an active extended display was switched off.
    bool RestoreDisplaySetting();
    bool HaveExtendDisplayDriver();
    // Active, and the desktop has exactly two displays with the main one first.
    bool IsExtendDisplay();

private:
    bool openDriver();

    std::shared_ptr<PlatformVirtualDisplay> m_display;
    bool m_active = false;
};
