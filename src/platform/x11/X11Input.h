#pragma once

#include "platform/PlatformInput.h"
#include "platform/x11/X11Handles.h"

#include <mutex>

// Input through the XTest extension on its own X connection.
class X11Input : public PlatformInput
{
public:
    // Null when the display cannot be opened or lacks XTest.
    static std::shared_ptr<X11Input> create(const std::string& displayName);
    ~X11Input() override;

    std::vector<DisplayArea> displays() override;
    bool pointerPosition(int& x, int& y) override;
    bool movePointer(int x, int y) override;
    bool button(Button button, bool down) override;
    bool scroll(int lines) override;
    bool key(uint32_t keysym, bool down) override;
    bool typeText(const std::u16string& text) override;

private:
    explicit X11Input(X11DisplayPtr display) : m_display(std::move(display)) { }
    bool typeSymbol(uint32_t keysym);

    struct TypingKey
    {
        int code;
        uint32_t keysym; // 0 while unmapped
    };
    static constexpr size_t kTypingKeys = 8;

    std::mutex m_mutex; // one Xlib connection and the typing keys
    X11DisplayPtr m_display;
    std::vector<TypingKey> m_typingKeys;
    size_t m_nextTypingKey = 0;
};
