#pragma once

#include "unifiedprotocol/core/Platform.h"

// Log through the engine's platform, which may be missing in a broken set-up.
#define UP_LOG(platform, level, ...)                                                                                   \
    do {                                                                                                               \
        if (platform)                                                                                                  \
            (platform)->log(::unifiedprotocol::Platform::level, __VA_ARGS__);                                          \
    } while (0)
