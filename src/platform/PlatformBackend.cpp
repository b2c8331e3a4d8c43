/*
 * Chooses whether screen capture and input go through X11 or the desktop portals. decide reads
 * nothing itself and takes the setting, the session type and the portal check as arguments.
 * current feeds it the environment once per process.
 */
#include "platform/PlatformBackend.h"

#include "common/ICLoggerModel.h"
#include "platform/portal/PortalSession.h"

#include <cstdlib>

PlatformBackend::Choice PlatformBackend::decide(const std::string& forced, bool waylandSession,
                                                const std::function<bool()>& portalPresent)
{
    if (forced == "x11")
        return {Kind::X11, std::string("forced by ") + kSettingName};
    if (forced == "portal")
        return {Kind::Portal, std::string("forced by ") + kSettingName};
    // An unrecognised setting falls through to the automatic choice and is noted in the reason.
    // For example, "wayland" adds " (VEYLIS_DISPLAY_BACKEND 'wayland' is not x11 or portal)".
    const std::string ignored =
        forced.empty() ? std::string() : std::string(" (") + kSettingName + " '" + forced + "' is not x11 or portal)";
    if (!waylandSession)
        return {Kind::X11, "no Wayland session" + ignored};
    // The portal probe runs only on Wayland, and an empty function counts as no portal.
    if (portalPresent && portalPresent())
        return {Kind::Portal, "Wayland session with the screen-cast portal" + ignored};
    return {Kind::X11, "Wayland session without the screen-cast portal: only Xwayland windows are seen" + ignored};
}

PlatformBackend::Choice PlatformBackend::current()
{
    // Runs once per process, so later changes to either variable go unseen. An empty
    // WAYLAND_DISPLAY counts as no Wayland session.
    static const Choice choice = [] {
        const char* forced = std::getenv(kSettingName);
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        Choice c = decide(forced ? forced : "", wayland && *wayland, [] { return PortalSession::available(); });
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogInfo)
            << "Display backend: " << (c.kind == Kind::Portal ? "desktop portals" : "X11") << ", " << c.reason.c_str();
        return c;
    }();
    return choice;
}
