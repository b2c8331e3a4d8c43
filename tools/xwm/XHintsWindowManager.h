#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

// A window manager reduced to what the window tests need, on a named thread
// of its own: it maps what asks to be mapped, holds every resize to the
// minimum and maximum size the window has announced (WM_NORMAL_HINTS, as
// last seen before the request: hints sent after a resize do not help it),
// and moves a window on _NET_WM_MOVERESIZE from the request until the next
// button release or press, as window managers that take the move on trust
// do. Windows mapped before it started are held to hints read on their first
// request. Only one window manager can run per display: ok() is false when
// another one runs.
class XHintsWindowManager
{
public:
    explicit XHintsWindowManager(const std::string& displayName = std::string());
    ~XHintsWindowManager();
    XHintsWindowManager(const XHintsWindowManager&) = delete;
    XHintsWindowManager& operator=(const XHintsWindowManager&) = delete;

    bool ok() const { return m_display != nullptr; }
    // How many moves a client asked for, and whether one is under way.
    int movesAsked() const { return m_movesAsked; }
    bool moving() const { return m_moving; }

private:
    struct Managed
    {
        unsigned long window;
        int minWidth, minHeight, maxWidth, maxHeight;
    };

    void run();
    Managed& manage(unsigned long window);
    void readHints(Managed& managed);
    void configure(const void* request);
    void startMove(unsigned long window, int rootX, int rootY);
    void endMove();

    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    std::vector<Managed> m_managed;
    unsigned long m_moveWindow = 0;
    int m_moveFromX = 0, m_moveFromY = 0, m_windowFromX = 0, m_windowFromY = 0;
    std::atomic<int> m_movesAsked{0};
    std::atomic<bool> m_moving{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
