#pragma once

#include <functional>
#include <string>

// Which desktop layer captures the screen and injects input: X11, or the
// desktop portals on a Wayland session, where X11 reaches only the Xwayland
// windows. The environment variable VEYLIS_DISPLAY_BACKEND ("x11" or
// "portal") forces one.
class PlatformBackend
{
public:
    enum class Kind { X11, Portal };

    struct Choice
    {
        Kind kind = Kind::X11;
        std::string reason;
    };

    static constexpr const char* kSettingName = "VEYLIS_DISPLAY_BACKEND";

    // The choice for the process, made (and logged) once.
    static Choice current();
    // forced: the setting's value; portalPresent is asked only when needed.
    static Choice decide(const std::string& forced, bool waylandSession, const std::function<bool()>& portalPresent);
};
