// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11HotKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace
{
ICLoggerStream warnLog()
{
    return ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn);
}

// The modifier bit (Mod1..Mod5) that one of the keys carrying `keysym` sets.
unsigned maskOfKeysym(Display* display, const XModifierKeymap* map, KeySym keysym)
{
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (!code)
        return 0;
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == code)
                return 1u << modifier;
    return 0;
}
} // namespace

std::unique_ptr<PlatformHotKeys> PlatformHotKeys::open(const std::string& displayName)
{
    return X11HotKeys::create(displayName);
}

std::unique_ptr<X11HotKeys> X11HotKeys::create(const std::string& displayName)
{
    X11DisplayPtr display = x11::openDisplay(displayName.c_str());
    if (!display)
        return nullptr;
    return std::unique_ptr<X11HotKeys>(new X11HotKeys(std::move(display)));
}

X11HotKeys::X11HotKeys(X11DisplayPtr display) : m_display(std::move(display))
{
    m_root = DefaultRootWindow(m_display.get());
    readModifierMap();
}

X11HotKeys::~X11HotKeys() = default;

void X11HotKeys::readModifierMap()
{
    Display* display = m_display.get();
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    m_altMask = maskOfKeysym(display, map, XK_Alt_L);
    if (!m_altMask)
        m_altMask = maskOfKeysym(display, map, XK_Meta_L);
    m_superMask = maskOfKeysym(display, map, XK_Super_L);
    if (!m_superMask)
        m_superMask = maskOfKeysym(display, map, XK_Super_R);
    m_numLockMask = maskOfKeysym(display, map, XK_Num_Lock);
    XFreeModifiermap(map);
}

bool X11HotKeys::toMask(unsigned modifiers, unsigned& mask) const
{
    mask = 0;
    if (modifiers & Shift)
        mask |= ShiftMask;
    if (modifiers & Control)
        mask |= ControlMask;
    if (modifiers & Alt) {
        if (!m_altMask)
            return false;
        mask |= m_altMask;
    }
    if (modifiers & Super) {
        if (!m_superMask)
            return false;
        mask |= m_superMask;
    }
    return true;
}

int X11HotKeys::keycodeOf(uint32_t keysym)
{
    return XKeysymToKeycode(m_display.get(), KeySym(keysym));
}

bool X11HotKeys::grab(int keycode, unsigned modifiers)
{
    unsigned mask = 0;
    if (keycode <= 0 || !toMask(modifiers, mask)) {
        warnLog() << "X11HotKeys: this keyboard cannot make key " << keycode << " with modifiers " << modifiers;
        return false;
    }
    Display* display = m_display.get();
    const unsigned locks[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    x11::clearError();
    for (unsigned lock : locks)
        XGrabKey(display, keycode, mask | lock, m_root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (x11::lastError() == 0)
        return true;
    // Another client holds it: let go of the variants we did get.
    ungrab(keycode, modifiers);
    return false;
}

void X11HotKeys::ungrab(int keycode, unsigned modifiers)
{
    unsigned mask = 0;
    if (keycode <= 0 || !toMask(modifiers, mask))
        return;
    Display* display = m_display.get();
    const unsigned locks[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    for (unsigned lock : locks)
        XUngrabKey(display, keycode, mask | lock, m_root);
    XSync(display, False);
    x11::clearError();
}

int X11HotKeys::fileDescriptor() const
{
    return ConnectionNumber(m_display.get());
}

std::vector<PlatformHotKeys::Press> X11HotKeys::takePresses()
{
    Display* display = m_display.get();
    std::vector<Press> presses;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier)
                readModifierMap();
            continue;
        }
        if (event.type != KeyPress)
            continue;
        const unsigned state = event.xkey.state;
        unsigned modifiers = 0;
        if (state & ShiftMask)
            modifiers |= Shift;
        if (state & ControlMask)
            modifiers |= Control;
        if (m_altMask && (state & m_altMask))
            modifiers |= Alt;
        if (m_superMask && (state & m_superMask))
            modifiers |= Super;
        presses.push_back({int(event.xkey.keycode), modifiers});
    }
    return presses;
}
