#include "sdk/SdkLock.h"

#include <atomic>
#include <chrono>

namespace Reflexon2
{

namespace
{
constexpr int kProductWaitLimitMs = 5000;
std::atomic<int> g_waitLimitMs{kProductWaitLimitMs};
} // namespace

std::recursive_timed_mutex& SdkLock::Get()
{
    static std::recursive_timed_mutex lock;
    return lock;
}

bool SdkLock::TryLockBounded()
{
    return Get().try_lock_for(std::chrono::milliseconds(g_waitLimitMs.load()));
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
