#pragma once

#include "capture/CaptureEngine.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

// A capture callback that keeps the newest frame and counts deliveries.
class CaptureRecorder
{
public:
    static unsigned long callback(CaptureEngine::FRAME_CONTAINER* frame, void* user)
    {
        static_cast<CaptureRecorder*>(user)->take(*frame);
        return 0;
    }

    // Optional per-frame work on the delivery thread (before it is recorded).
    std::function<void(const CaptureEngine::FRAME_CONTAINER&)> onFrame;

    bool waitFrames(int count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_frames >= count; });
    }
    // Waits (bounded) until no frame has come for the quiet time, so that the
    // frames still in flight through the engine are through.
    bool waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (std::chrono::steady_clock::now() < end) {
            const int seen = m_frames;
            if (!m_changed.wait_for(lock, quiet, [&] { return m_frames != seen; }))
                return true;
        }
        return false;
    }
    int frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    struct Frame
    {
        std::vector<unsigned char> data;
        int64_t timestamp = 0, size = 0, width = 0, height = 0;
        char flag = 1;
    };
    Frame last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    uint32_t rgbAt(int x, int y)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned char* p = &m_last.data[(size_t(y) * size_t(m_last.width) + size_t(x)) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

private:
    void take(const CaptureEngine::FRAME_CONTAINER& frame)
    {
        if (onFrame)
            onFrame(frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last.data.assign(frame.data, frame.data + frame.size);
        m_last.timestamp = frame.timestamp;
        m_last.size = frame.size;
        m_last.width = frame.width;
        m_last.height = frame.height;
        m_last.flag = frame.flag;
        ++m_frames;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    Frame m_last;
};
