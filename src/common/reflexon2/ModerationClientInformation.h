#pragma once

#include <string>

namespace Reflexon2
{

// One client known to a moderated receiver.
struct ModerationClientInformation
{
    int nClientID = 0;
    std::string strClientName;
    int OSType = 0;
    int AppType = 0;
    int ProtocolType = 0;
};

} // namespace Reflexon2
