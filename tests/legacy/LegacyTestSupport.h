#pragma once

#include "../support/LoopbackAddress.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Receivers for these tests live in 127.0.1.x.
inline std::string legacyAddress(int host)
{
    return loopbackAddress(1, host, {3268, 389, 515, 1688, 3300, 3301, 8080});
}

// Polls a condition for at most timeoutMs.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}
