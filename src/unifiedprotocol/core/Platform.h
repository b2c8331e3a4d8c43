#pragma once

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

class PlatformEventListener;

// Everything the library needs of its host: timers, time, logging, session ids.
// The library never owns a Platform; it must outlive every object given it.
class Platform
{
public:
    // The library uses 0..3; other values (the client layer's 9) pass through.
    enum PLATFORM_LOGLEVEL : int {
        PLATFORM_LOG_VERBOSE = 0,
        PLATFORM_LOG_DEBUG = 1,
        PLATFORM_LOG_WARNING = 2,
        PLATFORM_LOG_ERROR = 3,
    };

    // Returns an id > 0, or <= 0 on failure. singleShot timers fire once.
    virtual int registerTimer(PlatformEventListener* listener, unsigned intervalMs, void* context, bool singleShot) = 0;
    virtual void unregisterTimer(int id) = 0;
    // Milliseconds; used for differences only, never runs backwards.
    virtual uint64_t getCurrentTime() = 0;
    virtual void log(PLATFORM_LOGLEVEL level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual std::string getSessionId() = 0;
    virtual std::string getHRTime() = 0;
    virtual std::string getOS() = 0;
    virtual ~Platform() = default;
};

} // namespace unifiedprotocol
