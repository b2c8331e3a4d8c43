#pragma once

#include <cstdint>
#include <string>

struct _XDisplay;

// A plain top-level window with a title (WM_NAME, _NET_WM_NAME) and the
// process ID (_NET_WM_PID), filled with one colour. Every change waits until
// the server has done it. Used from one thread.
class XTitledWindow
{
public:
    XTitledWindow(const std::string& displayName, const std::string& title, int x, int y, int width, int height,
                  uint32_t rgb);
    ~XTitledWindow();
    XTitledWindow(const XTitledWindow&) = delete;
    XTitledWindow& operator=(const XTitledWindow&) = delete;

    bool ok() const { return m_window != 0; }
    unsigned long id() const { return m_window; }

    void move(int x, int y);
    void resize(int width, int height);
    void fill(uint32_t rgb);
    // A solid 16 x 16 cursor of the colour over the window, hot spot top left.
    void setSolidCursor(uint32_t rgb);
    void close();

private:
    void paint();

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_cursor = 0;
    int m_width = 0, m_height = 0;
    uint32_t m_rgb = 0;
};
