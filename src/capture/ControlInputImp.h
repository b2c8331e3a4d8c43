#pragma once

#include "capture/ControlInputBase.h"
#include "platform/PlatformInput.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Reflexon2
{

// Turns a receiver's input into local input events. Touches drive a single
// emulated left button (the newest finger is the primary one); receiver key
// codes go through a fixed table of 128 codes, and a code without a key is
// dropped, never sent as another key.
//
// Nothing is injected until SetRemoteControlAllowed(true): the receiver's
// client allows it only while it shares with remote control on. Absolute
// positions are kept inside the display that receives input.
//
// Modifier, button and click-series states are shared by every instance in
// the process (there is one keyboard and one pointer), under one lock.
class ControlInputImp : public ControlInputBase
{
public:
    static constexpr int kTouchSlots = 10;
    static constexpr uint16_t kNoKey = 300;

    struct Rect
    {
        double x, y, width, height;
    };

    // Milliseconds of the wall clock; tests give their own.
    using Clock = std::function<int64_t()>;

    explicit ControlInputImp(std::shared_ptr<PlatformInput> input = PlatformInput::open(), Clock clock = Clock());
    ~ControlInputImp() override;

    ControlInputImp(const ControlInputImp&) = delete;
    ControlInputImp& operator=(const ControlInputImp&) = delete;

    void SetRemoteControlAllowed(bool allowed) { m_allowed = allowed; }
    bool IsRemoteControlAllowed() const { return m_allowed; }

    void SetDesktopID(int desktopID) override;
    void ControlTouch(TouchNotificationParams touch) override;
    void ControlMouse(MouseNotificationParams mouse) override;
    void ControlABSMouse(int x, int y) override;
    bool ControlKeyboard(KeybordNotificationParams key) override;
    void SendStringInput(const std::string& utf16le) override;

    // Stored for the receiver client; nothing reads it.
    void SetViewport(int x, int y, int width, int height);
    static void TranslateCoordinate(const Rect& source, const Rect& target, double x, double y, double& outX,
                                    double& outY);

    // The receiver key code's macOS-style virtual key code, kNoKey for none.
    static uint16_t MacKeyCode(unsigned code);
    // The X keysym of a receiver key code, 0 for none.
    static uint32_t KeySymOf(unsigned code);

    // Forgets the shared modifier, button and click states (a new session).
    static void ResetSharedState();

private:
    struct TouchSlot
    {
        unsigned int id = 0;
        unsigned int x = 0;
        unsigned int y = 0;
        int state = 3; // 3: free
    };

    bool targetBounds(bool absolute, PlatformInput::DisplayArea& out);
    void releaseTouch(const TouchSlot& slot);
    int64_t now() const;

    std::shared_ptr<PlatformInput> m_input;
    Clock m_clock;
    bool m_allowed = false;
    MouseNotificationParams m_lastMouse{0, 0, false, false, false, 0};
    TouchSlot m_touches[kTouchSlots];
};

} // namespace Reflexon2
