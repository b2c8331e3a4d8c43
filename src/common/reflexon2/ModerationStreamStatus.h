#pragma once

#include <string>

namespace Reflexon2
{

// One stream under moderation.
struct ModerationStreamStatus
{
    int nGlobalStreamID = -1;
    int nClientID = -1;
    std::string StreamName;
    int nProjectionStatus = 200;
    int nLayoutAction = 128;
};

} // namespace Reflexon2
