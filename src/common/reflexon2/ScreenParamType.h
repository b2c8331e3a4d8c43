#pragma once

#include "common/reflexon2/AudioParamType.h"
#include "common/reflexon2/VideoParamType.h"

#include <string>

namespace Reflexon2
{

// Parameters of one stream; passed by value, or by pointer to start
// operations that fill it in.
struct ScreenParamType
{
    bool bAudio = false;
    VideoParamType VideoParam;
    bool bVideo = false;
    AudioParamType AudioParam;
    std::string strText;
};

} // namespace Reflexon2
