#pragma once

#include "unifiedprotocol/core/CTimer.h"
#include "unifiedprotocol/core/Platform.h"

#include <map>
#include <memory>
#include <mutex>

namespace unifiedprotocol
{

// The application's Platform: timers fire only inside checkTimerElapsed(),
// which the owner's poll loop calls. Timer events and channel reads are kept
// apart by the ready-read lock.
class CBasePlatform : public Platform
{
public:
    // The clock is a seam for tests; the default is the monotonic clock.
    explicit CBasePlatform(CTimer::Clock clock = CTimer::Clock());
    ~CBasePlatform() override;

    int registerTimer(PlatformEventListener* listener, unsigned intervalMs, void* context, bool singleShot) override;
    void unregisterTimer(int id) override;
    uint64_t getCurrentTime() override;
    void log(PLATFORM_LOGLEVEL level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    std::string getSessionId() override;
    std::string getHRTime() override;
    std::string getOS() override;

    // Receives every formatted line; this platform drops them.
    virtual void logInternal(PLATFORM_LOGLEVEL level, std::string text);

    void checkTimerElapsed();
    void LockReadyReadMutex();
    void UnlockReadyReadMutex();
    void handleTimerEvent(void* event);

protected:
    // Wall-clock milliseconds for getHRTime; a seam for tests.
    virtual uint64_t wallClockMs();

private:
    struct TimerRecord
    {
        PlatformEventListener* listener;
        bool singleShot;
        void* context;
    };

    CTimer::Clock _clock;
    std::map<int, TimerRecord> _timers;
    uint64_t _startTime;
    // Guards _timers only; never held while a listener runs, so listeners may
    // register and unregister timers.
    std::mutex _timersMutex;
    // Held while the library's read and timer listeners run, so they never
    // overlap; both are entered only from the owner's poll loop, never nested.
    std::mutex _readyReadMutex;
    std::unique_ptr<CTimer> _timer;
};

} // namespace unifiedprotocol
