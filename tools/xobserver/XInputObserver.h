#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

// Covers the screen with a window that takes the keyboard focus and records
// every pointer and key event it receives, on a named thread of its own.
class XInputObserver
{
public:
    enum Type { PointerMotion, ButtonDown, ButtonUp, KeyDown, KeyUp };

    struct Event
    {
        Type type;
        int x, y; // root coordinates
        unsigned button; // buttons
        uint32_t keysym; // keys: the symbol after modifiers (Shift+a gives A)
        unsigned state; // the modifier mask at the event
        unsigned long time; // server milliseconds
    };

    // The printer, if any, is called for each event on the observer's thread.
    explicit XInputObserver(const std::string& displayName = std::string(),
                            std::function<void(const Event&)> printer = {});
    ~XInputObserver();
    XInputObserver(const XInputObserver&) = delete;
    XInputObserver& operator=(const XInputObserver&) = delete;

    bool ok() const { return m_display != nullptr; }

    std::vector<Event> events();
    void clear();
    // Waits until the recorded events satisfy the predicate, at most timeout.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static const char* typeName(Type type);

private:
    void run();

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    std::function<void(const Event&)> m_printer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
