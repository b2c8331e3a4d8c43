#include "sdk/SdkLock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Reflexon2
{

namespace
{
constexpr int kProductWaitLimitMs = 5000;
std::atomic<int> g_waitLimitMs{kProductWaitLimitMs};
} // namespace

std::recursive_mutex& SdkLock::Get()
{
    static std::recursive_mutex lock;
    return lock;
}

// Tries in short steps rather than with a timed lock, which the thread
// sanitizer cannot follow.
bool SdkLock::TryLockBounded()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_waitLimitMs.load());
    while (!Get().try_lock()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int SdkLock::WaitLimitMs()
{
    return g_waitLimitMs.load();
}

void SdkLock::SetWaitLimitMs(int ms)
{
    g_waitLimitMs = ms > 0 ? ms : kProductWaitLimitMs;
}

} // namespace Reflexon2
