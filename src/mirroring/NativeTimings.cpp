/*
 * Holds the process-wide defaults, copies timings field by field through atomic loads, and
 * restores the product values.
 */
#include "mirroring/NativeTimings.h"

namespace Reflexon2
{

NativeTimings& NativeTimings::Get()
{
    // A function-local static, built on the first call and shared by every later caller.
    static NativeTimings timings;
    return timings;
}

NativeTimings& NativeTimings::operator=(const NativeTimings& other)
{
    keepAliveMs = other.keepAliveMs.load();
    readMs = other.readMs.load();
    greetingMs = other.greetingMs.load();
    connectReplyMs = other.connectReplyMs.load();
    bodyMs = other.bodyMs.load();
    return *this;
}

void NativeTimings::Reset()
{
    keepAliveMs = 3000;
    readMs = 5000;
    greetingMs = 15000;
    connectReplyMs = 1000;
    bodyMs = 30000;
}

} // namespace Reflexon2
