#pragma once

#include "platform/PlatformInput.h"

#include <functional>
#include <memory>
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
    using SessionSource = std::function<std::shared_ptr<PortalSession>()>;

    explicit PortalInput(std::shared_ptr<PortalSession> session);
    // The session is asked for on each use, never at construction; a null
    // one fails every call. The program's input takes the session sharing
    // started and never starts one: the presenter is asked when sharing
    // starts, not when the program does.
    explicit PortalInput(SessionSource source);

    std::vector<DisplayArea> displays() override;
    bool pointerPosition(int& x, int& y) override;
    bool movePointer(int x, int y) override;
    bool button(Button button, bool down) override;
    bool scroll(int lines) override;
    bool key(uint32_t keysym, bool down) override;
    bool typeText(const std::u16string& text) override;

    std::shared_ptr<PortalSession> session() const { return m_source(); }

private:
    const SessionSource m_source;
    std::mutex m_mutex;
    bool m_havePosition = false;
    int m_x = 0, m_y = 0;
};
