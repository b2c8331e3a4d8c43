#include "capture/ControlInputImp.h"

#include "capture/CaptureLog.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace Reflexon2
{
namespace
{
// Receiver key code -> macOS-style virtual key code; 300: no key.
constexpr uint16_t svKeyTable[128] = {
    300, 53,  18,  19,  20,  21,  23,  22,  26,  28,  25,  29,  27,  24,  51,  48, //
    12,  13,  14,  15,  17,  16,  32,  34,  31,  35,  33,  30,  36,  59,  0,   1, //
    2,   3,   5,   4,   38,  40,  37,  41,  39,  50,  56,  42,  6,   7,   8,   9, //
    11,  45,  46,  43,  47,  44,  56,  67,  55,  49,  86,  87,  88,  69,  83,  84, //
    85,  82,  65,  57,  122, 120, 99,  118, 96,  97,  98,  100, 101, 109, 71,  107, //
    89,  91,  92,  78,  105, 300, 300, 103, 111, 300, 300, 300, 300, 300, 300, 300, //
    76,  59,  75,  105, 55,  300, 115, 126, 116, 123, 124, 119, 125, 121, 114, 117, //
    300, 300, 300, 300, 300, 300, 300, 113, 300, 300, 300, 300, 300, 58,  58,  0, //
};

// Virtual key code -> X keysym, 0 where the code names no key. The keys a PC
// keyboard has in the same place stand in for the ones it lacks: F13 is
// Print, F14 Scroll Lock, F15 Pause, Help Insert, Clear Num Lock; command is
// the Super key and option the Alt key.
uint32_t keysymOfMacCode(uint16_t mac)
{
    static const uint32_t table[128] = {
        XK_a,
        XK_s,
        XK_d,
        XK_f,
        XK_h,
        XK_g,
        XK_z,
        XK_x,
        XK_c,
        XK_v,
        0,
        XK_b,
        XK_q,
        XK_w,
        XK_e,
        XK_r, // 0
        XK_y,
        XK_t,
        XK_1,
        XK_2,
        XK_3,
        XK_4,
        XK_6,
        XK_5,
        XK_equal,
        XK_9,
        XK_7,
        XK_minus,
        XK_8,
        XK_0, // 16
        XK_bracketright,
        XK_o, //
        XK_u,
        XK_bracketleft,
        XK_i,
        XK_p,
        XK_Return,
        XK_l,
        XK_j,
        XK_apostrophe,
        XK_k,
        XK_semicolon, // 32
        XK_backslash,
        XK_comma,
        XK_slash,
        XK_n,
        XK_m,
        XK_period, //
        XK_Tab,
        XK_space,
        XK_grave,
        XK_BackSpace,
        0,
        XK_Escape,
        0,
        XK_Super_L,
        XK_Shift_L,
        XK_Caps_Lock, // 48
        XK_Alt_L,
        XK_Control_L,
        0,
        0,
        0,
        0, //
        0,
        XK_KP_Decimal,
        0,
        XK_KP_Multiply,
        0,
        XK_KP_Add,
        0,
        XK_Num_Lock,
        0,
        0,
        0,
        XK_KP_Divide, // 64
        XK_KP_Enter,
        0,
        XK_KP_Subtract,
        0, //
        0,
        XK_KP_Equal,
        XK_KP_0,
        XK_KP_1,
        XK_KP_2,
        XK_KP_3,
        XK_KP_4,
        XK_KP_5,
        XK_KP_6,
        XK_KP_7,
        0, // 80
        XK_KP_8,
        XK_KP_9,
        0,
        0,
        0, //
        XK_F5,
        XK_F6,
        XK_F7,
        XK_F3,
        XK_F8,
        XK_F9,
        0,
        XK_F11,
        0,
        XK_Print,
        0,
        XK_Scroll_Lock,
        0,
        XK_F10, // 96
        0,
        XK_F12, //
        0,
        XK_Pause,
        XK_Insert,
        XK_Home,
        XK_Prior,
        XK_Delete,
        XK_F4,
        XK_End,
        XK_F2,
        XK_Next,
        XK_F1, // 112
        XK_Left,
        XK_Right,
        XK_Down,
        XK_Up,
        0, //
    };
    return mac < 128 ? table[mac] : 0;
}

constexpr uint16_t kMacCommand = 55, kMacShift = 56, kMacCapsLock = 57, kMacOption = 58, kMacControl = 59;

// Click series: releases closer than this in time and space form a double click.
constexpr int64_t kDoubleClickMs = 599;
constexpr int kDoubleClickDx = 50, kDoubleClickDy = 40;
// Lines one wheel step scrolls.
constexpr int kLinesPerWheelStep = 5;

// One keyboard and one pointer per process: their states are shared.
struct SharedInputState
{
    std::mutex lock;
    int desktopID = 0;
    bool capsLock = false, shift = false, control = false, option = false, command = false;
    bool leftDown = false, rightDown = false;
    int clickCount = 0;
    int64_t lastClickMs = 0;
    int lastClickX = 0, lastClickY = 0;
    int64_t lastAbsoluteMs = 0;
};

SharedInputState& shared()
{
    static SharedInputState state;
    return state;
}
} // namespace

ControlInputImp::ControlInputImp(std::shared_ptr<PlatformInput> input, Clock clock)
    : m_input(std::move(input)), m_clock(std::move(clock))
{
    CAPTURE_LOG(LogDebug) << "Reflexon2::ControlInputImp::ControlInputImp()";
    if (!m_input)
        CAPTURE_LOG(LogWarn) << "ControlInputImp: no input on this desktop: remote input is ignored";
}

ControlInputImp::~ControlInputImp()
{
    for (const TouchSlot& slot : m_touches)
        if (slot.state != 3)
            releaseTouch(slot);
}

int64_t ControlInputImp::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ControlInputImp::ResetSharedState()
{
    SharedInputState& s = shared();
    std::lock_guard<std::mutex> lock(s.lock);
    const int desktop = s.desktopID;
    s.capsLock = s.shift = s.control = s.option = s.command = false;
    s.leftDown = s.rightDown = false;
    s.clickCount = 0;
    s.lastClickMs = s.lastAbsoluteMs = 0;
    s.lastClickX = s.lastClickY = 0;
    s.desktopID = desktop;
}

void ControlInputImp::SetDesktopID(int desktopID)
{
    CAPTURE_LOG(LogDebug) << "virtual void Reflexon2::ControlInputImp::SetDesktopID(int)";
    std::lock_guard<std::mutex> lock(shared().lock);
    shared().desktopID = desktopID;
}

bool ControlInputImp::targetBounds(bool absolute, PlatformInput::DisplayArea& out)
{
    const std::vector<PlatformInput::DisplayArea> displays = m_input->displays();
    if (displays.empty())
        return false;
    int desktop = 0;
    {
        std::lock_guard<std::mutex> lock(shared().lock);
        desktop = shared().desktopID;
    }
    out = displays.front();
    if (absolute) {
        if (desktop >= 2 && displays.size() >= 2)
            out = displays[1];
    } else if (desktop > 1) {
        for (const PlatformInput::DisplayArea& d : displays)
            if (d.id == uint32_t(desktop))
                out = d;
    }
    return out.width > 0 && out.height > 0;
}

void ControlInputImp::ControlABSMouse(int x, int y)
{
    if (!m_allowed || !m_input)
        return;
    PlatformInput::DisplayArea d;
    if (!targetBounds(true, d))
        return;
    // Kept on the shared display, whatever the receiver sends.
    const double fx = std::clamp(double(x), 0.0, 65535.0);
    const double fy = std::clamp(double(y), 0.0, 65535.0);
    const int px = std::clamp(int(d.x + d.width * fx / 65536.0), d.x, d.x + d.width - 1);
    const int py = std::clamp(int(d.y + d.height * fy / 65536.0), d.y, d.y + d.height - 1);
    {
        std::lock_guard<std::mutex> lock(shared().lock);
        shared().lastAbsoluteMs = now();
    }
    // A held button makes this a drag: the server keeps the button down.
    m_input->movePointer(px, py);
}

void ControlInputImp::ControlMouse(MouseNotificationParams m)
{
    if (!m_allowed || !m_input)
        return;
    SharedInputState& s = shared();
    const int64_t t = now();
    {
        std::unique_lock<std::mutex> lock(s.lock);
        const bool justPositioned = t - s.lastAbsoluteMs <= 2;
        lock.unlock();
        if (m.x == 0 && m.y == 0 && justPositioned)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    int px = 0, py = 0;
    if (!m_input->pointerPosition(px, py))
        return;
    PlatformInput::DisplayArea d;
    if (!targetBounds(false, d))
        return;
    const int x = std::clamp(px + m.x, d.x, d.x + d.width - 1);
    const int y = std::clamp(py - m.y, d.y, d.y + d.height - 2);

    enum { None, LeftDown, LeftUp, RightDown, RightUp } event = None;
    bool doubleClick = false;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (m.bButton1) {
            event = LeftDown;
            if (s.leftDown)
                event = None; // still held: a drag, which the move below carries
            s.leftDown = true;
        } else if (s.leftDown) {
            if (s.clickCount != 0 && t - s.lastClickMs <= kDoubleClickMs &&
                std::abs(x - s.lastClickX) < kDoubleClickDx && std::abs(y - s.lastClickY) < kDoubleClickDy)
                ++s.clickCount;
            else
                s.clickCount = 1;
            s.lastClickMs = t;
            s.lastClickX = x;
            s.lastClickY = y;
            event = LeftUp;
            s.leftDown = false;
        }
        if (m.bButton2) {
            event = RightDown;
            s.rightDown = true;
            s.clickCount = 0;
        } else if (s.rightDown) {
            event = RightUp;
            s.rightDown = false;
        }
        if (s.clickCount >= 2) {
            s.clickCount = 0;
            doubleClick = true;
        }
    }
    m_input->movePointer(x, y);
    switch (event) {
    case LeftDown:
        m_input->button(PlatformInput::ButtonLeft, true);
        break;
    case LeftUp:
        m_input->button(PlatformInput::ButtonLeft, false);
        break;
    case RightDown:
        m_input->button(PlatformInput::ButtonRight, true);
        break;
    case RightUp:
        m_input->button(PlatformInput::ButtonRight, false);
        break;
    case None:
        break;
    }
    // Desktop applications count two clicks close in time as a double click
    // by themselves; what remains of the synthesized one is the closing move.
    if (doubleClick)
        m_input->movePointer(x, y);
    if (m.wheel != 0)
        m_input->scroll(m.wheel * kLinesPerWheelStep);
    m_lastMouse = m;
}

void ControlInputImp::releaseTouch(const TouchSlot& slot)
{
    ControlABSMouse(int(slot.x), int(slot.y));
    ControlMouse(MouseNotificationParams(0, 0, false, false, false, 0));
}

void ControlInputImp::ControlTouch(TouchNotificationParams t)
{
    if (!m_allowed || !m_input)
        return;
    int index = -1;
    for (int i = 0; i < kTouchSlots && index < 0; ++i)
        if (m_touches[i].id == t.id)
            index = i;
    for (int i = 0; i < kTouchSlots && index < 0; ++i)
        if (m_touches[i].state == 3)
            index = i;
    if (index < 0) {
        CAPTURE_LOG(LogWarn) << "Touch input ERROR: index:" << kTouchSlots;
        return;
    }
    m_touches[index] = {t.id, t.x, t.y, int(t.state)};
    if (index != 0) {
        // A further finger: the first one lets go where it is, and the newest
        // finger becomes the primary touch.
        if (m_touches[0].state == TOUCH_BEGIN)
            releaseTouch(m_touches[0]);
        m_touches[index].state = 3;
        m_touches[0] = {t.id, t.x, t.y, int(t.state)};
    }
    switch (int(t.state)) {
    case TOUCH_BEGIN:
        ControlABSMouse(int(t.x), int(t.y));
        ControlMouse(MouseNotificationParams(0, 0, true, false, false, 0));
        break;
    case TOUCH_MOVE:
        ControlABSMouse(int(t.x), int(t.y));
        break;
    case TOUCH_END:
    case 3:
        ControlABSMouse(int(t.x), int(t.y));
        ControlMouse(MouseNotificationParams(0, 0, false, false, false, 0));
        break;
    default:
        break;
    }
    if (m_touches[0].state == TOUCH_END)
        m_touches[0].state = 3;
}

uint16_t ControlInputImp::MacKeyCode(unsigned code)
{
    return code < 128 ? svKeyTable[code] : kNoKey;
}

uint32_t ControlInputImp::KeySymOf(unsigned code)
{
    const uint16_t mac = MacKeyCode(code);
    return mac == kNoKey ? 0 : keysymOfMacCode(mac);
}

bool ControlInputImp::ControlKeyboard(KeybordNotificationParams k)
{
    if (!m_allowed || !m_input)
        return false;
    const uint16_t mac = MacKeyCode(k.code);
    const uint32_t keysym = KeySymOf(k.code);
    const bool press = k.state != KEY_RELEASED;
    if (keysym == 0) {
        CAPTURE_LOG(LogInfo) << "ControlInputImp: receiver key " << int(k.code) << " has no key here: dropped";
        return false;
    }
    if (!m_input->key(keysym, press)) {
        CAPTURE_LOG(LogInfo) << "ControlInputImp: the keyboard has no key for receiver key " << int(k.code)
                             << ": dropped";
        return false;
    }
    SharedInputState& s = shared();
    std::lock_guard<std::mutex> lock(s.lock);
    switch (mac) {
    case kMacCommand:
        s.command = press;
        break;
    case kMacShift:
        s.shift = press;
        break;
    case kMacOption:
        s.option = press;
        break;
    case kMacControl:
        s.control = press;
        break;
    case kMacCapsLock:
        if (press)
            s.capsLock = !s.capsLock;
        break;
    default:
        break;
    }
    return true;
}

void ControlInputImp::SendStringInput(const std::string& utf16le)
{
    if (!m_allowed || !m_input)
        return;
    std::u16string text;
    text.reserve(utf16le.size() / 2);
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2)
        text.push_back(char16_t(uint8_t(utf16le[i]) | (uint8_t(utf16le[i + 1]) << 8)));
    m_input->typeText(text);
}

void ControlInputImp::SetViewport(int, int, int, int)
{
}

void ControlInputImp::TranslateCoordinate(const Rect& source, const Rect& target, double x, double y, double& outX,
                                          double& outY)
{
    outX = (target.x - source.x) * 65536.0 / source.width + x * target.width / source.width;
    outY = (target.y - source.y) * 65536.0 / source.height + y * target.height / source.height;
}

} // namespace Reflexon2
