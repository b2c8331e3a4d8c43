#pragma once

#include "platform/PlatformHotKeys.h"
#include "platform/x11/X11Handles.h"

// Each combination is grabbed on the root window of an X connection of its
// own. Caps Lock and Num Lock must not change what a combination means, so
// every grab is repeated with those locks on.
class X11HotKeys : public PlatformHotKeys
{
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<X11HotKeys> create(const std::string& displayName);
    ~X11HotKeys() override;

    int keycodeOf(uint32_t keysym) override;
    bool grab(int keycode, unsigned modifiers) override;
    void ungrab(int keycode, unsigned modifiers) override;
    int fileDescriptor() const override;
    std::vector<Press> takePresses() override;

private:
    explicit X11HotKeys(X11DisplayPtr display);
    // The X modifier mask of a set of Modifier bits; 0 when the keyboard has
    // no key for one of them.
    bool toMask(unsigned modifiers, unsigned& mask) const;
    void readModifierMap();

    X11DisplayPtr m_display;
    unsigned long m_root = 0;
    unsigned m_altMask = 0;
    unsigned m_superMask = 0;
    unsigned m_numLockMask = 0;
};
