#pragma once

#include "platform/PlatformVirtualDisplay.h"
#include "platform/portal/PortalSession.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// The extended display on a Wayland desktop: a virtual monitor the
// screen-cast portal creates (source type "virtual"), shared through a
// session of its own. It lies right of the main display. enable() only
// marks it wanted: its session (the question to the presenter) starts on
// the first session() call, which the capture makes when sharing starts. A
// refusal or a closed session takes it out of displays() again, so its
// capture fails as any lost display's.
class PortalVirtualDisplay : public PlatformVirtualDisplay
{
public:
    struct Options
    {
        std::string busAddress; // empty: the session bus
        std::chrono::milliseconds callTimeout{10000};
        std::chrono::milliseconds answerTimeout{180000};
    };

    // main: the session of the main display, whose size places this one.
    PortalVirtualDisplay(std::shared_ptr<PortalSession> main, Options options);
    // main: found on each use, never started here.
    PortalVirtualDisplay(PortalSession::Source main, Options options);

    // The process's extended display over the shared main session.
    static std::shared_ptr<PortalVirtualDisplay> shared();
    // Lets the shared display go; the application calls it at shutdown.
    static void endShared();

    bool supported() override;
    int enable(int width, int height) override;
    bool disable() override;
    std::vector<DisplayArea> displays() override;

    // The main display's session already asked for, or null.
    std::shared_ptr<PortalSession> mainSession() const { return m_main(false); }
    // The virtual monitor's session while enabled and not ended, else null;
    // the first call after enable() starts it.
    std::shared_ptr<PortalSession> session();

    static constexpr uint32_t kMainId = 1;
    static constexpr uint32_t kVirtualId = 2;

private:
    const PortalSession::Source m_main;
    const Options m_options;
    mutable std::mutex m_mutex;
    bool m_wanted = false; // enabled; the session is made on first use
    std::shared_ptr<PortalSession> m_session;
    int m_width = 0, m_height = 0; // asked for; the portal may choose another
};
