// A full-screen window the benchmarks paint on at a steady rate, so that a
// sender sees the whole screen damaged, and the machine's load to print
// beside every figure.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace benchsupport
{

inline std::string loadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one;
}

class ScreenPainter
{
public:
    explicit ScreenPainter(unsigned long background)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        m_width = DisplayWidth(m_display, screen);
        m_height = DisplayHeight(m_display, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = background;
        m_window =
            XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(m_width), unsigned(m_height), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    // A painter calls stop() in its own destructor: paint() is its own.
    virtual ~ScreenPainter()
    {
        stop();
        if (m_display) {
            XFreeGC(m_display, m_gc);
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    bool ok() const { return m_display != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Calls paint() on a thread of its own, on a fixed schedule: a late paint
    // does not move the ones after it.
    void start(double fps)
    {
        m_thread = std::thread([this, fps] {
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(int64_t(1e6 / fps));
            while (!m_stop) {
                paint();
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

protected:
    virtual void paint() = 0;

    Display* m_display = nullptr;
    Window m_window = 0;
    GC m_gc = nullptr;
    int m_width = 0, m_height = 0;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace benchsupport
