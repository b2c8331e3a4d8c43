#pragma once

#include "common/reflexon2/CommonStatus.h"

namespace Reflexon2
{

// A receiver's status: its clock (left as the caller set it by generations
// that do not report it), how many senders it counts, how many of its
// quarters are occupied, and whether only its conference administrator may
// assign a sender now.
struct BaseStationStatus : CommonStatus
{
    unsigned short SenderCount = 0;
    unsigned short OccupiedCount = 0;
    bool ConferenceMode = false;
};

} // namespace Reflexon2
