#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Each test binds its fake receiver on an address of its own in 127.0.1.x,
// so the client's fixed ports never clash when CTest runs tests in parallel.
inline std::string legacyAddress(int host)
{
    return "127.0.1." + std::to_string(host);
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
