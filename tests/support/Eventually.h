#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits (bounded) until the condition holds; polls every 20 ms.
inline bool Eventually(const std::function<bool()>& condition, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
