#pragma once

#include "platform/PlatformVirtualDisplay.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class PortalSession;

// The extended display on a Wayland desktop: a virtual monitor the
// screen-cast portal creates (source type "virtual"), shared through a
// session of its own. It lies right of the main display. The presenter may
// still be asked when enable() returns; a refusal or a closed session takes
// it out of displays() again, so its capture fails as any lost display's.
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

    // The process's extended display over the shared main session.
    static std::shared_ptr<PortalVirtualDisplay> shared();
    // Lets the shared display go; the application calls it at shutdown.
    static void endShared();

    bool supported() override;
    int enable(int width, int height) override;
    bool disable() override;
    std::vector<DisplayArea> displays() override;

    const std::shared_ptr<PortalSession>& mainSession() const { return m_main; }
    // The virtual monitor's session while enabled and not ended, else null.
    std::shared_ptr<PortalSession> session() const;

    static constexpr uint32_t kMainId = 1;
    static constexpr uint32_t kVirtualId = 2;

private:
    const std::shared_ptr<PortalSession> m_main;
    const Options m_options;
    mutable std::mutex m_mutex;
    std::shared_ptr<PortalSession> m_session;
    int m_width = 0, m_height = 0; // asked for; the portal may choose another
};
