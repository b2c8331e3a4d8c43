// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11Input.h"

#include "platform/Keysyms.h"
#include "platform/x11/X11Outputs.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace
{
// One wheel click of a desktop application scrolls about three lines.
constexpr int kLinesPerWheelClick = 3;
// Most clicks one scroll call sends; a hostile count must not flood the server.
constexpr int kMaxWheelClicks = 100;
// Time the other clients get to take a remapped key before it is pressed.
constexpr int kRemapSettleMs = 10;

ICLoggerStream warnLog()
{
    return ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn);
}
} // namespace

std::shared_ptr<X11Input> X11Input::create(const std::string& displayName)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) {
        warnLog() << "X11Input: the display has no XTest extension: remote input is not possible";
        return nullptr;
    }
    return std::shared_ptr<X11Input>(new X11Input(std::move(display)));
}

std::vector<PlatformInput::DisplayArea> X11Input::displays()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DisplayArea> result;
    for (const x11::OutputRect& r : x11::activeOutputs(m_display.get()))
        result.push_back({r.id, r.x, r.y, r.width, r.height});
    return result;
}

bool X11Input::pointerPosition(int& x, int& y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned int mask = 0;
    return XQueryPointer(m_display.get(), DefaultRootWindow(m_display.get()), &root, &child, &x, &y, &winX, &winY,
                         &mask);
}

bool X11Input::movePointer(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool ok = XTestFakeMotionEvent(m_display.get(), DefaultScreen(m_display.get()), x, y, CurrentTime);
    XFlush(m_display.get());
    return ok;
}

bool X11Input::button(Button button, bool down)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool ok = XTestFakeButtonEvent(m_display.get(), unsigned(button), down, CurrentTime);
    XFlush(m_display.get());
    return ok;
}

bool X11Input::scroll(int lines)
{
    if (lines == 0)
        return true;
    int clicks = (lines > 0 ? lines : -lines) / kLinesPerWheelClick;
    clicks = clicks < 1 ? 1 : (clicks > kMaxWheelClicks ? kMaxWheelClicks : clicks);
    const unsigned wheel = lines > 0 ? 4 : 5; // up, down
    std::lock_guard<std::mutex> lock(m_mutex);
    bool ok = true;
    for (int i = 0; i < clicks; ++i)
        ok = XTestFakeButtonEvent(m_display.get(), wheel, True, CurrentTime) &&
            XTestFakeButtonEvent(m_display.get(), wheel, False, CurrentTime) && ok;
    XFlush(m_display.get());
    return ok;
}

bool X11Input::key(uint32_t keysym, bool down)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KeyCode code = XKeysymToKeycode(m_display.get(), KeySym(keysym));
    if (code == 0)
        return false;
    const bool ok = XTestFakeKeyEvent(m_display.get(), code, down, CurrentTime);
    XFlush(m_display.get());
    return ok;
}

bool X11Input::typeText(const std::u16string& text)
{
    return typeUtf16(text, [this](uint32_t keysym) { return typeSymbol(keysym); });
}

// Types one symbol on a key that is free in the keyboard map, mapped to that
// symbol, so neither the layout nor held modifiers change what arrives. The
// keys stay mapped until this object goes (a client may look the key up only
// after a later remapping), and the few of them are used in turn.
bool X11Input::typeSymbol(uint32_t keysym)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Display* dpy = m_display.get();
    if (m_typingKeys.empty()) {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(dpy, &minCode, &maxCode);
        int perCode = 0;
        std::unique_ptr<KeySym, X11FreeDeleter> map(
            XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &perCode));
        for (int code = maxCode; map && perCode > 0 && code >= minCode && m_typingKeys.size() < kTypingKeys; --code) {
            bool empty = true;
            for (int k = 0; k < perCode && empty; ++k)
                empty = map.get()[(code - minCode) * perCode + k] == NoSymbol;
            if (empty)
                m_typingKeys.push_back({code, 0});
        }
        if (m_typingKeys.empty()) {
            warnLog() << "X11Input: no free key to type a character on";
            return false;
        }
    }
    TypingKey* key = nullptr;
    for (TypingKey& k : m_typingKeys)
        if (k.keysym == keysym)
            key = &k;
    if (!key) {
        key = &m_typingKeys[m_nextTypingKey];
        m_nextTypingKey = (m_nextTypingKey + 1) % m_typingKeys.size();
        KeySym both[2] = {KeySym(keysym), KeySym(keysym)};
        XChangeKeyboardMapping(dpy, key->code, 2, both, 1);
        XSync(dpy, False);
        // Clients read the new map when they see the change; give them a
        // moment before the key arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRemapSettleMs));
        key->keysym = keysym;
    }
    const bool ok = XTestFakeKeyEvent(dpy, unsigned(key->code), True, CurrentTime) &&
        XTestFakeKeyEvent(dpy, unsigned(key->code), False, CurrentTime);
    XFlush(dpy);
    return ok;
}

X11Input::~X11Input()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const TypingKey& k : m_typingKeys)
        if (k.keysym)
            XChangeKeyboardMapping(m_display.get(), k.code, 2, none, 1);
    XSync(m_display.get(), False);
}
