#pragma once

#include <ctime>

namespace Reflexon2
{

// Status of a peer: its local time as broken-down calendar time, then its
// offset from UTC in seconds west.
struct CommonStatus
{
    CommonStatus() : LocalTime{}, TimeZone(0) { }

    struct tm LocalTime;
    int TimeZone;
};

} // namespace Reflexon2
