#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The one listener of an object that reports from threads of its own.
//
// The listener is called with no lock held, so it may call back into the
// reporting object, even to set another listener. set() returns once the
// calls other threads have in progress are over: after it the old listener
// hears nothing, except from a call of the setting thread itself that is
// still running (the caller is inside it). Calls on different threads may
// run at the same time.
template <typename Listener>
class ListenerSlot
{
public:
    void set(Listener* next)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_listener = next;
        waitIdleLocked(lock);
    }

    // Lets go of `which` (and waits as set() does) if it is the one set.
    void clearIf(Listener* which)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_listener != which)
            return;
        m_listener = nullptr;
        waitIdleLocked(lock);
    }

    // Sets next without waiting for calls in progress.
    void setWithoutWaiting(Listener* next)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = next;
    }

    // The listener set now; it may change at once.
    Listener* get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listener;
    }

    // Runs f(listener) when one is set.
    template <typename F>
    void call(F&& f)
    {
        const std::thread::id self = std::this_thread::get_id();
        Listener* current = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            current = m_listener;
            if (!current)
                return;
            m_calling.push_back(self);
        }
        Done done{*this, self};
        f(*current);
    }

private:
    void waitIdleLocked(std::unique_lock<std::mutex>& lock)
    {
        const std::thread::id self = std::this_thread::get_id();
        m_idle.wait(
            lock, [&] { return std::all_of(m_calling.begin(), m_calling.end(), [&](auto id) { return id == self; }); });
    }

    struct Done
    {
        ListenerSlot& slot;
        std::thread::id self;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> lock(slot.m_mutex);
                slot.m_calling.erase(std::find(slot.m_calling.begin(), slot.m_calling.end(), self));
            }
            slot.m_idle.notify_all();
        }
    };

    std::mutex m_mutex;
    std::condition_variable m_idle;
    Listener* m_listener = nullptr;
    std::vector<std::thread::id> m_calling; // one entry per call in progress
};
