/*
 * Runs the platform on top of one CTimer. registerTimer starts a CTimer entry whose callback lands
 * in handleTimerEvent, and it keeps a record of listener, context and single-shot flag under the
 * same id. Nothing fires by itself: checkTimerElapsed runs due callbacks on the caller's thread.
 * handleTimerEvent looks the id up, drops single-shot records and calls the listener under the
 * ready-read lock. _timersMutex is always taken before CTimer's table lock.
 */
#include "unifiedprotocol/core/CBasePlatform.h"

#include "unifiedprotocol/core/PlatformEventListener.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace unifiedprotocol
{

namespace
{

void handleTimerEventCallbackUPPlatform(void* event, void* platform)
{
    // userData is the CBasePlatform that registerTimer passed to startTimer.
    static_cast<CBasePlatform*>(platform)->handleTimerEvent(event);
}

} // namespace

// An empty clock falls back to CTimerGetTickCount, and the same clock feeds getCurrentTime and
// CTimer, so due times and reported times agree.
CBasePlatform::CBasePlatform(CTimer::Clock clock)
    : _clock(clock ? clock : CTimer::Clock(CTimerGetTickCount)), _startTime(_clock()),
      _timer(std::make_unique<CTimer>(_clock))
{
}

CBasePlatform::~CBasePlatform() = default;

int CBasePlatform::registerTimer(PlatformEventListener* listener, unsigned intervalMs, void* context, bool singleShot)
{
    // The lock is held over both startTimer and the insert, so handleTimerEvent, which takes the
    // same lock, cannot see the new id before its record exists.
    std::lock_guard<std::mutex> lock(_timersMutex);
    const int id = _timer->startTimer(intervalMs, handleTimerEventCallbackUPPlatform, this, singleShot);
    _timers[id] = TimerRecord{listener, singleShot, context};
    return id;
}

void CBasePlatform::unregisterTimer(int id)
{
    {
        std::lock_guard<std::mutex> lock(_timersMutex);
        auto it = _timers.find(id);
        if (it != _timers.end()) {
            _timer->killTimer(id);
            _timers.erase(it);
            return;
        }
    }
    log(PLATFORM_LOG_DEBUG, "[CBasePlatform::timerEvent] Unknown timer ID %d\n", id);
}

uint64_t CBasePlatform::getCurrentTime()
{
    return _clock();
}

void CBasePlatform::log(PLATFORM_LOGLEVEL level, const char* format, ...)
{
    if (!format)
        return;
    // Starts at twice the format length and grows to what vsnprintf reports. For example, "id %d"
    // gets 10 bytes; printing 2147483647 needs 13 plus the terminator, so the buffer is resized to
    // 14 and formatted again with a freshly started va_list.
    std::vector<char> buffer(std::max<size_t>(1, 2 * std::char_traits<char>::length(format)));
    for (;;) {
        va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (written < 0)
            return; // an encoding error does not go away by retrying
        if (static_cast<size_t>(written) < buffer.size())
            break;
        buffer.resize(static_cast<size_t>(written) + 1);
    }
    logInternal(level, std::string(buffer.data()));
}

void CBasePlatform::logInternal(PLATFORM_LOGLEVEL, std::string)
{
}

std::string CBasePlatform::getSessionId()
{
    // Random, so that a resume request cannot name somebody else's session.
    unsigned char bytes[16];
    // A failed random source yields an empty id. Otherwise the 16 bytes become 32 lowercase hex
    // characters, high nibble first, so byte 0xA7 gives "a7".
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 0x0f];
    }
    return id;
}

uint64_t CBasePlatform::wallClockMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string CBasePlatform::getHRTime()
{
    return std::to_string(wallClockMs()) + " millisconds";
}

std::string CBasePlatform::getOS()
{
    return "Mac";
}

void CBasePlatform::checkTimerElapsed()
{
    _timer->dispatchIfElapsed();
}

// std::mutex is not recursive, and a timer listener already runs under this lock, so a listener
// must not call this.
void CBasePlatform::LockReadyReadMutex()
{
    _readyReadMutex.lock();
}

void CBasePlatform::UnlockReadyReadMutex()
{
    _readyReadMutex.unlock();
}

void CBasePlatform::handleTimerEvent(void* event)
{
    const int id = static_cast<CTimer::TimerEvent*>(event)->id;
    PlatformEventListener* listener = nullptr;
    void* context = nullptr;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(_timersMutex);
        auto it = _timers.find(id);
        known = it != _timers.end();
        if (!known) {
            // An unknown id is killed in CTimer, so a repeating timer with no record stops coming
            // back.
            _timer->killTimer(id);
        } else {
            listener = it->second.listener;
            context = it->second.context;
            // The record is erased before the listener runs, so a single-shot listener that
            // unregisters its own id only produces the unknown-id debug line.
            if (it->second.singleShot)
                _timers.erase(it);
        }
    }
    // Logged outside the lock: a platform's log may call back into timers.
    if (!known) {
        log(PLATFORM_LOG_DEBUG, "%s - Unknown timer ID %d", "void CBasePlatform::handleTimerEvent(void *)", id);
        return;
    }
    if (listener) {
        std::lock_guard<std::mutex> readyRead(_readyReadMutex);
        listener->timerEvent(id, context);
    }
}

} // namespace unifiedprotocol
