#pragma once

#include "platform/PlatformInput.h"

#include <mutex>

class PortalSession;

// Input through the remote-desktop portal of a portal session: absolute
// motion on the shared stream under the position, evdev buttons, discrete
// wheel steps and keysyms. The portal cannot tell where the pointer is, so
// pointerPosition() gives the last position sent (the main display's centre
// before the first move).
class PortalInput : public PlatformInput
{
public:
    explicit PortalInput(std::shared_ptr<PortalSession> session);

    std::vector<DisplayArea> displays() override;
    bool pointerPosition(int& x, int& y) override;
    bool movePointer(int x, int y) override;
    bool button(Button button, bool down) override;
    bool scroll(int lines) override;
    bool key(uint32_t keysym, bool down) override;
    bool typeText(const std::u16string& text) override;

    const std::shared_ptr<PortalSession>& session() const { return m_session; }

private:
    const std::shared_ptr<PortalSession> m_session;
    std::mutex m_mutex;
    bool m_havePosition = false;
    int m_x = 0, m_y = 0;
};
