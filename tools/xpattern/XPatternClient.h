#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;

// Covers the whole screen with a window and draws numbered patterns on it:
// colour bands, a moving block and a grid of small "text" cells, so that
// every pattern differs from the last one in many places. Optionally animates
// on a named thread. The pattern's colour at a point is predictable, so
// tests can check what a capture saw.
class XPatternClient
{
public:
    explicit XPatternClient(const std::string& displayName = std::string());
    ~XPatternClient();

    XPatternClient(const XPatternClient&) = delete;
    XPatternClient& operator=(const XPatternClient&) = delete;

    bool ok() const { return m_display != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Draws pattern n and waits until the server has done it.
    void draw(int n);
    // Fills a rectangle with one colour (0xRRGGBB) and waits for the server.
    void paint(uint32_t rgb, int x, int y, int w, int h);
    // Colour (0xRRGGBB) that pattern n gives the pixel at (x, y).
    static uint32_t colourAt(int n, int x, int y, int width, int height);

    // Redraws the next pattern fps times a second until stopAnimation().
    void startAnimation(int fps);
    void stopAnimation();
    int framesDrawn() const { return m_frames.load(); }

    // Moves the pointer (screen coordinates) and waits for the server.
    void movePointer(int x, int y);
    // Shows a solid 16 x 16 cursor of the given colour, hot spot top left.
    void setSolidCursor(uint32_t rgb);

private:
    void fill(uint32_t rgb, int x, int y, int w, int h);

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_cursor = 0;
    void* m_gc = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::mutex m_drawMutex; // one Xlib connection for the drawing threads
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_animate = false;
    std::thread m_thread;
    std::atomic<int> m_frames{0};
};
